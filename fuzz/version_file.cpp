// The version text reader (procedure/ServerConfig.h, ReadVersionFile) on a
// downloaded version file: a version read is UTF-8 without blanks, tabs or line ends,
// and a file of 64 bytes or more is refused.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "procedure/ServerConfig.h"

namespace {
const char kPath[] = "version";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputCheck check;
    fuzz::WriteInput(kPath, data, size);
    std::string version;
    bool ok = ReadVersionFile(kPath, version);
    if (ok && size >= 64) fuzz::Fail("a version file of 64 bytes or more was read");
    if (ok && version.find_first_of(" \t\r\n") != std::string::npos)
        fuzz::Fail("a version keeps a blank", version);
    if (ok && !fuzz::IsUtf8(version)) fuzz::Fail("a version is not UTF-8", version);
    std::remove(kPath);
    return 0;
}
