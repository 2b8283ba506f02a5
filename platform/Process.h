#pragma once
// Child processes without a shell, and running processes by executable name.
#include <memory>
#include <string>
#include <vector>

class ProcessHandle {
public:
    // A handle to our own child pid (as StartProcess gives).
    explicit ProcessHandle(int pid);
    // Never waits: a child still running when its handle goes is reaped in the
    // background once it ends.
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    int Pid() const { return m_pid; }
    // Waits up to milliseconds (negative: no limit). True when the process ended.
    bool Wait(int milliseconds);
    // Exit code once ended (a signal gives 128 + signal), -1 before. Also -1 for a
    // process that is not our child (its code cannot be known).
    int ExitCode() const { return m_exitCode; }
    // Sends SIGKILL and, for our own child, reaps it. True when the process is gone
    // or was killed; false when it could not be signalled (no permission).
    bool Terminate();

private:
    int m_pid;
    int m_exitCode = -1;
    bool m_ended = false;
    bool m_child = true;
    int m_pidfd = -1; // pins the process, so a reused pid is never signalled
    friend std::unique_ptr<ProcessHandle> FindProcessByNamePrefix(const std::string&);
};

// Starts program with the given arguments (argv[1..]) in workDir (empty: current).
// Backslashes in program and workDir become slashes; a relative program path is
// taken from the current folder (not workDir); a bare name (no folder part) is
// looked up in PATH only. A Windows executable (".exe" that is not a native
// program) is started through wine when wine is in PATH. The child inherits no
// open files but standard input, output and error.
// On failure returns null and sets *error to the errno value (2 for a missing file).
std::unique_ptr<ProcessHandle> StartProcess(const std::string& program, const std::vector<std::string>& args,
                                            const std::string& workDir, int* error = nullptr);

// True when StartProcess would start program through wine: the file exists, is a
// Windows executable and wine is in PATH. False for a native or a missing program.
bool StartsThroughWine(const std::string& program);

// Runs a program (found as StartProcess finds it) with standard input empty, and
// collects its standard error and, when asked, its standard output (each kept up to
// 4 MiB; output not asked for is discarded). Returns the exit code (a signal gives
// 128 + signal), or -1 when it could not be started or ran longer than timeoutMs
// (negative: no limit; it is killed then).
int RunProcess(const std::string& program, const std::vector<std::string>& args, std::string* standardError = nullptr,
               int timeoutMs = -1, std::string* standardOutput = nullptr);

// The first running process (lowest pid) whose executable file name begins with
// prefix (byte-wise, case-sensitive); null when none or when prefix is empty. The
// name is the file name of the executable, of argv[0] (either separator) or the
// kernel's short name of the process; ended processes not yet reaped are skipped.
std::unique_ptr<ProcessHandle> FindProcessByNamePrefix(const std::string& prefix);

// This program's own executable path and its whole command line (arguments joined
// by blanks, as read from /proc/self/cmdline).
std::string GetOwnExecutablePath();
std::string GetOwnCommandLine();
