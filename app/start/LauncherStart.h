#pragma once
// The launcher's start, before any window: the switches, the start line, the log's
// rotation and the self-relaunch that lets the launcher replace its own executable.
// Nothing here needs the GUI or the network, so that the installed launcher, which
// only copies itself and starts the copy, loads neither.
//
// The installed file "Launcher.exe" never shows a window: it rotates the log, copies
// itself to "Launch.bin", starts that copy with "-runbin" and ends. The copy shows the
// window. Every file name is relative to the launcher's folder, the current directory.
#include <string>

// Set from the command line at start-up: this process is the relaunched copy.
extern bool g_bRunBin;
// The player asked for a repair; passed on to every relaunch.
extern bool g_bRepaire;

// Sets g_bRunBin and g_bRepaire from this process's command line.
void ReadStartSwitches();

// The start: reads the switches, writes the start line and takes the launcher's lock
// (app/start/LauncherLock.h; when another launcher of this folder holds it, that one's
// window is asked to the front and this process ends); unless this is the copy, it
// rotates the log, and the installed launcher copies itself and starts the copy.
// True when this process goes on to show the window; false when it ends here.
bool StartLauncher();

// True when sw occurs anywhere in commandLine (case-sensitive, no separator needed).
bool HasSwitch(const std::string& commandLine, const char* sw);

// Deletes "Launch.log.bak" and renames "Launch.log" to it; failures are ignored.
void RotateLaunchLog();

// The installed launcher's step: replace "Launch.bin" with a copy of "Launcher.exe"
// (each with up to 20 retries 100 ms apart) and start it with " -runbin" (and
// " -repaire" when g_bRepaire). False when the copy could not be made; whether the
// start succeeded is not reported.
bool CopyAndRelaunch();

// Starts "Launcher.exe", with " -repaire" when bRepaire; nothing waits for it.
void StartInstalledLauncher(bool bRepaire);
// After a successful self-update: StartInstalledLauncher, and logs
// "NM_LAUNCHER_SELF_PATCH_DONE".
void RestartInstalledLauncher(bool bRepaire);

// What the window's module returns to the executable when the window ended for the
// restart after a self-update (the module and the executable share no globals).
inline constexpr int kWindowEndedRestart = 2;
inline constexpr int kWindowEndedRestartRepair = 3;
// In the window's module: the window ends for the restart after a self-update, which
// the executable makes once the module has returned WindowEndCode().
void RequestRestartAfterWindow(bool bRepaire);
// 0, or the restart code asked for by RequestRestartAfterWindow.
int WindowEndCode();
// In the executable, with what the window's module returned: for a restart code the
// lock is released and the installed launcher started and watched while its release
// is on trial (app/start/LauncherTrial.h); the process's exit code.
int FinishLauncher(int windowResult);

// Makes the folder of the running executable the current directory, so that the
// launcher's relative file names mean its own folder however it was started. False
// when it could not be changed.
bool EnterLauncherFolder();
