#pragma once
// Helpers of the end-to-end tests: programs started with an environment of their
// own, a virtual X display, the launcher's processes found by their files, folder
// snapshots and the analytics records a collector received.
#include <map>
#include <string>
#include <vector>

#include "support/TestServers.h"

using Environment = std::map<std::string, std::string>;

// This process's environment with changes: a value replaces, an empty value removes.
std::vector<std::string> MakeEnvironment(const Environment& changes);

// Starts program (no shell) in workDir with the environment, its standard output and
// error appended to outputFile (empty: /dev/null). The pid, or -1.
int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
          const std::vector<std::string>& environment, const std::string& outputFile = "");
// Runs a program to its end, waiting at most timeoutMs (then it is killed): its exit
// code, or -1.
int RunTool(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, int timeoutMs = 60000, std::string* output = nullptr);
// Waits up to timeoutMs for one of our children to end and reaps it: true (and its
// exit code, 128 + signal for a signal) when it ended.
bool WaitForChild(int pid, int timeoutMs, int* exitCode = nullptr);
// Ends one of our children: SIGTERM, then SIGKILL after graceMs, and reaps it.
void StopChild(int pid, int graceMs = 3000);

// Pids of the running processes whose executable is one of these files.
std::vector<int> ProcessesRunning(const std::vector<std::string>& executables);

// An Xvfb display of its own (a free display number), 1600 x 900 x 24.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay() { Stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    // Starts Xvfb and waits (bounded) until it tells its display. False on failure.
    bool Start(const std::string& folder, std::string* error = nullptr);
    void Stop();
    // ":<n>"
    const std::string& Name() const { return m_name; }

private:
    int m_pid = -1;
    std::string m_name;
};

// True when a program of this name is found in PATH.
bool HaveProgram(const std::string& name);

// Every file below root (relative path -> content), skipping the relative paths and
// the folders named in skip.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::vector<std::string>& skip = {});

// One analytics event as the collector received it.
struct ReceivedEvent {
    std::string name;
    std::string value;
};
// The events of the upload requests the collector recorded, in arrival order
// (bodies "appkey=..&type=adevent&log=<18 fields joined by U+0001>").
std::vector<ReceivedEvent> ReceivedEvents(const std::vector<RecordedRequest>& requests);
