/*
 * Starts, watches and ends the child processes the tests need, and reads back what they leave
 * behind. A list from MakeEnvironment goes to Spawn, or to RunTool, which adds a time limit and
 * output capture on top of Spawn. Waiting for a child ends up in WaitChild, which also reaps it,
 * so an exit code can be collected only once per child. VirtualDisplay spawns Xvfb itself because
 * the server needs one more descriptor, and keeps its pid and display name until Stop. The
 * remaining functions read /proc, PATH, folder trees and recorded requests without changing them.
 */
#include "E2eSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The result borrows the strings' buffers, so the vector passed in must outlive it and stay
// unmodified. The closing null is how the spawn calls find the end of an argument or environment
// list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Waits up to timeoutMs for our child; true (and its exit code) when it ended.
bool WaitChild(int pid, int timeoutMs, int* exitCode) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // Exit code 3 is reported as 3, an end by SIGKILL (9) as 128 + 9 = 137.
            if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        // waitpid fails when the pid is no child of ours or was already reaped. There is nothing
        // left to wait for, but exitCode keeps the caller's value.
        if (r < 0) return true;
        // Checked after the poll, so a timeout of 0 still looks at the child once.
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

std::vector<std::string> MakeEnvironment(const Environment& changes) {
    std::map<std::string, std::string> all;
    for (char** e = environ; e && *e; ++e) {
        std::string item(*e);
        // Splits at the first '=', so a value may itself contain '='.
        std::size_t eq = item.find('=');
        if (eq != std::string::npos) all[item.substr(0, eq)] = item.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value.empty())
            all.erase(name);
        else
            all[name] = value;
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : all) out.push_back(name + "=" + value);
    return out;
}

int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
          const std::vector<std::string>& environment, const std::string& outputFile) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // A copy, because Pointers needs strings it may hand out as writable char pointers.
    std::vector<std::string> envp = environment;
    std::vector<char*> argvp = Pointers(argv);
    std::vector<char*> envpp = Pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = outputFile.empty() ? "/dev/null" : outputFile;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open of descriptor 1: both streams then share one open file, and their
    // output lands in it in the order written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The actions run in the order they were added, so a relative outputFile is still resolved
    // against this process's folder, not workDir.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argvp.data(), envpp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int RunTool(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, int timeoutMs, std::string* output) {
    std::string outputFile;
    if (output) {
        // mkstemp replaces the X's in place and creates the file; only the name is needed, since
        // Spawn opens it again for the child.
        char name[] = "/tmp/vqe2e-out-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) return -1;
        ::close(fd);
        outputFile = name;
    }
    int pid = Spawn(program, args, "", environment, outputFile);
    int code = -1;
    if (pid > 0 && !WaitChild(pid, timeoutMs, &code)) {
        // With no grace, SIGTERM is followed by a single poll and then SIGKILL.
        StopChild(pid, 0);
        code = -1;
    }
    if (output) {
        *output = ReadTestFile(outputFile);
        ::unlink(outputFile.c_str());
    }
    return pid > 0 ? code : -1;
}

bool WaitForChild(int pid, int timeoutMs, int* exitCode) {
    return WaitChild(pid, timeoutMs, exitCode);
}

void StopChild(int pid, int graceMs) {
    // kill() gives such values a wider meaning: 0 addresses our whole process group, -1 every
    // process we may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!WaitChild(pid, graceMs, nullptr)) {
        ::kill(pid, SIGKILL);
        // SIGKILL still leaves a zombie until it is reaped, hence the second, bounded wait.
        WaitChild(pid, 5000, nullptr);
    }
}

std::vector<int> ProcessesRunning(const std::vector<std::string>& executables) {
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        // The link cannot be read for kernel threads, for processes we have no rights to, or for
        // one that has just ended.
        if (linkError) continue;
        for (const std::string& wanted : executables) {
            // Paths are compared as written, and the kernel reports a resolved absolute path, so
            // the wanted files must be given that way, without symlinks.
            if (exe == fs::path(wanted)) pids.push_back(std::atoi(name.c_str()));
        }
    }
    return pids;
}

bool VirtualDisplay::Start(const std::string& folder, std::string* error) {
    Stop();
    // Truncated when opened below, or a number left by an earlier server in this folder would be
    // taken for the new one's.
    const std::string displayFile = folder + "/xvfb.display";
    const std::string logFile = folder + "/xvfb.log";
    // Xvfb writes the display number it took to the descriptor it is given.
    int fd = ::open(displayFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        if (error) *error = "cannot create " + displayFile;
        return false;
    }
    std::vector<std::string> argv{"Xvfb", "-displayfd", "9", "-screen", "0", "1600x900x24", "-nolisten", "tcp"};
    std::vector<char*> argvp = Pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Has to agree with the "-displayfd 9" argument above.
    posix_spawn_file_actions_adddup2(&actions, fd, 9);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argvp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (rc != 0) {
        if (error) *error = "cannot start Xvfb";
        return false;
    }
    m_pid = pid;
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        std::string text = ReadTestFile(displayFile);
        // The newline shows that the number is complete; a read in mid-write could otherwise yield
        // ":1" for display 10. "99\n" becomes ":99".
        if (!text.empty() && text.back() == '\n') {
            m_name = ":" + text.substr(0, text.find('\n'));
            return true;
        }
        // Polls once, so a server that has already exited ends the wait at once instead of after
        // 15 seconds.
        if (WaitChild(m_pid, 0, nullptr)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (error) *error = "Xvfb did not come up: " + ReadTestFile(logFile);
    Stop();
    return false;
}

void VirtualDisplay::Stop() {
    if (m_pid > 0) StopChild(m_pid);
    // Clearing the pid makes a repeated Stop harmless, such as the destructor's after an explicit
    // one.
    m_pid = -1;
    m_name.clear();
}

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::map<std::string, std::string> Snapshot(const std::string& root, const std::vector<std::string>& skip) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // Errors end the walk instead of throwing, so a root that does not exist gives an empty map.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        bool skipped = false;
        for (const std::string& s : skip) skipped = skipped || rel == s;
        if (skipped) {
            // Without this, continue would leave out only the folder's own entry and the walk
            // would still descend into it.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        // Folders get no entry of their own, so an empty one does not show up in a comparison.
        if (it->is_regular_file()) files[rel] = ReadTestFile(it->path().string());
    }
    return files;
}

std::vector<ReceivedEvent> ReceivedEvents(const std::vector<RecordedRequest>& requests) {
    std::vector<ReceivedEvent> events;
    for (const RecordedRequest& r : requests) {
        if (r.method != "POST") continue;
        std::size_t log = r.body.find("&log=");
        if (log == std::string::npos) continue;
        std::vector<std::string> fields;
        std::stringstream record(r.body.substr(log + 5));
        std::string field;
        while (std::getline(record, field, '\x01')) fields.push_back(field);
        // An empty last field leaves no piece of its own behind the last separator.
        if (!r.body.empty() && r.body.back() == '\x01') fields.push_back("");
        // 18 fields mean 17 separators. With an empty value the body ends in the 17th, getline
        // yields 17 pieces, and the one added above makes 18. Records of any other length are
        // dropped silently.
        if (fields.size() != 18) continue;
        events.push_back({fields[16], fields[17]});
    }
    return events;
}
