// The patch and install description readers (patch/VqPatchInfo.h), plain or
// scrambled: the file is unscrambled in place, then read through the profile reader.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "patch/VqPatchInfo.h"

namespace {
const char kPatchPath[] = "patchinfo_1.0.0_1.0.1.ini";
const char kInstallPath[] = "intallinfo_1.0.0.ini";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputCheck check(fuzz::Writes::Files);
    fuzz::WriteInput(kPatchPath, data, size);
    VqPatchInfo patch;
    patch.InputPatchInfoFile(kPatchPath);
    fuzz::WriteInput(kInstallPath, data, size);
    VqPatchInfo install;
    install.InputInstallInfoFile(kInstallPath);
    std::remove(kPatchPath);
    std::remove(kInstallPath);
    fuzz::ForgetProfile(kPatchPath);
    fuzz::ForgetProfile(kInstallPath);
    return 0;
}
