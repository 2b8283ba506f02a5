#include <csignal>

#include "app/start/LauncherLock.h"
#include "app/start/LauncherStart.h"
#include "app/start/WindowModule.h"

int main(int argc, char** argv) {
    // First of all, before any thread exists: every thread inherits the mask.
    BlockRaiseSignal();
    // The copy inherits the installed launcher's output streams; if whoever started
    // that one stops reading, a late line must not end the copy.
    std::signal(SIGPIPE, SIG_IGN);
    EnterLauncherFolder();
    if (!StartLauncher()) return 0;
    return FinishLauncher(RunWindowModule(argc, argv));
}
