// Our side of the download benchmark: fetches files through the launcher's download
// step (DownloadService::DownloadFile, with its command window and a main window on
// a message loop, as in the launcher) and prints the elapsed time and peak memory.
//
//   bench_download big   URL LOCALPATH
//   bench_download small BASEURL OUTDIR COUNT     (BASEURL/f<i>.bin -> OUTDIR/f<i>.bin)
//   bench_download pool  URL LOCALPATH            (the manager's worker-pool engine,
//                                                  driven in the download step's order)
//
// Prints "RESULT seconds=<s> peak_rss_kib=<n> ok=<files>" to standard error (the
// launcher's log lines go to standard output and Launch.log). The Windows build's
// program is the same, which run.sh runs under wine beside this one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/PeakMemory.h"
#include "download/CAutoDownload.h"
#include "platform/MessageLoopThread.h"
#include "platform/Window.h"
#include "procedure/DownloadService.h"
#include "procedure/ProcedureManager.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s big URL LOCAL | small BASEURL OUTDIR COUNT\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];

    MessageLoopThread loop;
    long progressNotices = 0;
    Window mainWindow(loop, [&](UINT, WPARAM, LPARAM) -> LRESULT {
        ++progressNotices;
        return 1;
    });
    ProcedureManager* manager = nullptr;
    DownloadService* downloads = nullptr;
    loop.Call([&] {
        auto service = std::make_unique<DownloadService>();
        downloads = service.get();
        manager = new ProcedureManager(std::move(service));
        manager->Init(&mainWindow);
    });

    int ok = 0;
    auto t0 = std::chrono::steady_clock::now();
    if (mode == "pool") {
        CAutoDownload* engine = downloads->GetPoolEngine(0);
        std::filesystem::create_directories("temp_d");
        if (engine && engine->Prepare(argv[2], argv[3], nullptr, 3)) {
            engine->Run();
            engine->Wait(true);
            ok += AdPhase(engine->GetStatus()) == DownloadPhase::Done ? 1 : 0;
            engine->Reset();
        }
    } else if (mode == "big") {
        ok += downloads->DownloadFile(argv[2], argv[3], 3) ? 1 : 0;
    } else {
        int count = argc > 4 ? std::atoi(argv[4]) : 0;
        const std::string base = argv[2];
        const std::string out = argv[3];
        for (int i = 0; i < count; ++i) {
            std::string name = "f" + std::to_string(i) + ".bin";
            ok += downloads->DownloadFile(base + "/" + name, out + "/" + name, 3) ? 1 : 0;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    loop.Call([&] { delete manager; });
    std::fprintf(stderr, "RESULT seconds=%.3f peak_rss_kib=%ld ok=%d notices=%ld\n", seconds, PeakResidentKib(), ok,
                 progressNotices);
    return 0;
}
