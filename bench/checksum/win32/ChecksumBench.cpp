// The Windows side of the checksum benchmark, which the Linux program runs under wine
// on its own file (support/WindowsSide.h): one digest of the file by our MD5 or
// CRC-32, timed here so that wine's start is not counted. Prints the seconds and the
// digest. Usage: bench_checksum.exe md5|crc32 FILE
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "checksum/VqChecksum.h"

int main(int argc, char** argv) {
    const bool md5 = argc == 3 && std::strcmp(argv[1], "md5") == 0;
    if (argc != 3 || (!md5 && std::strcmp(argv[1], "crc32") != 0)) {
        std::fprintf(stderr, "usage: %s md5|crc32 FILE\n", argv[0]);
        return 2;
    }
    VqChecksum& checksum = md5 ? SharedMd5() : SharedCrc();
    // What the first digest of a process makes (the hash's tables, the module's state)
    // is made before the clock starts: only the file's reading and hashing are timed.
    std::string warm;
    checksum.HexDigestString("x", warm);
    std::string digest;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = checksum.HexDigestFile(argv[2], digest);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
        std::fprintf(stderr, "cannot digest %s\n", argv[2]);
        return 1;
    }
    std::printf("%.6f %s\n", seconds, digest.c_str());
    return 0;
}
