// Hashes a 1 GiB page-cached file with our MD5 and CRC-32 and, in the same run, with
// md5sum and with zlib's crc32() called directly, then reports the time ratios and
// the peak memory of a file digest. With a Windows side (support/WindowsSide.h) the
// Windows program hashes the same file in the same rounds, and the last line is its
// time against ours. Usage: bench_checksum [size-in-MiB]
#include "bench/support/WindowsSide.h"
#include "checksum/VqChecksum.h"
#include "platform/FileSystem.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRounds = 3;    // MD5 rounds
constexpr int kCrcRounds = 7; // CRC-32 is cheap: more rounds steady its best time

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool MakeFile(const std::string& path, std::size_t bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::vector<std::uint64_t> block((4 << 20) / sizeof(std::uint64_t));
    std::mt19937_64 rng(12345);
    std::size_t written = 0;
    while (written < bytes) {
        for (auto& w : block) w = rng();
        std::size_t n = std::min(bytes - written, block.size() * sizeof(std::uint64_t));
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            close(fd);
            return false;
        }
        written += n;
    }
    return close(fd) == 0;
}

// The peer of our CRC-32: zlib's crc32() over the file read in 1 MiB blocks.
std::string ZlibCrcOfFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "";
    static std::vector<unsigned char> buffer(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0)
        crc = crc32_z(crc, buffer.data(), static_cast<z_size_t>(n));
    close(fd);
    char text[16];
    // Printed the way the launcher stores it: least significant byte first.
    auto v = static_cast<unsigned>(crc);
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return text;
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t len = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, len, field) == 0) return std::atol(line.c_str() + len);
    return -1;
}

// Child mode: one MD5 and one CRC-32 digest of the file, then the process's memory
// before and at its peak.
int PeakMode(const std::string& path) {
    long before = StatusKiB("VmRSS:");
    std::string md5, crc;
    bool ok = SharedMd5().HexDigestFile(path, md5) && SharedCrc().HexDigestFile(path, crc);
    long peak = StatusKiB("VmHWM:");
    std::printf("%ld %ld %d\n", before, peak, ok ? 1 : 0);
    return ok ? 0 : 1;
}

struct Timing {
    double best = 1e30;
    void Add(double seconds) { best = std::min(best, seconds); }
};

