// The profile writer (platform/Profile.h) on a local INI file it did not write: the
// text with the key set (SetProfileIntInText, on the bytes) must read back the value
// written, whatever the file held before; for some inputs also WriteProfileInt on the
// file, which must write that same text and leave no temporary file behind.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "platform/Profile.h"

namespace {
const char kPath[] = "fuzz.ini";
const int kValue = -12345;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool files = fuzz::ThroughFiles(data, size);
    fuzz::InputCheck check(files ? fuzz::Writes::Files : fuzz::Writes::Nothing);
    std::string text;
    if (!SetProfileIntInText(std::string(reinterpret_cast<const char*>(data), size), "Game", "fuzzCount", kValue, text))
        fuzz::Fail("the key could not be set in the text");
    const int back = ProfileFile::FromText(text).ReadInt(" game", "FUZZCOUNT ", 0);
    if (back != kValue) fuzz::Fail("a value set in the text reads back as", std::to_string(back));
    if (!files) return 0;

    fuzz::WriteInput(kPath, data, size);
    if (!WriteProfileInt("Game", "fuzzCount", kValue, kPath)) fuzz::Fail("WriteProfileInt failed");
    if (fuzz::ReadBytes(kPath) != text) fuzz::Fail("WriteProfileInt wrote otherwise than the text");
    const int fromFile = ReadProfileInt(" game", "FUZZCOUNT ", 0, kPath);
    if (fromFile != kValue) fuzz::Fail("a value written with WriteProfileInt reads back as", std::to_string(fromFile));
    std::remove(kPath);
    fuzz::ForgetProfile(kPath);
    return 0;
}
