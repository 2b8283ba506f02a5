// Finding processes by name and reading the own process's identity, from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/FileIo.h"
#include "platform/ProcFs.h"
#include "platform/Process.h"

namespace {

std::string BaseName(const std::string& path) {
    auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

const std::size_t kSmallFileLimit = 1u << 20;

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Read with plain descriptor calls: the launcher reads its own command line before
// anything else, and a file stream would first set up the C++ locale for it.
std::string ReadSmallFile(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string data;
    // A file past the limit is cut off there rather than dropped.
    if (file) ReadToEnd(file.Get(), kSmallFileLimit, data);
    return data;
}

// State letter and parent pid from /proc/<pid>/stat; the name field may hold blanks
// and parentheses, so fields are counted from the last ')'.
bool ReadProcStat(int pid, char* state, int* ppid) {
    std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) {
        return false;
    }
    std::istringstream rest(stat.substr(close + 1));
    std::string s;
    int p = 0;
    if (!(rest >> s >> p) || s.empty()) {
        return false;
    }
    *state = s[0];
    *ppid = p;
    return true;
}

std::unique_ptr<ProcessHandle> FindProcessByNamePrefix(const std::string& prefix) {
    if (prefix.empty()) {
        return nullptr;
    }
    std::vector<int> pids;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] < '1' || name[0] > '9' || std::strspn(name, "0123456789") != std::strlen(name)) {
                continue;
            }
            pids.push_back(std::atoi(name));
        }
        closedir(dir);
    }
    std::sort(pids.begin(), pids.end());
    for (int pid : pids) {
        const std::string base = "/proc/" + std::to_string(pid);
        char state = 0;
        int ppid = 0;
        if (!ReadProcStat(pid, &state, &ppid) || state == 'Z' || state == 'X') {
            continue;
        }
        // The short name of the kernel is cut to 15 bytes, so the names of the
        // executable file and of argv[0] are looked at first.
        std::vector<std::string> names;
        char target[PATH_MAX];
        ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0) {
            std::string exe(target, static_cast<std::size_t>(n));
            const std::string deleted = " (deleted)";
            if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
                exe.erase(exe.size() - deleted.size());
            }
            names.push_back(BaseName(exe));
        }
        std::string cmdline = ReadSmallFile(base + "/cmdline");
        if (!cmdline.empty()) {
            names.push_back(BaseName(std::string(cmdline.c_str())));
        }
        std::string comm = ReadSmallFile(base + "/comm");
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) {
            comm.pop_back();
        }
        names.push_back(comm);
        bool match =
            std::any_of(names.begin(), names.end(), [&](const std::string& name) { return StartsWith(name, prefix); });
        if (!match) {
            continue;
        }
        auto handle = std::make_unique<ProcessHandle>(pid);
        handle->m_child = (ppid == static_cast<int>(getpid()));
        if (handle->m_pidfd < 0 && kill(pid, 0) != 0 && errno == ESRCH) {
            continue; // ended meanwhile
        }
        return handle;
    }
    return nullptr;
}

std::string GetOwnExecutablePath() {
    char target[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", target, sizeof target - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(target, static_cast<std::size_t>(n));
}

std::string GetOwnCommandLine() {
    std::string cmdline = ReadSmallFile("/proc/self/cmdline");
    while (!cmdline.empty() && cmdline.back() == '\0') {
        cmdline.pop_back();
    }
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    return cmdline;
}
