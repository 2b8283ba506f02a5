#pragma once
// The names of the libcurl engines' temporary files and resume records, and the
// sweep of those that no attempt came back for.
#include <cstdint>
#include <string>
#include <string_view>

// How long the bytes of a cut download are kept for a later attempt: a file no
// attempt came back for in this time (a package of a version the player skipped)
// is swept.
constexpr std::int64_t kKeptDownloadMaxAgeSeconds = 7 * 24 * 60 * 60;

// The default engine's prefix: "temp_d/~Vq.temp.".
std::string DefaultTempPrefix();
// The prefix of the engine of a lane of the downloads ahead: "temp_d/~Vq.ahead<lane>.".
std::string LaneTempPrefix(int lane);
// Whether a file's name is that of a lane's temporary file: the lane's prefix (any
// lane number) and at least the dot after it.
bool IsLaneTempName(std::string_view name);
// The temporary file for a local path: prefix + its base name without folder and
// extension; when that name or its resume record's would be longer than 255 bytes,
// "#" + the SHA-1 (hex) of the whole local path (with slashes) in place of the base
// name.
std::string TempPathFor(const std::string& localPath, const std::string& prefix);
// The resume record of a temporary file, in its folder ("~Vq.resume." before its name).
std::string ResumePathFor(const std::string& tempPath);

// Removes from tempFolder the temporary files of the libcurl engines (the default's
// and the lanes') last written more than maxAgeSeconds ago, with their resume records,
// and resume records of that age whose file is gone. Nothing else is touched: no
// other name, no folder, no link, nothing below the folder. Returns the number of
// files removed (0 when the folder cannot be read).
int SweepKeptDownloads(const std::string& tempFolder, std::int64_t maxAgeSeconds);
