// The version text reader (procedure/ServerConfig.h) on a downloaded version file's
// bytes, and for some inputs on the file: a version read is UTF-8 without blanks,
// tabs or line ends, and 64 bytes or more are refused.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "procedure/ServerConfig.h"

namespace {
const char kPath[] = "version";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool files = fuzz::ThroughFiles(data, size);
    fuzz::InputCheck check;
    std::string version;
    bool ok = ReadVersionText(std::string(reinterpret_cast<const char*>(data), size), version);
    if (ok && size >= 64) fuzz::Fail("a version text of 64 bytes or more was read");
    if (ok && version.find_first_of(" \t\r\n") != std::string::npos) fuzz::Fail("a version keeps a blank", version);
    if (ok && !fuzz::IsUtf8(version)) fuzz::Fail("a version is not UTF-8", version);
    if (!files) return 0;

    fuzz::WriteInput(kPath, data, size);
    std::string fromFile;
    if (ReadVersionFile(kPath, fromFile) != ok || fromFile != version)
        fuzz::Fail("the version file reads otherwise than its bytes", fromFile);
    std::remove(kPath);
    return 0;
}
