// The Windows launcher: the start (the switches, the log's rotation, the
// self-relaunch), then, in the process that shows it, the window.
#include "app/start/LauncherStart.h"
#include "app/win32/CKTLauncherApp.h"

int main(int argc, char** argv) {
    EnterLauncherFolder();
    if (!StartLauncher()) return 0;
    return FinishLauncher(RunLauncherWindow(argc, argv));
}
