#include "platform/Process.h"

#include "platform/Thread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/ProcFs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxCollected = 4u << 20;

int OpenPidFd(int pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

bool IsRegularExecutable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string CurrentFolder() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return ".";
    }
    return buffer;
}

// A program in PATH, or empty.
std::string SearchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = (path != nullptr) ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry means the current folder.
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (IsRegularExecutable(candidate)) {
            return candidate;
        }
        if (end == std::string::npos) {
            return {};
        }
        start = end + 1;
    }
}

// The file the program names, resolved before the child changes folder, so that a
// relative path keeps meaning the launcher's current folder. Returns 0 or an errno.
int ResolveProgram(const std::string& program, std::string* resolved) {
    std::string native = ToNativePath(program);
    if (native.empty()) {
        return ENOENT;
    }
    if (native.find('/') == std::string::npos) {
        // A bare name is a tool from PATH; a file of the current folder is named
        // with a folder part ("./Launch.bin"), so that no file dropped there can
        // stand in for a tool.
        native = SearchPath(native);
        if (native.empty()) {
            return ENOENT;
        }
    } else if (native[0] != '/') {
        native = CurrentFolder() + "/" + native;
    }
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        return errno;
    }
    if (S_ISDIR(st.st_mode)) {
        return EACCES;
    }
    *resolved = native;
    return 0;
}

bool EndsWithExe(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return tail == ".exe";
}

bool IsElf(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char magic[4] = {};
    ssize_t n = read(fd, magic, sizeof magic);
    close(fd);
    return n == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// wine from PATH when the resolved program is a Windows executable that it runs;
// empty for a native program or when wine is not installed.
std::string WineFor(const std::string& resolved) {
    if (!EndsWithExe(resolved) || IsElf(resolved)) {
        return {};
    }
    return SearchPath("wine");
}

struct SpawnRequest {
    std::string program;
    std::vector<std::string> args;
    std::string workDir;
    int stdinFd = -1; // -1: inherited
    int stdoutFd = -1;
    int stderrFd = -1;
};

// The child's argv for the resolved program; *path becomes wine when a Windows
// program is handed to it.
std::vector<std::string> BuildArgv(const SpawnRequest& request, std::string* path) {
    std::vector<std::string> argv;
    if (std::string wine = WineFor(*path); !wine.empty()) {
        argv = {wine, *path};
        *path = wine;
    }
    if (argv.empty()) {
        // A program found in PATH keeps its bare name as argv[0], as a shell gives it.
        const std::string native = ToNativePath(request.program);
        argv.push_back(native.find('/') == std::string::npos ? native : *path);
    }
    for (const auto& a : request.args) {
        argv.push_back(a);
    }
    return argv;
}

// The descriptors below this are marked close-on-exec one by one in the child
// when close_range is not available.
int DescriptorLimit() {
    struct rlimit lim {};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        return static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 65536));
    }
    return 1024;
}

// What the child of vfork works from, all prepared by the parent. It is handed over
// in memory rather than in registers, which the child's calls may overwrite before
// the parent resumes.
struct ChildPlan {
    const SpawnRequest* request;
    int reportFd; // an errno that stops the exec is written here
    int maxFd;
    const std::string* workDir;
    const std::string* path;
    char* const* argv;
};

// The child's side after vfork: it shares the parent's memory, so it only makes
// async-signal-safe system calls on what the parent prepared, and never returns.
[[noreturn]] void RunChild(const ChildPlan& plan) {
    const SpawnRequest& request = *plan.request;
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    if (request.stdinFd >= 0) {
        dup2(request.stdinFd, 0);
    }
    if (request.stdoutFd >= 0) {
        dup2(request.stdoutFd, 1);
    }
    if (request.stderrFd >= 0) {
        dup2(request.stderrFd, 2);
    }
    // The launcher's own files and sockets stay with the launcher.
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
    {
        for (int fd = 3; fd < plan.maxFd; ++fd) {
            if (fd != plan.reportFd) {
                fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
    }
    int e = 0;
    if (!plan.workDir->empty() && chdir(plan.workDir->c_str()) != 0) {
        e = errno;
    } else {
        execv(plan.path->c_str(), plan.argv);
        e = errno;
    }
    ssize_t ignored = write(plan.reportFd, &e, sizeof e);
    (void)ignored;
    _exit(127);
}

// The parent's side: the report pipe comes back empty when the exec succeeded (the
// exec closed its write end); an errno in it means the child failed and exited, so
// it is reaped here. Returns the pid, or -1 with *error set.
int AwaitExec(int pid, UniqueFd& reportRead, UniqueFd& reportWrite, int* error) {
    reportWrite.Close();
    int childError = 0;
    ssize_t n = ReadSome(reportRead.Get(), &childError, sizeof childError);
    reportRead.Close();
    if (n == static_cast<ssize_t>(sizeof childError)) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        *error = childError;
        return -1;
    }
    return pid;
}

// Starts the child; returns its pid, or -1 with *error set. An exec failure in the
// child comes back through a close-on-exec pipe, so a missing or unrunnable file is
// reported as such instead of as a child that exits at once.
int Spawn(const SpawnRequest& request, int* error) {
    std::string path;
    if (int e = ResolveProgram(request.program, &path); e != 0) {
        *error = e;
        return -1;
    }
    std::vector<std::string> argv = BuildArgv(request, &path);
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    std::string workDir = ToNativePath(request.workDir);

    // Everything the child needs is prepared before the child exists: after it, the
    // child may only make async-signal-safe calls.
    const int maxFd = DescriptorLimit();

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = errno;
        return -1;
    }
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);
    const ChildPlan plan{&request, report[1], maxFd, &workDir, &path, cargv.data()};
    // vfork: the child borrows our memory until it execs, so starting a program costs
    // the same however large the launcher's memory is (no page tables copied). The
    // child only makes system calls on what was prepared above, then execs or _exits.
    pid_t pid = vfork();
    if (pid < 0) {
        *error = errno;
        reportRead.Close();
        reportWrite.Close();
        return -1;
    }
    if (pid == 0) {
        RunChild(plan);
    }
    return AwaitExec(pid, reportRead, reportWrite, error);
}

