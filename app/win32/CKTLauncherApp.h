#pragma once
// The main window's run on Windows, once the start (app/start/LauncherStart.h) has
// said this process shows the window.

// Runs the main window until it ends; returns WindowEndCode() (the restart the
// executable is to make after a self-update, or 0).
int RunLauncherWindow(int argc, char** argv);
