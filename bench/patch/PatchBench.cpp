// Our side of the patch benchmark: applies one step with VqPatchUser::UpdatePatchFile,
// sending its notifications to a window on a message loop as in the launcher, and
// prints the elapsed time and peak memory.
//
//   bench_patch GAMEDIR PATCHINFO_NAME PATCHDIR      (run from the launcher folder)
//
// Prints "RESULT seconds=<s> peak_rss_kib=<n> code=<result> notes=<n>" to standard
// error (the engine's log lines go to standard output and Launch.log).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "patch/VqPatchUser.h"
#include "platform/MessageLoopThread.h"
#include "platform/Window.h"

namespace {
long PeakRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s GAMEDIR PATCHINFO_NAME PATCHDIR\n", argv[0]);
        return 2;
    }
    MessageLoopThread loop;
    long notes = 0;
    Window window(loop, [&](UINT, WPARAM, LPARAM) -> LRESULT {
        ++notes;
        return 0;
    });

    auto t0 = std::chrono::steady_clock::now();
    VqPatchUser user(&window);
    user.SetPatchFiles(argv[2], argv[3]);
    user.SetGameDir(argv[1]);
    int code = user.UpdatePatchFile();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "RESULT seconds=%.3f peak_rss_kib=%ld code=%d notes=%ld\n", seconds, PeakRssKib(), code,
                 notes);
    return code == 0 ? 0 : 1;
}
