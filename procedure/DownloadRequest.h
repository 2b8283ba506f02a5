#pragma once
// How the download step asks the update server for a file: the URL it requests and
// the low-speed floor of the transfer. Shared with the tools that fetch a published
// tree as the launcher does.
#include <string>

// A download that brings fewer than kDownloadLowSpeedLimit bytes a second for
// kDownloadLowSpeedTime seconds on end fails.
constexpr long kDownloadLowSpeedLimit = 1024;
constexpr long kDownloadLowSpeedTime = 60;

struct DownloadUrls {
    std::string plain;   // backslashes turned into slashes and the suffix appended (what the log shows)
    std::string request; // what the server is asked for
};

// url: a base URL and a path as the procedures join them (with backslashes); suffix: a
// query to append after the path (CacheBustingSuffix(), or empty). In the request URL
// the scheme and the server stay as they are; every byte of the path after them but
// ASCII letters, digits and & . / : @ \ is written as "%" and two upper-case hex
// digits. "#" and "?" of the path are characters of a name and encoded as well; the
// suffix is encoded by the same rule except that it keeps its "?" (and "#").
DownloadUrls PrepareDownloadUrls(const std::string& url, const std::string& suffix);

// "?rand=" followed by the milliseconds since the system started: a query that
// changes from one download to the next, so that no cache between the launcher and
// the server answers in its place.
std::string CacheBustingSuffix();

// Whether a cache between the launcher and the server may answer a download.
// Fresh: never; every attempt carries the random suffix. The files that change in
// place on the server (the version files, the patch history, and their signatures and
// freshness statements) are always fetched so, and so is every later request of a
// file after a failed attempt or a failed check. FirstAttemptCached: a file of a
// version folder, which never changes once published and is checked after download,
// asked for the first time: its first attempt goes without the suffix, so that a
// cache can serve it; the attempts after it carry the suffix.
enum class CacheUse { Fresh, FirstAttemptCached };

// Which request of one file's fetch a download is: its first, or a later one (another
// mirror, another pass after a failed MD5 or signature check, the loop's own fetch of
// a file a lane could not bring), which must not come from a cache.
enum class FetchTry { First, Again };

// The query suffix of attempt (1-based) of a download: none for the first attempt of
// a FirstAttemptCached download unless bustAll (launcher.ini [download] cacheBust=all)
// asks for the suffix everywhere, CacheBustingSuffix() otherwise.
std::string AttemptSuffix(CacheUse use, int attempt, bool bustAll);
