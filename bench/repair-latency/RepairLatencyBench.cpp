// Our side of the repair-latency benchmark: runs the game repair of GAME_DIR, whose
// launcher folder GAME_DIR/launcher (with its launcher.ini) is the current folder,
// from BASE_URL on every mirror, through the procedure manager with a main window on
// a message loop, as in the launcher.
//
//   bench_repair-latency GAME_DIR BASE_URL
//
// Prints "RESULT seconds=<s> outcome=<code> replaced=<n>" to standard error.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/support/HeadlessLauncher.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureManager.h"
#include "procedure/ProcedureRepair.h"

int main(int argc, char** argv) {
    std::string base;
    if (!HeadlessLauncher::TakeArguments(argc, argv, base)) return 2;

    int outcome = -1, replaced = 0;
    double seconds = 0;
    {
        HeadlessLauncher launcher;
        ProcedureManager manager;
        manager.Init(launcher.MainWindow());
        auto* repair = dynamic_cast<ProcedureRepair*>(manager.GetProcedure(PROCEDURE_KEY_GAME_REPAIR));
        if (!repair) return 2;
        repair->SetUrl(base);
        repair->SetBackupUrl1(base);
        repair->SetBackupUrl2(base);
        const auto start = std::chrono::steady_clock::now();
        outcome = repair->Execute();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        replaced = repair->GetReplacedCount();
    }
    std::fprintf(stderr, "RESULT seconds=%.3f outcome=%d replaced=%d\n", seconds, outcome, replaced);
    return outcome == PRO_REPAIR_SUCCESS ? 0 : 1;
}
