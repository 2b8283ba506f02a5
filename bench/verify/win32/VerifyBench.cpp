// The Windows side of the verify benchmark, which the Linux program runs under wine
// (bench/support/WindowsSide.h) on the game folder it wrote and the server tree that
// its nginx serves: the same game repair, one untimed run that the process's first
// run pays for, then ROUNDS timed runs. Prints the best time in milliseconds.
// Usage: bench_verify.exe GAME_DIR BASE_URL [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Event.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureGameRepair.h"
#include "procedure/ProcedureManager.h"

namespace {

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s GAME_DIR BASE_URL [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    // The repair works on the launcher's folder's parent, as the launcher runs it.
    const std::string launcher = std::string(argv[1]) + "\\launcher";
    std::error_code error;
    std::filesystem::current_path(std::filesystem::path(std::u8string(launcher.begin(), launcher.end())), error);
    if (error) {
        std::fprintf(stderr, "cannot enter %s: %s\n", launcher.c_str(), error.message().c_str());
        return 1;
    }

    ProcedureManager manager;
    Event cancel(true);
    ProcedureGameRepair repair(false);
    repair.Init(nullptr, ".\\launcher.ini", &cancel);
    repair.AttachManager(&manager);
    const std::string mirror = argv[2];
    repair.SetUrl(mirror);
    repair.SetBackupUrl1(mirror);
    repair.SetBackupUrl2(mirror);

    double best = 1e300;
    for (int round = 0; round <= rounds; ++round) {
        const double t = NowMs();
        const int code = repair.Execute();
        const double ms = NowMs() - t;
        if (code != PRO_REPAIR_NO_NEED) {
            std::fprintf(stderr, "the repair ended with %d, not %d (no need)\n", code, PRO_REPAIR_NO_NEED);
            return 1;
        }
        if (round > 0) best = std::min(best, ms);
    }
    std::printf("%.1f\n", best);
    return 0;
}
