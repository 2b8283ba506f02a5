#include <csignal>

#include "app/CKTLauncherApp.h"

int main(int argc, char** argv) {
    // The copy inherits the installed launcher's output streams; if whoever started
    // that one stops reading, a late line must not end the copy.
    std::signal(SIGPIPE, SIG_IGN);
    EnterLauncherFolder();
    CKTLauncherApp app(argc, argv);
    app.InitInstance();
    return 0;
}
