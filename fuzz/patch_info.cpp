// The patch and install description readers (patch/VqPatchInfo.h), plain or
// scrambled, on a description's bytes; for some inputs also on the file, which is
// unscrambled in place and read through the profile reader: both read the same.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "patch/VqPatchInfo.h"

namespace {
const char kPatchPath[] = "patchinfo_1.0.0_1.0.1.ini";
const char kInstallPath[] = "intallinfo_1.0.0.ini";

std::string Describe(const VqPatchInfo& info, bool withFiles = true) {
    std::string all = info.GetVersionOld() + "|" + info.GetVersionNew() + "\n";
    for (const auto& package : info.GetPackages()) {
        all += package.m_strName + "|" + std::to_string(package.m_nFileCount) + "|" + std::to_string(package.m_nSize) +
               "|" + package.m_strMd5 + "\n";
        if (!withFiles) continue;
        for (const auto& file : package.m_vecFiles)
            all += " " + file.m_strFileName + "|" + std::to_string(file.m_nPatchType) + "|" +
                   std::to_string(file.m_nExtra) + "|" + file.m_md5Check + "|" + file.m_md5Source + "\n";
    }
    return all;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool files = fuzz::ThroughFiles(data, size);
    fuzz::InputCheck check(files ? fuzz::Writes::Files : fuzz::Writes::Nothing);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    VqPatchInfo patch;
    patch.InputPatchInfoBytes(bytes, kPatchPath);
    // The install reader reads what the patch reader reads but the file lines: the
    // same parse again, so on some inputs only.
    if (!fuzz::OneIn(data, size, 8)) return 0;
    VqPatchInfo install;
    install.InputInstallInfoBytes(bytes, kInstallPath);
    if (Describe(install) != Describe(patch, false))
        fuzz::Fail("the install reader reads otherwise than the patch reader");
    if (!files) return 0;

    fuzz::WriteInput(kPatchPath, data, size);
    VqPatchInfo patchFile;
    patchFile.InputPatchInfoFile(kPatchPath);
    fuzz::WriteInput(kInstallPath, data, size);
    VqPatchInfo installFile;
    installFile.InputInstallInfoFile(kInstallPath);
    if (Describe(patchFile) != Describe(patch)) fuzz::Fail("the patch description's file reads otherwise");
    if (Describe(installFile) != Describe(install)) fuzz::Fail("the install description's file reads otherwise");
    std::remove(kPatchPath);
    std::remove(kInstallPath);
    fuzz::ForgetProfile(kPatchPath);
    fuzz::ForgetProfile(kInstallPath);
    return 0;
}
