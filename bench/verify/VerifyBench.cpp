// A game repair run over an up-to-date game folder of 2 GiB in 5,000 files, where
// every file is checked by size and CRC-32 (the server's version file and manifest
// come from nginx on loopback), against the fastest CRC-32 tool in Debian over the
// same files in the same run: rhash --crc32, or zlib's crc32() from Python. It
// prints the ratio of our time to the faster peer's (best of the rounds). With a
// Windows side (bench/support/WindowsSide.h) the Windows program repairs the same
// folder from the same server in every round, and the last line is its time against
// ours. Usage: bench_verify [files] [total-MiB]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/WindowsSide.h"
#include "platform/Event.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureGameRepair.h"
#include "procedure/ProcedureManager.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {
constexpr int kRounds = 3;

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Runs args with standard output and error thrown away; the exit status, -1 on failure.
int Run(const std::vector<std::string>& args) {
    return RunProgram(args, nullptr, true);
}

// Writes count files totalling totalBytes below folder/data, filled with
// pseudo-random bytes so that no file is like another.
bool MakeTree(const std::string& folder, int count, std::uint64_t totalBytes) {
    // One block of 1 MiB is generated and reused for the whole tree, which is cheaper than new
    // random bytes for each file.
    std::vector<unsigned char> pattern(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : pattern) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<unsigned char>(x);
    }
    const std::uint64_t base = totalBytes / static_cast<std::uint64_t>(count);
    std::uint64_t written = 0;
    for (int i = 0; i < count; ++i) {
        // Spreads the sizes from 1000 below to 1000 above the average. With the defaults base is
        // 429496, so file 0 gets 428496 bytes and file 1 gets 429496 + 1916 - 1000 = 430412.
        std::uint64_t size = base + static_cast<std::uint64_t>((i * 7919) % 2001) - 1000;
        // The last file takes what remains, which makes up for the spread and for the average
        // being rounded down.
        if (i == count - 1) size = totalBytes - written;
        char dir[64], name[96];
        std::snprintf(dir, sizeof dir, "%s/data/d%02d", folder.c_str(), i % 50);
        std::snprintf(name, sizeof name, "%s/f%05d.bin", dir, i);
        fs::create_directories(dir);
        std::FILE* f = std::fopen(name, "wb");
        if (!f) return false;
        // Moves the starting place in the block from file to file: file 1 starts at 4099, file 256
        // at 1049344 - 1048576 = 768.
        std::uint64_t left = size, offset = (static_cast<std::uint64_t>(i) * 4099) % pattern.size();
        // The index as the first bytes sets files apart even where their pattern bytes agree. It
        // counts towards the size, and the min below keeps the unsigned remainder from wrapping.
        std::fwrite(&i, sizeof i, 1, f);
        left -= std::min<std::uint64_t>(left, sizeof i);
        while (left > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, pattern.size() - offset));
            if (std::fwrite(pattern.data() + offset, 1, n, f) != n) {
                std::fclose(f);
                return false;
            }
            left -= n;
            // Only the first piece starts inside the block; later ones repeat it from its
            // beginning.
            offset = 0;
        }
        // Buffered bytes may be written only at the close, so a full disk can show up here first.
        if (std::fclose(f) != 0) return false;
        written += size;
    }
    return true;
}

