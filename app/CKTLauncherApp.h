#pragma once
// The application in the window's module: the main window's run. The start before
// it (the switches, the log's rotation, the self-relaunch) is app/start/LauncherStart.h,
// which the executable runs without loading the window's libraries.
#include "app/start/LauncherStart.h"

class CKTLauncherDlg;

class CKTLauncherApp {
public:
    CKTLauncherApp(int& argc, char** argv);

    // The window's part of the start, once StartLauncher (in the executable) has said
    // this process shows the window: runs the main window until it ends.
    void RunWindow();

    // The main window while it runs, else null.
    CKTLauncherDlg* m_pMainWnd = nullptr;

private:
    void RunMainDialog();

    int& m_argc;
    char** m_argv;
};