bool IsGoneOrZombie(int pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    char state = 0;
    int ppid = 0;
    if (!ReadProcStat(pid, &state, &ppid)) {
        return true;
    }
    return state == 'Z' || state == 'X';
}

// The descriptors RunProcess hands its child: /dev/null and a pipe for each stream
// that is collected.
struct ChildStreams {
    UniqueFd devNull;
    UniqueFd outRead, outWrite;
    UniqueFd errRead, errWrite;

    ~ChildStreams() { CloseAll(); }
    void CloseAll() {
        devNull.Close();
        outRead.Close();
        outWrite.Close();
        errRead.Close();
        errWrite.Close();
    }
};

bool OpenPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd = UniqueFd(fds[0]);
    writeEnd = UniqueFd(fds[1]);
    return true;
}

// False when a descriptor could not be opened; what was opened is closed with io.
bool OpenChildStreams(ChildStreams& io, bool wantOutput, bool wantError) {
    io.devNull = UniqueFd(open("/dev/null", O_RDWR | O_CLOEXEC));
    return io.devNull && (!wantOutput || OpenPipe(io.outRead, io.outWrite)) &&
           (!wantError || OpenPipe(io.errRead, io.errWrite));
}

struct OutputStream {
    UniqueFd* fd;
    std::string* sink;
};

// One read from each stream poll found ready; a stream closes at its end or on an
// error. An interrupted read goes back to poll. True when any data came.
bool ReadReadyStreams(OutputStream (&streams)[2], const pollfd* fds, int n) {
    bool gotData = false;
    for (auto& s : streams) {
        if (!s.fd->Valid()) {
            continue;
        }
        bool readable = false;
        for (int i = 0; i < n; ++i) {
            if (fds[i].fd == s.fd->Get() && fds[i].revents != 0) {
                readable = true;
            }
        }
        if (!readable) {
            continue;
        }
        char buffer[8192];
        ssize_t got = read(s.fd->Get(), buffer, sizeof buffer);
        if (got > 0) {
            gotData = true;
            if (s.sink->size() < kMaxCollected) {
                s.sink->append(buffer,
                               std::min<std::size_t>(static_cast<std::size_t>(got), kMaxCollected - s.sink->size()));
            }
        } else if (got == 0 || errno != EINTR) {
            s.fd->Close();
        }
    }
    return gotData;
}

// Reads the child's output into the sinks until both pipes are closed or the time
// is up, and closes the pipes' read ends. True when the child was seen to end.
bool CollectOutput(ProcessHandle& child, ChildStreams& io, std::string* standardOutput, std::string* standardError,
                   int timeoutMs, Clock::time_point deadline) {
    auto timedOut = [&] { return timeoutMs >= 0 && Clock::now() >= deadline; };
    OutputStream streams[2] = {{&io.outRead, standardOutput}, {&io.errRead, standardError}};
    for (auto& s : streams) {
        if (s.sink != nullptr) {
            s.sink->clear();
        }
    }
    auto open = [&] { return streams[0].fd->Valid() || streams[1].fd->Valid(); };
    bool exited = false;
    // Read until both pipes are closed. A grandchild may keep a pipe open after the
    // child ended: once the child has ended, take what is there and stop.
    while (open()) {
        if (timedOut()) {
            break;
        }
        pollfd fds[2];
        int n = 0;
        for (auto& s : streams) {
            if (s.fd->Valid()) {
                fds[n++] = pollfd{s.fd->Get(), POLLIN, 0};
            }
        }
        int ready = poll(fds, static_cast<nfds_t>(n), exited ? 0 : 50);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        bool gotData = ReadReadyStreams(streams, fds, n);
        if (exited && !gotData) {
            break;
        }
        if (!exited && child.Wait(0)) {
            exited = true;
        }
    }
    for (auto& s : streams) {
        s.fd->Close();
    }
    return exited;
}

