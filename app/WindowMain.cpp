// The window module's entry, which the launcher's executable calls once its start
// has said this process shows the window (app/start/WindowModule.h).
#include "app/CKTLauncherApp.h"

extern "C" __attribute__((visibility("default"))) int VqLauncherWindowMain(int argc, char** argv) {
    // The module has switches of its own to set: the executable's are its own copy.
    ReadStartSwitches();
    CKTLauncherApp app(argc, argv);
    app.RunWindow();
    // Only a number crosses back to the executable: the restart it is to make, or 0.
    return WindowEndCode();
}