// Removes the tree on every return from main. Declared first there, it is destroyed last, after
// the server and the repair that use the folder.
struct Root {
    std::string path;
    ~Root() {
        if (!path.empty()) RemoveTree(path);
    }
};
} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
    const std::uint64_t totalMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
    Root root{MakeTempDir("vqbench-verify-")};
    if (root.path.empty()) return 1;
    const std::string game = root.path + "/install", launcher = game + "/launcher", server = root.path + "/server";
    const std::string versionDir = server + "/main/GameVersion";
    fs::create_directories(root.path + "/tmp");
    setenv("TMPDIR", (root.path + "/tmp").c_str(), 1); // the manifest reader's decrypted copy

    std::printf("writing %d files, %llu MiB ...\n", files, static_cast<unsigned long long>(totalMiB));
    std::fflush(stdout);
    if (!MakeTree(game, files, totalMiB << 20)) {
        std::fprintf(stderr, "cannot write the game folder\n");
        return 1;
    }
    fs::create_directories(versionDir + "/Game_1.0");
    if (Run({VQ_PUBLISH_EXE, "manifest", "--version", "1.0", "--out", versionDir + "/Game_1.0/GameInfo.ini", game}) !=
            0 ||
        Run({VQ_PUBLISH_EXE, "version", "1.0", versionDir + "/version"}) != 0) {
        std::fprintf(stderr, "vqpublish failed\n");
        return 1;
    }
    fs::copy_file(versionDir + "/Game_1.0/GameInfo.ini", game + "/GameInfo.ini");
    fs::create_directories(launcher);

    NginxServer nginx;
    std::string error;
    if (!nginx.Start(server, &error)) {
        std::fprintf(stderr, "nginx: %s\n", error.c_str());
        return 1;
    }
    fs::current_path(launcher);

    ProcedureManager manager;
    Event cancel(true);
    ProcedureGameRepair repair(false);
    repair.Init(nullptr, ".\\launcher.ini", &cancel);
    repair.AttachManager(&manager);
    const std::string mirror = nginx.Url("/main");
    repair.SetUrl(mirror);
    repair.SetBackupUrl1(mirror);
    repair.SetBackupUrl2(mirror);

    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string zlibOneLiner = "import os,sys,zlib\n"
                                     "for d,_,fs in os.walk(sys.argv[1]):\n"
                                     " for n in fs:\n"
                                     "  c=0\n"
                                     "  with open(os.path.join(d,n),'rb',buffering=0) as f:\n"
                                     "   while True:\n"
                                     "    b=f.read(1<<20)\n"
                                     "    if not b: break\n"
                                     "    c=zlib.crc32(b,c)\n"
                                     "  print('%08X %s'%(c,n))\n";
    struct Peer {
        std::string name;
        std::vector<std::string> args;
        double best = 1e300;
        bool ok = true;
    };
    std::vector<Peer> peers = {
        {"rhash --crc32", {"rhash", "--crc32", "-r", game + "/data"}},
        {"python3 zlib.crc32", {python, "-c", zlibOneLiner, game + "/data"}},
    };

    const std::string windows = WindowsBenchProgram("verify");
    double ours = 1e300, windowsBest = 1e300;
    for (int round = 0; round <= kRounds; ++round) { // round 0 warms the page cache
        double t = NowMs();
        int code = repair.Execute();
        double ms = NowMs() - t;
        if (code != PRO_REPAIR_NO_NEED) {
            std::fprintf(stderr, "the repair ended with %d, not %d (no need)\n", code, PRO_REPAIR_NO_NEED);
            return 1;
        }
        if (round > 0) ours = std::min(ours, ms);
        for (auto& peer : peers) {
            t = NowMs();
            peer.ok = peer.ok && Run(peer.args) == 0;
            ms = NowMs() - t;
            if (round > 0) peer.best = std::min(peer.best, ms);
        }
        if (round > 0 && !windows.empty()) {
            // One timed repair in each round, after the one its process starts with.
            std::string out;
            double windowsMs = 0;
            if (RunWindowsProgram(windows, {WindowsPathOf(game), mirror, "1"}, &out) != 0 ||
                std::sscanf(out.c_str(), "%lf", &windowsMs) != 1) {
                std::fprintf(stderr, "the Windows program's repair failed: %s\n", out.c_str());
                return 1;
            }
            windowsBest = std::min(windowsBest, windowsMs);
        }
    }
    fs::current_path(root.path);
    nginx.Stop();

    std::printf("ours (game repair, %d files checked by size and CRC-32): %.0f ms\n", files, ours);
    const Peer* fastest = nullptr;
    for (const auto& peer : peers) {
        if (!peer.ok) {
            std::printf("%s: not available\n", peer.name.c_str());
            continue;
        }
        std::printf("%s: %.0f ms\n", peer.name.c_str(), peer.best);
        if (!fastest || peer.best < fastest->best) fastest = &peer;
    }
    if (!fastest) {
        std::fprintf(stderr, "no peer tool ran\n");
        return 1;
    }
    std::printf("peer: %s (best of %d rounds each)\n", fastest->name.c_str(), kRounds);
    if (!windows.empty()) std::printf("windows (the same repair under wine): %.0f ms\n", windowsBest);
    std::printf("ratio ours/peer: %.2f\n", ours / fastest->best);
    if (!windows.empty()) std::printf("windows/linux: %.2f\n", windowsBest / ours);
    return 0;
}
