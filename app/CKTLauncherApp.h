#pragma once
// The application: start-up, the self-relaunch that lets the launcher replace its own
// executable, and the main window's run.
//
// The installed file "Launcher.exe" never shows a window: it rotates the log, copies
// itself to "Launch.bin", starts that copy with "-runbin" and ends. The copy shows the
// window. Every file name is relative to the launcher's folder, the current directory.
#include <string>

// Set from the command line at start-up: this process is the relaunched copy.
extern bool g_bRunBin;
// The player asked for a repair; passed on to every relaunch.
extern bool g_bRepaire;

class CKTLauncherDlg;

class CKTLauncherApp {
public:
    CKTLauncherApp(int& argc, char** argv);

    // Start-up: switches, start line, log rotation, copy-and-relaunch or the main
    // window. Always false: the process ends when it returns.
    bool InitInstance();

    // The main window while it runs, else null.
    CKTLauncherDlg* m_pMainWnd = nullptr;

private:
    void RunMainDialog();

    int& m_argc;
    char** m_argv;
};

// True when sw occurs anywhere in commandLine (case-sensitive, no separator needed).
bool HasSwitch(const std::string& commandLine, const char* sw);

// Deletes "Launch.log.bak" and renames "Launch.log" to it; failures are ignored.
void RotateLaunchLog();

// The installed launcher's step: replace "Launch.bin" with a copy of "Launcher.exe"
// (each with up to 20 retries 100 ms apart) and start it with " -runbin" (and
// " -repaire" when g_bRepaire). False when the copy could not be made; whether the
// start succeeded is not reported.
bool CopyAndRelaunch();

// After a successful self-update: starts "Launcher.exe", with " -repaire" when
// bRepaire, and logs "NM_LAUNCHER_SELF_PATCH_DONE". The caller then ends the window.
void RestartInstalledLauncher(bool bRepaire);

// Makes the folder of the running executable the current directory, so that the
// launcher's relative file names mean its own folder however it was started. False
// when it could not be changed.
bool EnterLauncherFolder();
