// The check's fetches: libcurl with the launcher's request URL and speed floor.
#include "tools/publish/PublishCheckFetch.h"

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "download/CurlHandles.h"
#include "platform/FileIo.h"
#include "util/StringUtil.h"

namespace publish_check {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeout = 30;

struct WriteTarget {
    UniqueFile file;
    std::int64_t bytes = 0;
    std::int64_t limit = 0;
    bool tooLarge = false;
};

extern "C" std::size_t CheckWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto* target = static_cast<WriteTarget*>(user);
    const std::size_t n = size * count;
    if (target->bytes + static_cast<std::int64_t>(n) > target->limit) {
        target->tooLarge = true;
        return 0;
    }
    if (std::fwrite(data, 1, n, target->file.get()) != n) return 0;
    target->bytes += static_cast<std::int64_t>(n);
    return n;
}

} // namespace

std::string ToUrl(const std::string& path) {
    return BackslashToSlash(path);
}

Fetched Fetch(const std::string& url, const std::string& localPath, std::int64_t maxBytes, const FetchLimits& limits) {
    Fetched result;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - Clock::now()).count();
    if (left <= 0) {
        result.timeUp = true;
        return result;
    }
    result.started = true;
    WriteTarget target;
    target.limit = maxBytes;
    target.file.reset(std::fopen(localPath.c_str(), "wb"));
    if (!target.file) {
        result.error = "cannot write " + localPath;
        return result;
    }
    CurlEasyPtr easy(curl_easy_init());
    CURL* h = easy.get();
    if (!h) {
        result.error = "cannot start a transfer";
        return result;
    }
    // The cache-busting query as well: a cache in front of the server answers the
    // check no more than it answers the launcher.
    const std::string request = PrepareDownloadUrls(url, CacheBustingSuffix()).request;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, request.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CheckWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &target);
    // An error page is not the file: its status is the finding, its body is not read.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeout);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedTime);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kDownloadLowSpeedLimit);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    easy.reset();
    target.file.reset();
    result.bytes = target.bytes;
    result.tooLarge = target.tooLarge;
    if (rc != CURLE_OK && !target.tooLarge) result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
    if (result.status >= 400) result.error.clear();
    // libcurl measures its time-out from its own start, a little after the time left
    // was taken, and may end a few milliseconds before the deadline.
    constexpr auto kTimerSlack = std::chrono::milliseconds(100);
    result.timeUp = rc == CURLE_OPERATION_TIMEDOUT && Clock::now() + kTimerSlack >= limits.deadline;
    result.ok = rc == CURLE_OK && result.status >= 200 && result.status < 300;
    return result;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

} // namespace publish_check
