// One player of the release-day benchmark: the game install and then the game patch
// of GAME_DIR, whose launcher folder GAME_DIR/launcher (with its launcher.ini) is the
// current folder, from BASE_URL on every mirror, through the procedure manager with a
// main window on a message loop, as in the launcher.
//
//   bench_release-day GAME_DIR BASE_URL
//
// Prints "RESULT seconds=<s> install=<code> patch=<code>" to standard error; exits
// with 0 when both succeeded.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/support/HeadlessLauncher.h"
#include "procedure/ProcedureBase.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureManager.h"

namespace {

int Run(ProcedureManager& manager, int key, const std::string& base) {
    ProcedureBase* procedure = manager.GetProcedure(key);
    if (!procedure) return -1;
    procedure->SetUrl(base);
    procedure->SetBackupUrl1(base);
    procedure->SetBackupUrl2(base);
    return procedure->Execute();
}

} // namespace

int main(int argc, char** argv) {
    std::string base;
    if (!HeadlessLauncher::TakeArguments(argc, argv, base)) return 2;

    int install = -1, patch = -1;
    double seconds = 0;
    {
        HeadlessLauncher launcher;
        ProcedureManager manager;
        manager.Init(launcher.MainWindow());
        const auto start = std::chrono::steady_clock::now();
        install = Run(manager, PROCEDURE_KEY_GAME_INSTALL, base);
        if (install == PRO_INSTALL_SUCCESS) patch = Run(manager, PROCEDURE_KEY_GAME_PATCH, base);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::fprintf(stderr, "RESULT seconds=%.3f install=%d patch=%d\n", seconds, install, patch);
    return install == PRO_INSTALL_SUCCESS && patch == PRO_GAME_PATCH_SUCCESS ? 0 : 1;
}
