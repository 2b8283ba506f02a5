#pragma once
// How each system starts the launcher's own files (posix/, win32/): the copy, which
// is handed the lock, and the installed launcher, which inherits nothing.
#include <memory>
#include <string>
#include <vector>

class ProcessHandle;

inline constexpr const char* kInstalledLauncherName = "Launcher.exe";
inline constexpr const char* kLauncherCopyName = "Launch.bin";

// Starts "Launch.bin" of the launcher's folder with " -runbin" (and " -repaire" when
// bRepaire), handing it the launcher's lock without a gap. Nothing waits for it;
// a start that fails is logged.
void StartCopy(bool bRepaire);
// Starts the file name of the launcher's folder with args; null, with *error, when it
// could not be started.
std::unique_ptr<ProcessHandle> StartLauncherFile(const char* name, const std::vector<std::string>& args, int* error);
// This process runs the copy and stays while the new installed launcher replaces the
// copy's file: where the system keeps a running program's file from being deleted,
// the file is given another name first.
void FreeRunningCopyFile();
