// The profile reader (platform/Profile.h): INI text read once for many keys, as the
// launcher reads the descriptions; and, for some inputs, the same text as a file,
// read once and read key by key, as the launcher reads launcher.ini: all three give
// the same values.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/Profile.h"

namespace {
const char kPath[] = "fuzz.ini";
// Names the launcher looks up, in another case and with blanks around them.
const char* const kLookups[][2] = {
    {"update", "updateUrl"}, {" LAUNCHER", "launcherback1url "}, {"Packages", "PackageNum"}, {"Package0", "File0"}};

struct Value {
    char text[32];
    std::size_t length;
    int number;
    bool operator==(const Value& o) const {
        return length == o.length && std::strcmp(text, o.text) == 0 && number == o.number;
    }
};

// One lookup through a ProfileFile, or key by key in the file when profile is null.
Value Look(const ProfileFile* profile, const char* const (&lookup)[2]) {
    Value v{};
    if (profile != nullptr) {
        v.length = profile->ReadString(lookup[0], lookup[1], "default ", v.text, sizeof v.text);
        v.number = profile->ReadInt(lookup[0], lookup[1], -1);
    } else {
        v.length = ReadProfileString(lookup[0], lookup[1], "default ", v.text, sizeof v.text, kPath);
        v.number = ReadProfileInt(lookup[0], lookup[1], -1, kPath);
    }
    if (v.length >= sizeof v.text || v.text[v.length] != '\0') fuzz::Fail("a read overran its buffer");
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool files = fuzz::ThroughFiles(data, size);
    fuzz::InputCheck check;
    const ProfileFile text = ProfileFile::FromText(std::string(reinterpret_cast<const char*>(data), size));
    if (!files) {
        for (const auto& lookup : kLookups) Look(&text, lookup);
        return 0;
    }
    fuzz::WriteInput(kPath, data, size);
    const ProfileFile once(kPath);
    for (const auto& lookup : kLookups) {
        const Value expected = Look(&text, lookup);
        if (!(Look(&once, lookup) == expected)) fuzz::Fail("the file read once differs from its text");
        if (!(Look(nullptr, lookup) == expected)) fuzz::Fail("the file read key by key differs from its text");
    }
    std::remove(kPath);
    fuzz::ForgetProfile(kPath);
    return 0;
}