// One digest by the Windows program (algorithm "md5" or "crc32"), timed by itself;
// false when it failed or its digest is not expected.
bool WindowsDigest(const std::string& program, const char* algorithm, const std::string& file,
                   const std::string& expected, Timing& timing) {
    std::string out;
    if (RunWindowsProgram(program, {algorithm, WindowsPathOf(file)}, &out) != 0) {
        std::fprintf(stderr, "the Windows program failed (%s): %s\n", algorithm, out.c_str());
        return false;
    }
    double seconds = 0;
    char digest[64] = {};
    if (std::sscanf(out.c_str(), "%lf %63s", &seconds, digest) != 2 || expected != digest) {
        std::fprintf(stderr, "the Windows program's %s digest is '%s', not %s\n", algorithm, digest, expected.c_str());
        return false;
    }
    timing.Add(seconds);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) return PeakMode(argv[2]);

    std::size_t mib = 1024;
    if (argc >= 2) mib = static_cast<std::size_t>(std::max(1L, std::atol(argv[1])));

    std::string tmpl = GetTempFolder() + "vqbench-checksum-XXXXXX";
    std::vector<char> dirName(tmpl.begin(), tmpl.end());
    dirName.push_back('\0');
    if (!mkdtemp(dirName.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string dir = dirName.data();
    std::string file = dir + "/data.bin";
    int result = 0;

    std::printf("creating a %zu MiB file in %s\n", mib, dir.c_str());
    if (!MakeFile(file, mib << 20)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        unlink(file.c_str());
        rmdir(dir.c_str());
        return 1;
    }
    // Bring the file into the page cache before any timing.
    ZlibCrcOfFile(file);

    Timing ourMd5, peerMd5, ourCrc, peerCrc;
    std::string ourMd5Text, peerMd5Text, ourCrcText, peerCrcText;
    for (int round = 0; round < kRounds && result == 0; ++round) {
        // Ours and the peer's alternate, and the best of the rounds counts, so that
        // other load on the machine hits both alike.
        double t = Now();
        ourMd5Text.clear();
        if (!SharedMd5().HexDigestFile(file, ourMd5Text)) result = 1;
        ourMd5.Add(Now() - t);

        t = Now();
        std::string out;
        if (RunProgram({"md5sum", file}, &out) != 0) result = 1;
        peerMd5.Add(Now() - t);
        peerMd5Text = out.substr(0, 32);
        for (auto& c : peerMd5Text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (int round = 0; round < kCrcRounds && result == 0; ++round) {
        double t = Now();
        ourCrcText.clear();
        if (!SharedCrc().HexDigestFile(file, ourCrcText)) result = 1;
        ourCrc.Add(Now() - t);

        t = Now();
        peerCrcText = ZlibCrcOfFile(file);
        peerCrc.Add(Now() - t);
    }
    if (result == 0 && (ourMd5Text != peerMd5Text || ourCrcText != peerCrcText)) {
        std::fprintf(stderr, "digests differ: md5 %s / %s, crc32 %s / %s\n", ourMd5Text.c_str(), peerMd5Text.c_str(),
                     ourCrcText.c_str(), peerCrcText.c_str());
        result = 1;
    }

    // The Windows program over the same page-cached file in rounds of its own,
    // alternating with ours again, so that load on the machine hits both sides alike.
    const std::string windows = WindowsBenchProgram("checksum");
    Timing windowsMd5, windowsCrc, linuxMd5, linuxCrc;
    if (result == 0 && !windows.empty()) {
        for (int round = 0; round < kCrcRounds && result == 0; ++round) {
            if (round < kRounds) {
                if (!WindowsDigest(windows, "md5", file, ourMd5Text, windowsMd5)) result = 1;
                double t = Now();
                std::string text;
                if (!SharedMd5().HexDigestFile(file, text)) result = 1;
                linuxMd5.Add(Now() - t);
            }
            if (!WindowsDigest(windows, "crc32", file, ourCrcText, windowsCrc)) result = 1;
            double t = Now();
            std::string text;
            if (!SharedCrc().HexDigestFile(file, text)) result = 1;
            linuxCrc.Add(Now() - t);
        }
    }

    // Peak memory of a digest, measured in a fresh process of this program.
    std::string peakOut;
    long before = -1, peak = -1;
    int okFlag = 0;
    if (result == 0 && RunProgram({"/proc/self/exe", "--peak", file}, &peakOut) == 0 &&
        std::sscanf(peakOut.c_str(), "%ld %ld %d", &before, &peak, &okFlag) == 3 && okFlag == 1) {
        std::printf("peak memory of a file digest: %.1f MiB resident at most (%.1f MiB before hashing, "
                    "%.1f MiB added by hashing a %zu MiB file)\n",
                    peak / 1024.0, before / 1024.0, (peak - before) / 1024.0, mib);
    } else if (result == 0) {
        std::fprintf(stderr, "peak memory measurement failed\n");
        result = 1;
    }

    unlink(file.c_str());
    rmdir(dir.c_str());
    if (result != 0) return result;

    double mbs = static_cast<double>(mib);
    std::printf("md5:   ours %.3f s (%.0f MiB/s), md5sum %.3f s (%.0f MiB/s)  [%s]\n", ourMd5.best, mbs / ourMd5.best,
                peerMd5.best, mbs / peerMd5.best, ourMd5Text.c_str());
    std::printf("crc32: ours %.3f s (%.0f MiB/s), zlib crc32() %.3f s (%.0f MiB/s)  [%s]\n", ourCrc.best,
                mbs / ourCrc.best, peerCrc.best, mbs / peerCrc.best, ourCrcText.c_str());
    std::printf("best of %d rounds (md5) and %d rounds (crc32)\n", kRounds, kCrcRounds);
    if (!windows.empty()) {
        std::printf("windows: md5 %.3f s (%.0f MiB/s), crc32 %.3f s (%.0f MiB/s); linux in the same rounds: md5 "
                    "%.3f s, crc32 %.3f s\n",
                    windowsMd5.best, mbs / windowsMd5.best, windowsCrc.best, mbs / windowsCrc.best, linuxMd5.best,
                    linuxCrc.best);
    }
    std::printf("ratio ours/peer: md5 %.2f crc32 %.2f\n", ourMd5.best / peerMd5.best, ourCrc.best / peerCrc.best);
    if (!windows.empty()) {
        std::printf("windows/linux: md5 %.2f crc32 %.2f\n", windowsMd5.best / linuxMd5.best,
                    windowsCrc.best / linuxCrc.best);
    }
    return 0;
}