// The child's exit code once it has ended; one that outlives the deadline is killed
// (-1).
int AwaitExit(ProcessHandle& child, bool exited, int timeoutMs, Clock::time_point deadline) {
    if (!exited) {
        bool ended;
        if (timeoutMs < 0) {
            ended = child.Wait(-1);
        } else {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            ended = left > 0 && child.Wait(static_cast<int>(left));
        }
        if (!ended) {
            child.Terminate();
            return -1;
        }
    }
    return child.ExitCode();
}

} // namespace

// ---------------------------------------------------------------------------

ProcessHandle::ProcessHandle(int pid) : m_pid(pid), m_pidfd(OpenPidFd(pid)) {}

ProcessHandle::~ProcessHandle() {
    if (m_pidfd >= 0) {
        close(m_pidfd);
    }
    if (m_child && !m_ended && m_pid > 0) {
        int status;
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            // Still running (the game outlives the launcher's handle): reap it when
            // it ends so it does not linger as a zombie.
            int pid = m_pid;
            ThreadHandle::Start([pid] {
                int s;
                while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {}
            });
        }
    }
}

bool ProcessHandle::Wait(int milliseconds) {
    if (m_ended) {
        return true;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;) {
        if (m_child) {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_exitCode = DecodeStatus(status);
                m_ended = true;
                return true;
            }
            if (r < 0 && errno == ECHILD) {
                // Reaped elsewhere (another handle to the same child): ended, code unknown.
                m_ended = true;
                return true;
            }
        } else if (IsGoneOrZombie(m_pid)) {
            m_ended = true;
            return true;
        }
        int slice = 20;
        if (milliseconds >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            slice = static_cast<int>(std::min<long long>(left, slice));
        }
        if (m_pidfd >= 0) {
            // Readable once the process has ended; the slice bounds the wait in case
            // it ended between the check above and this poll.
            pollfd p{m_pidfd, POLLIN, 0};
            poll(&p, 1, slice);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 5)));
        }
    }
}

bool ProcessHandle::Terminate() {
    if (m_ended) {
        return true;
    }
    int r = -1;
#ifdef SYS_pidfd_send_signal
    if (m_pidfd >= 0) {
        r = static_cast<int>(syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0));
    } else
#endif
    {
        r = kill(m_pid, SIGKILL);
    }
    if (r != 0 && errno != ESRCH) {
        return false;
    }
    if (m_child) {
        Wait(5000);
    }
    return true;
}

std::unique_ptr<ProcessHandle> StartProcess(const std::string& program, const std::vector<std::string>& args,
                                            const std::string& workDir, int* error) {
    int e = 0;
    SpawnRequest request;
    request.program = program;
    request.args = args;
    request.workDir = workDir;
    int pid = -1;
    try {
        pid = Spawn(request, &e);
    } catch (...) {
        e = ENOMEM;
    }
    if (pid < 0) {
        if (error != nullptr) {
            *error = e;
        }
        return nullptr;
    }
    if (error != nullptr) {
        *error = 0;
    }
    return std::make_unique<ProcessHandle>(pid);
}

int RunProcess(const std::string& program, const std::vector<std::string>& args, std::string* standardError,
               int timeoutMs, std::string* standardOutput) {
    ChildStreams io;
    if (!OpenChildStreams(io, standardOutput != nullptr, standardError != nullptr)) {
        return -1;
    }
    SpawnRequest request;
    request.program = program;
    request.args = args;
    request.stdinFd = io.devNull.Get();
    request.stdoutFd = standardOutput != nullptr ? io.outWrite.Get() : io.devNull.Get();
    request.stderrFd = standardError != nullptr ? io.errWrite.Get() : io.devNull.Get();
    int e = 0;
    int pid = -1;
    try {
        pid = Spawn(request, &e);
    } catch (...) {}
    // Our copies of the write ends go, so that a pipe reaches its end once the
    // child (and whatever inherited it) has closed its own.
    io.outWrite.Close();
    io.errWrite.Close();
    if (pid < 0) {
        return -1;
    }

    ProcessHandle child(pid);
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const bool exited = CollectOutput(child, io, standardOutput, standardError, timeoutMs, deadline);
    io.CloseAll();
    return AwaitExit(child, exited, timeoutMs, deadline);
}

bool StartsThroughWine(const std::string& program) {
    std::string resolved;
    return ResolveProgram(program, &resolved) == 0 && !WineFor(resolved).empty();
}
