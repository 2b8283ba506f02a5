// The profile reader (platform/Profile.h): local INI files read key by key, as the
// launcher reads launcher.ini and the descriptions.
#include <cstdio>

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
    char value[32];
    for (const auto& lookup : kLookups) {
        std::size_t n = ReadProfileString(lookup[0], lookup[1], "default ", value, sizeof value, kPath);
        if (n >= sizeof value || value[n] != '\0') fuzz::Fail("ReadProfileString overran its buffer");
        ReadProfileInt(lookup[0], lookup[1], -1, kPath);
    }
    std::remove(kPath);
    fuzz::ForgetProfile(kPath);
    return 0;
}
