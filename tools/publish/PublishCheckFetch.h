#pragma once
// The check's fetches: one file over HTTP as the launcher asks for it, and what came.
#include <chrono>
#include <cstdint>
#include <string>

#include "procedure/DownloadRequest.h"

namespace publish_check {

using Clock = std::chrono::steady_clock;

// The launcher joins server paths with backslashes; problem lines show them with
// slashes, as the launcher's log does.
std::string ToUrl(const std::string& path);

// What bounds every fetch.
struct FetchLimits {
    Clock::time_point deadline; // the check's time limit
    long lowSpeedTime = kDownloadLowSpeedTime;
};

// What one fetch brought.
struct Fetched {
    bool ok = false;       // HTTP 2xx and within the bound
    long status = 0;       // the HTTP status, 0 when none came
    bool tooLarge = false; // more bytes than the bound
    bool timeUp = false;   // the time limit came first
    bool started = false;  // the server was asked (false: the time limit had passed)
    std::int64_t bytes = 0;
    std::string error; // the transfer error, unless an HTTP error status came
    // What the problem is, and what was found, for a problem line.
    std::string What() const {
        if (tooLarge) return "file too large";
        return status >= 300 ? "missing file" : "failed fetch";
    }
    std::string Found() const {
        if (tooLarge) return "more bytes than that";
        if (!error.empty()) return error;
        return status == 0 ? "no answer" : "HTTP " + std::to_string(status);
    }
};

// Fetches url into localPath as the launcher does: the same request URL, at most
// maxBytes, the same low-speed floor; and no further than the time limit.
Fetched Fetch(const std::string& url, const std::string& localPath, std::int64_t maxBytes, const FetchLimits& limits);

// The whole content of a file; false when it cannot be read.
bool ReadWhole(const std::string& path, std::string& bytes);

} // namespace publish_check
