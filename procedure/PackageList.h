#pragma once
// The package lines of a patch or install description, as the procedures read them
// ("Package%d" = name,file count,size,MD5 in section "Packages"), and the fetch of
// one package with its MD5 check, shared by the game patch and the game install.
#include <cstdint>
#include <string>

#include "procedure/DownloadRequest.h"

struct PackageLine {
    std::string name;
    // The declared size, read as a 64-bit number (a package may exceed 2 GiB); also
    // the most its download may bring. A negative size admits no bytes at all.
    std::int64_t size = 0;
    std::string md5;
};

enum class PackageLineResult { Ok, Missing, TooFewFields, UnsafeName };

// "PackageNum" of section "Packages" (0 when missing); a larger count than
// kMaxServerRecords is cut to it, with a log line.
int ReadPackageCount(const std::string& descriptionPath);
// Reads line index of the description; logs the failure line of each result.
PackageLineResult ReadPackageLine(const std::string& descriptionPath, int index, PackageLine& line);

#include <functional>

// A byte total as the notifications carry it ("%lf").
std::string FormatByteTotal(double bytes);

class VqChecksum;

// True when localPath exists and its MD5 text equals md5. checksum: the MD5 instance
// to use (null: the shared one; a second thread brings its own).
bool PackageAlreadyPresent(const std::string& localPath, const std::string& md5, VqChecksum* checksum = nullptr);

// Up to three passes of downloadFromMirrors (main mirror, then the backups) until
// localPath holds a file whose MD5 text equals md5; the first pass is the file's
// first try, the others are later tries. Logs every failed pass and, after the third,
// the final download error line; false then. checksum as above.
bool FetchPackageWithMd5(const std::function<bool(FetchTry)>& downloadFromMirrors, const std::string& localPath,
                         const std::string& md5, VqChecksum* checksum = nullptr);
