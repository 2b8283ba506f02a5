#pragma once
// Running a launcher in a temporary folder under wine and finding the processes and
// windows it starts.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

struct LaunchFolder {
    std::wstring path;
    // A fresh temporary folder (its name ends with suffix) holding the launcher under
    // test (or source) as name.
    explicit LaunchFolder(const wchar_t* name = L"Launcher.exe", const char* source = nullptr,
                          const wchar_t* suffix = L"");
    // Ends every process still running a file of the folder, and removes it.
    ~LaunchFolder();
    LaunchFolder(const LaunchFolder&) = delete;
    LaunchFolder& operator=(const LaunchFolder&) = delete;
    std::wstring File(const wchar_t* name) const { return path + L"\\" + name; }
    std::string Read(const wchar_t* name) const;
    void Write(const wchar_t* name, const std::string& bytes) const;
    // Copies a program of the build (a "Z:" path) into the folder as name.
    bool Install(const char* source, const wchar_t* name) const;
};

// The processes whose image is this file (a full path), lowest pid first.
std::vector<DWORD> ProcessesRunning(const std::wstring& file);
// The command line of a running process as it was started; empty when it cannot be read.
std::wstring CommandLineOf(DWORD pid);
// The visible top-level windows of a process that no other window owns (its main
// windows, not the message boxes over them).
std::vector<HWND> WindowsOf(DWORD pid);
// Its visible top-level windows, owned ones too: classes and titles, for a message.
std::string DescribeWindows(DWORD pid);

struct RunResult {
    int exitCode = -1;
    DWORD elapsedMs = 0;
};
// Starts name of the folder with the command line "name args" from workDir (null: the
// folder), with the window's lifetime in VQ_LAUNCHER_EXIT_AFTER_MS; null when it did
// not start.
HANDLE StartLauncher(const LaunchFolder& folder, const wchar_t* name, const std::wstring& args, int exitAfterMs,
                     const wchar_t* workDir = nullptr);
// The same, and waits for it (bounded): its exit code and run time; -1 when it did
// not end within 20 s (it is ended then).
RunResult RunLauncher(const LaunchFolder& folder, const wchar_t* name, const std::wstring& args, int exitAfterMs,
                      const wchar_t* workDir = nullptr);

// A process running "Launch.bin" of the folder that shows a window; 0 when none came
// within timeoutMs. Processes in except are passed over.
DWORD WaitForCopyWindow(const LaunchFolder& folder, int timeoutMs, const std::vector<DWORD>& except = {});
// Waits until no process runs the file; true when none does.
bool WaitUntilNoneRuns(const std::wstring& file, int timeoutMs);

// The start line as the launcher logs it (without the time stamp in front).
std::string StartLine(int runbin);
// The non-empty lines of a text, without their line ends.
std::vector<std::string> LinesOf(const std::string& text);
// How often part occurs in text.
int Count(const std::string& text, const std::string& part);
