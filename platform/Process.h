#pragma once
// Child processes without a shell, and running processes by executable name.
#include <memory>
#include <string>
#include <vector>

class ProcessHandle {
public:
    explicit ProcessHandle(int pid);
    ~ProcessHandle();
    int Pid() const { return m_pid; }
    // Waits up to milliseconds (negative: no limit). True when the process ended.
    bool Wait(int milliseconds);
    // Exit code once ended (a signal gives 128 + signal), -1 before.
    int ExitCode() const { return m_exitCode; }
    // Sends SIGKILL (exit code given is for callers' logs). False when it failed.
    bool Terminate();

private:
    int m_pid;
    int m_exitCode = -1;
    bool m_ended = false;
    bool m_child = true;
    friend std::unique_ptr<ProcessHandle> FindProcessByNamePrefix(const std::string&);
};

// Starts program with the given arguments (argv[1..]) in workDir (empty: current).
// A Windows executable (".exe") is started through wine when wine is installed.
// On failure returns null and sets *error to the errno value (2 for a missing file).
std::unique_ptr<ProcessHandle> StartProcess(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const std::string& workDir, int* error = nullptr);

// Runs a program and collects its standard error; returns the exit code or -1
// when it could not be started.
int RunProcess(const std::string& program, const std::vector<std::string>& args,
               std::string* standardError = nullptr, int timeoutMs = -1);

// The first running process whose executable file name begins with prefix
// (byte-wise, case-sensitive); null when none.
std::unique_ptr<ProcessHandle> FindProcessByNamePrefix(const std::string& prefix);

// This program's own executable path and its whole command line (arguments joined
// by blanks, as read from /proc/self/cmdline).
std::string GetOwnExecutablePath();
std::string GetOwnCommandLine();
