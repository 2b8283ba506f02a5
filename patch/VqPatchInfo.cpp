#include "patch/VqPatchInfo.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "patch/UnCypt.h"
#include "platform/Profile.h"
#include "util/Log.h"
#include "util/StringUtil.h"

namespace {
// The profile functions' buffer: a value holds at most 519 bytes.
constexpr std::size_t kValueBuffer = 520;

std::string ReadValue(const ProfileFile& profile, const char* section, const char* key) {
    char buffer[kValueBuffer]; // ReadString terminates what it copies
    profile.ReadString(section, key, "", buffer, sizeof buffer);
    return buffer;
}

// atoi's reading (blanks, sign, digits) without its undefined behaviour on numbers
// out of range: those are clamped to 32 bits.
std::int32_t AtoiClamped(const std::string& text) {
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Fields as strtok with a comma gives them: runs of commas are one separator, empty
// fields vanish; a missing field reads as empty text (or 0).
const std::string& Field(const std::vector<std::string>& fields, std::size_t i) {
    static const std::string empty;
    return i < fields.size() ? fields[i] : empty;
}
} // namespace

VqPatchInfo::VqPatchInfo() = default;
VqPatchInfo::~VqPatchInfo() = default;

int VqPatchInfo::InputPatchInfoFile(const std::string& path) {
    return Read(path, true);
}

int VqPatchInfo::InputInstallInfoFile(const std::string& path) {
    return Read(path, false);
}

int VqPatchInfo::Read(const std::string& path, bool withFiles) {
    if (path.empty()) return -1;
    m_strVersionOld.clear();
    m_strVersionNew.clear();
    m_vecPackages.clear();

    // A scrambled description becomes plain text where it lies; one that fails its
    // check is not read at all.
    if (!UnCyptFile(BuildCryptKey(), path)) return 0;

    // Read once: a description's counts may ask for a million keys, and a look at
    // the file for each of them took seconds.
    ReadProfile(ProfileFile(path.c_str()), withFiles, path);
    return 0;
}

int VqPatchInfo::InputPatchInfoBytes(std::string bytes, const std::string& name) {
    return ReadBytes(std::move(bytes), true, name);
}

int VqPatchInfo::InputInstallInfoBytes(std::string bytes, const std::string& name) {
    return ReadBytes(std::move(bytes), false, name);
}

int VqPatchInfo::ReadBytes(std::string bytes, bool withFiles, const std::string& name) {
    m_strVersionOld.clear();
    m_strVersionNew.clear();
    m_vecPackages.clear();
    if (!UnCyptBytes(BuildCryptKey(), bytes)) return 0;
    ReadProfile(ProfileFile::FromText(bytes), withFiles, name);
    return 0;
}

void VqPatchInfo::ReadProfile(const ProfileFile& profile, bool withFiles, const std::string& path) {
    // Names and versions of descriptions made on Chinese Windows are code page 936.
    m_strVersionOld = ServerTextToUtf8(ReadValue(profile, "PatchVersion", "VersionOld"));
    m_strVersionNew = ServerTextToUtf8(ReadValue(profile, "PatchVersion", "VersionNew"));
    int packageNum = profile.ReadInt("Packages", "PackageNum", 0);

    std::int64_t records = 0;
    std::vector<std::string> fields;
    char key[32];
    for (int i = 0; i < packageNum && records < kMaxRecords; ++i, ++records) {
        std::snprintf(key, sizeof key, "Package%d", i);
        SplitByComma(ReadValue(profile, "Packages", key), fields);
        PackageInfo package;
        package.m_strName = ServerTextToUtf8(Field(fields, 0));
        package.m_nFileCount = AtoiClamped(Field(fields, 1));
        package.m_nSize = AtoiClamped(Field(fields, 2));
        package.m_strMd5 = Field(fields, 3);
        m_vecPackages.push_back(std::move(package));
    }
    if (records >= kMaxRecords && packageNum > static_cast<std::int64_t>(m_vecPackages.size()))
        VQ_LOG("PackageNum=%d too large, read %d ,patchFile=%s", packageNum, static_cast<int>(m_vecPackages.size()),
               path.c_str());
    if (!withFiles) return;

    char section[32];
    for (std::size_t i = 0; i < m_vecPackages.size(); ++i) {
        PackageInfo& package = m_vecPackages[i];
        std::snprintf(section, sizeof section, "Package%d", static_cast<int>(i));
        for (std::int32_t j = 0; j < package.m_nFileCount; ++j) {
            if (records >= kMaxRecords) {
                VQ_LOG("FileCount=%d too large in %s ,patchFile=%s", package.m_nFileCount, section, path.c_str());
                return;
            }
            ++records;
            std::snprintf(key, sizeof key, "File%d", j);
            SplitByComma(ReadValue(profile, section, key), fields);
            PatchFileInfo file;
            file.m_strFileName = ServerTextToUtf8(Field(fields, 0));
            file.m_nPatchType = AtoiClamped(Field(fields, 1));
            file.m_nExtra = AtoiClamped(Field(fields, 2));
            file.m_md5Check = Field(fields, 3);
            file.m_md5Source = Field(fields, 4);
            package.m_vecFiles.push_back(std::move(file));
        }
    }
}
