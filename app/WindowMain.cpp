// The window module's entry, which the launcher's executable calls once its start
// has said this process shows the window (app/start/WindowModule.h).
#include <dlfcn.h>

#include <thread>

#include "app/CKTLauncherApp.h"

namespace {

// The window's texts need the system's font configuration, whose first reading (its
// configuration files and font caches) takes a good part of the time before the first
// frame. It is read on a second thread while the GUI connects to the display; the font
// library is thread-safe and keeps one configuration, whichever thread read it. The
// library is the one the GUI itself loaded; without it there is nothing to read ahead.
std::thread ReadFontConfigurationAhead() {
    void* library = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return std::thread();
    using InitFunction = int (*)();
    auto init = reinterpret_cast<InitFunction>(dlsym(library, "FcInit"));
    if (init == nullptr) {
        dlclose(library);
        return std::thread();
    }
    return std::thread([library, init] {
        init();
        dlclose(library);
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) int VqLauncherWindowMain(int argc, char** argv) {
    std::thread fonts = ReadFontConfigurationAhead();
    // The module has switches of its own to set: the executable's are its own copy.
    ReadStartSwitches();
    CKTLauncherApp app(argc, argv);
    app.RunWindow();
    if (fonts.joinable()) fonts.join();
    return 0;
}
