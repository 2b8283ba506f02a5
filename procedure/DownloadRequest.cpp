#include "procedure/DownloadRequest.h"

#include <cstdio>

#include "platform/Time.h"
#include "util/StringUtil.h"

DownloadUrls PrepareDownloadUrls(const std::string& url, const std::string& suffix) {
    const std::string slashes = BackslashToSlash(url);
    // Encoded separately, since one pass over the joined string could not tell a name's "?" from
    // the query's.
    return {slashes + suffix, UrlEncodePath(slashes, false) + PercentEncode(suffix, true)};
}

std::string CacheBustingSuffix() {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "?rand=%lu", static_cast<unsigned long>(GetTickCount32()));
    return suffix;
}

std::string AttemptSuffix(CacheUse use, int attempt, bool bustAll) {
    if (use == CacheUse::FirstAttemptCached && attempt == 1 && !bustAll) return {};
    return CacheBustingSuffix();
}
