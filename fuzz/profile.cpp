// The profile reader (platform/Profile.h): local INI files read key by key, as the
// launcher reads launcher.ini, and read once for many keys, as it reads the
// descriptions; both ways give the same values.
#include <cstdio>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "platform/Profile.h"

namespace {
const char kPath[] = "fuzz.ini";
// Names the launcher looks up, in another case and with blanks around them.
const char* const kLookups[][2] = {
    {"update", "updateUrl"}, {" LAUNCHER", "launcherback1url "}, {"Packages", "PackageNum"}, {"Package0", "File0"}};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputCheck check;
    fuzz::WriteInput(kPath, data, size);
    const ProfileFile once(kPath);
    char value[32];
    char valueOnce[32];
    for (const auto& lookup : kLookups) {
        std::size_t n = ReadProfileString(lookup[0], lookup[1], "default ", value, sizeof value, kPath);
        if (n >= sizeof value || value[n] != '\0') fuzz::Fail("ReadProfileString overran its buffer");
        if (once.ReadString(lookup[0], lookup[1], "default ", valueOnce, sizeof valueOnce) != n ||
            std::strcmp(value, valueOnce) != 0)
            fuzz::Fail("a file read once gives another value", valueOnce);
        if (ReadProfileInt(lookup[0], lookup[1], -1, kPath) != once.ReadInt(lookup[0], lookup[1], -1))
            fuzz::Fail("a file read once gives another number");
    }
    std::remove(kPath);
    fuzz::ForgetProfile(kPath);
    return 0;
}
