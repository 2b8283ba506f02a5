#include "download/KeptDownloads.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <vector>

#include "checksum/VqChecksum.h"
#include "platform/FileSystem.h"
#include "util/Log.h"

namespace {

// Before a temporary file's name, the name of its resume record. No temporary
// file's name begins so, whatever the downloaded file is called.
constexpr const char* kResumeNamePrefix = "~Vq.resume.";
// The longest name of a file that Linux file systems take, in bytes (Windows takes
// 255 UTF-16 units, never fewer than a UTF-8 name's bytes).
constexpr std::size_t kMaxFileNameBytes = 255;

// The names of the temporary files: the default engine's, and those of the lanes'
// engines ("~Vq.ahead<lane>.").
constexpr const char* kTempNamePrefix = "~Vq.temp.";
constexpr const char* kLaneNamePrefix = "~Vq.ahead";

bool IsTemporaryName(std::string_view name) {
    return name.substr(0, std::strlen(kTempNamePrefix)) == kTempNamePrefix || IsLaneTempName(name);
}

} // namespace

bool IsLaneTempName(std::string_view name) {
    if (name.substr(0, std::strlen(kLaneNamePrefix)) != kLaneNamePrefix) return false;
    name.remove_prefix(std::strlen(kLaneNamePrefix));
    std::size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
    return digits > 0 && digits < name.size() && name[digits] == '.';
}

std::string DefaultTempPrefix() {
    return std::string("temp_d/") + kTempNamePrefix;
}

std::string LaneTempPrefix(int lane) {
    return std::string("temp_d/") + kLaneNamePrefix + std::to_string(lane) + ".";
}

std::string TempPathFor(const std::string& localPath, const std::string& prefix) {
    std::size_t slash = localPath.find_last_of("\\/");
    std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    const std::size_t prefixSlash = prefix.find_last_of('/');
    const std::size_t prefixName = prefix.size() - (prefixSlash == std::string::npos ? 0 : prefixSlash + 1);
    // The resume record's name is the longest of the two; when it would pass the
    // file system's limit, both take a fixed-length name from the whole local path
    // (the same at the next start, so its kept bytes are found again).
    if (std::strlen(kResumeNamePrefix) + prefixName + name.size() > kMaxFileNameBytes) {
        std::string path = localPath;
        std::replace(path.begin(), path.end(), '\\', '/');
        std::string hex;
        SharedSha1().HexDigestString(path, hex);
        name = "#" + hex;
    }
    return prefix + name;
}

std::string ResumePathFor(const std::string& tempPath) {
    const std::size_t slash = tempPath.find_last_of('/');
    const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    return tempPath.substr(0, cut) + kResumeNamePrefix + tempPath.substr(cut);
}

int SweepKeptDownloads(const std::string& tempFolder, std::int64_t maxAgeSeconds) {
    const std::string folder = ToNativePath(tempFolder) + "/";
    std::vector<std::string> names;
    if (!ListFolder(folder, names)) return 0;

    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Only plain files, and only when old: a link or a folder of such a name is not ours.
    auto oldFile = [&](const std::string& name, bool* exists) {
        const PathInfo info = QueryPath(folder + name, false);
        if (exists) *exists = info.kind != PathKind::Missing;
        return info.IsFile() && now - info.modifiedSeconds > maxAgeSeconds;
    };
    int removed = 0;
    auto remove = [&](const std::string& name) {
        if (DeleteExistingFile(folder + name)) ++removed;
    };
    const std::size_t recordPrefix = std::strlen(kResumeNamePrefix);
    for (const std::string& name : names) {
        if (IsTemporaryName(name)) {
            // A file decides for its record, whatever the record's own age.
            if (!oldFile(name, nullptr)) continue;
            remove(name);
            const std::string record = kResumeNamePrefix + name;
            if (QueryPath(folder + record, false).IsFile()) remove(record);
        } else if (name.compare(0, recordPrefix, kResumeNamePrefix) == 0 &&
                   IsTemporaryName(name.substr(recordPrefix))) {
            bool fileExists = false;
            oldFile(name.substr(recordPrefix), &fileExists);
            if (!fileExists && oldFile(name, nullptr)) remove(name);
        }
    }
    if (removed > 0) VQ_LOG("removed %d kept download files from %s", removed, tempFolder.c_str());
    return removed;
}
