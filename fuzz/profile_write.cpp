// The profile writer (platform/Profile.h, WriteProfileInt) on a local INI file it
// did not write: the value written must read back, whatever the file held before,
// and the rewrite leaves no temporary file behind.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "platform/Profile.h"

namespace {
const char kPath[] = "fuzz.ini";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputCheck check(fuzz::Writes::Files);
    fuzz::WriteInput(kPath, data, size);
    if (WriteProfileInt("Game", "fuzzCount", -12345, kPath)) {
        int back = ReadProfileInt(" game", "FUZZCOUNT ", 0, kPath);
        if (back != -12345) fuzz::Fail("a value written with WriteProfileInt reads back as", std::to_string(back));
    }
    std::remove(kPath);
    fuzz::ForgetProfile(kPath);
    return 0;
}
