/*
 * Turns the numbered lines of a package description into checked records and brings package files
 * to disk under an MD5 check. The count bounds the lines to ask for, and a line's MD5 text is what
 * a local file is compared with, both before and after a download. Without an instance from the
 * caller, hashing uses the shared one.
 */
#include "procedure/PackageList.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "checksum/VqChecksum.h"
#include "platform/Profile.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/PathSafety.h"
#include "util/ServerLimits.h"
#include "util/StringUtil.h"

namespace {
constexpr std::size_t kValueCapacity = 260;
}

// Only the upper end is cut: a negative number comes back unchanged, so a caller's loop must take
// it as no packages.
int ReadPackageCount(const std::string& descriptionPath) {
    const int count = ReadProfileInt("Packages", "PackageNum", 0, descriptionPath.c_str());
    if (count > kMaxServerRecords) {
        VQ_LOG("PackageNum=%d too large, read %d ,patchFile=%s", count, static_cast<int>(kMaxServerRecords),
               descriptionPath.c_str());
        return static_cast<int>(kMaxServerRecords);
    }
    return count;
}

// Fills line only on Ok; on every other result it keeps its old contents.
// "Package1=a.zip,12,3456,<md5>" gives size 3456; the second field is not used.
PackageLineResult ReadPackageLine(const std::string& descriptionPath, int index, PackageLine& line) {
    char key[32];
    std::snprintf(key, sizeof key, "Package%d", index);
    char value[kValueCapacity] = {};
    if (ReadProfileString("Packages", key, "", value, sizeof value, descriptionPath.c_str()) == 0) {
        VQ_LOG("GetPrivateProfileString");
        return PackageLineResult::Missing;
    }
    std::vector<std::string> fields;
    if (SplitByComma(value, fields) < 4) {
        VQ_LOG("vTemp.size()");
        return PackageLineResult::TooFewFields;
    }
    // Descriptions made on Chinese Windows name their packages in code page 936.
    const std::string name = ServerTextToUtf8(fields[0]);
    // The name is joined to a folder of ours: it must stay inside it.
    if (!IsSafeRelativePath(name)) {
        VQ_LOG("Unsafe package name: %s", name.c_str());
        return PackageLineResult::UnsafeName;
    }
    line.name = name;
    // Text without leading digits gives 0, and a number beyond 64 bits is held at the limit.
    line.size = std::strtoll(fields[2].c_str(), nullptr, 10);
    line.md5 = fields[3];
    return PackageLineResult::Ok;
}

std::string FormatByteTotal(double bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%lf", bytes);
    return text;
}

// The comparison is exact, so a digest in other letter case counts as different, as does an
// unreadable file.
bool PackageAlreadyPresent(const std::string& localPath, const std::string& md5, VqChecksum* checksum) {
    if (!FileExist(localPath)) return false;
    std::string text;
    return (checksum ? *checksum : SharedMd5()).HexDigestFile(localPath, text) && text == md5;
}

bool FetchPackageWithMd5(const std::function<bool(FetchTry)>& downloadFromMirrors, const std::string& localPath,
                         const std::string& md5, VqChecksum* checksum) {
    VqChecksum& md5Of = checksum ? *checksum : SharedMd5();
    // A failed download uses up a pass just as a wrong digest does. After the third pass a
    // mismatched file is not removed here.
    for (int pass = 0; pass < 3; ++pass) {
        if (!downloadFromMirrors(pass == 0 ? FetchTry::First : FetchTry::Again)) {
            VQ_LOG("DownloadFile");
            continue;
        }
        std::string text;
        if (md5Of.HexDigestFile(localPath, text) && text == md5) return true;
        VQ_LOG_SPACED("DownFile Md5 Warning  ");
    }
    VQ_LOG_SPACED("PRO_GAME_PATCH_DOWNLOAD_ERROR  ");
    return false;
}
