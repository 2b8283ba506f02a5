// Our side of the repair-latency benchmark: runs the game repair of GAME_DIR, whose
// launcher folder GAME_DIR/launcher (with its launcher.ini) is the current folder,
// from BASE_URL on every mirror, through the procedure manager with a main window on
// a message loop, as in the launcher.
//
//   bench_repair-latency GAME_DIR BASE_URL
//
// Prints "RESULT seconds=<s> outcome=<code> replaced=<n>" to standard error.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/MessageLoopThread.h"
#include "platform/Window.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureManager.h"
#include "procedure/ProcedureRepair.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s GAME_DIR BASE_URL\n", argv[0]);
        return 2;
    }
    const std::string launcher = std::string(argv[1]) + "/launcher";
    if (::chdir(launcher.c_str()) != 0) {
        std::perror(launcher.c_str());
        return 2;
    }
    const std::string base = argv[2];

    MessageLoopThread loop;
    auto mainWindow = std::make_unique<Window>(loop, [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    int outcome = -1, replaced = 0;
    double seconds = 0;
    {
        ProcedureManager manager;
        manager.Init(mainWindow.get());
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
    loop.Call([&] { mainWindow.reset(); });
    loop.Quit();
    std::fprintf(stderr, "RESULT seconds=%.3f outcome=%d replaced=%d\n", seconds, outcome, replaced);
    return outcome == PRO_REPAIR_SUCCESS ? 0 : 1;
}
