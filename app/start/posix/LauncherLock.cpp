#include "app/start/LauncherLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/FileIo.h"
#include "platform/ProcFs.h"

namespace {

int g_lockFd = -1;

// The holder's pid in a fixed width, written over the same bytes each time, so that a
// reader never sees an empty file.
const int kPidWidth = 11;

// A descriptor this process inherited on the lock file (the installed launcher's,
// handed to its copy), or -1. Everything a launcher opens itself is close-on-exec, so
// at the start any descriptor on that file came from the parent.
int FindInheritedLock(const struct stat& lockFile) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd < 3 || fd == ::dirfd(dir)) continue;
        struct stat st {};
        if (::fstat(static_cast<int>(fd), &st) == 0 && st.st_dev == lockFile.st_dev && st.st_ino == lockFile.st_ino) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

void WriteHolder(int fd) {
    char text[32];
    std::snprintf(text, sizeof text, "%*d\n", kPidWidth - 1, static_cast<int>(::getpid()));
    (void)!::pwrite(fd, text, static_cast<std::size_t>(kPidWidth), 0);
}

// The folder of this process's executable, with a trailing separator.
std::string OwnFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

} // namespace

void BlockRaiseSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kRaiseWindowSignal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

LauncherLock TakeLauncherLock() {
    if (g_lockFd >= 0) return LauncherLock::Taken;
    struct stat st {};
    int fd = ::stat(kLauncherLockName, &st) == 0 ? FindInheritedLock(st) : -1;
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC); // the game and later launchers never get it
    else
        fd = ::open(kLauncherLockName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return LauncherLock::Unavailable;
    // On the inherited descriptor this succeeds at once: it is the lock already held.
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? LauncherLock::HeldElsewhere : LauncherLock::Unavailable;
    }
    g_lockFd = fd;
    WriteHolder(fd);
    return LauncherLock::Taken;
}

void ReleaseLauncherLock() {
    if (g_lockFd < 0) return;
    ::close(g_lockFd);
    g_lockFd = -1;
}

int LauncherLockFd() {
    return g_lockFd;
}

int LauncherLockHolder() {
    std::string text;
    if (!ReadFileLimited(kLauncherLockName, 64, text)) return 0;
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid()) return 0;
    // Only a process that runs a launcher file of this folder (its copy, perhaps
    // replaced since it started) is ever signalled: a stale pid may name anything.
    char exe[4096];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    const std::string folder = OwnFolder();
    if (n <= 0 || folder.empty()) return 0;
    const std::string target(exe, static_cast<std::size_t>(n));
    return target.compare(0, folder.size(), folder) == 0 && target.find('/', folder.size()) == std::string::npos
               ? static_cast<int>(pid)
               : 0;
}

bool RaiseRunningLauncher() {
    const int pid = LauncherLockHolder();
    return pid > 0 && ::kill(pid, kRaiseWindowSignal) == 0;
}

bool KillLauncherLockHolder() {
    const int holder = LauncherLockHolder();
    return holder > 0 && ::kill(holder, SIGKILL) == 0;
}

bool LauncherLockHeld() {
    struct stat st {};
    if (::stat(kLauncherLockName, &st) != 0) return false;
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::istringstream locks(ReadSmallFile("/proc/locks"));
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:02:5678 0 EOF"; a waiter's line has "->".
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        fields >> number >> kind >> mode >> access >> pid >> file;
        if (kind == "FLOCK" && file == key) return true;
    }
    return false;
}
