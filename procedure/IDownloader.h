#pragma once
// What a procedure fetches its files through. The procedure manager's download step
// is the real one; tests attach a scripted stand-in to drive a procedure without a
// server.
#include <atomic>
#include <cstdint>
#include <string>

#include "procedure/DownloadRequest.h"

class IDownloader {
public:
    virtual ~IDownloader() = default;

    // Fetches url into localPath on the calling thread (the procedure's worker). type
    // is the procedure's type number (ProcedureCodes.h); maxBytes is the most the
    // file may hold; cache: whether a cache on the way may answer its first attempt.
    // True when the file is in place.
    virtual bool DownloadFile(const std::string& url, const std::string& localPath, int type, std::int64_t maxBytes,
                              CacheUse cache) = 0;

    // How many downloads may run ahead, besides the one of DownloadFile, each on a
    // lane of its own (0: none; the default).
    virtual int GetAheadLanes() { return 0; }
    // The same download as DownloadFile on lane's own connection (0 <= lane <
    // GetAheadLanes()), from any thread, one call per lane at a time. It sends no
    // notification and asks the player nothing; it gives up (false) once stop is set.
    virtual bool DownloadAhead(int /*lane*/, const std::string& /*url*/, const std::string& /*localPath*/, int /*type*/,
                               std::int64_t /*maxBytes*/, CacheUse /*cache*/, const std::atomic<bool>& /*stop*/) {
        return false;
    }
    // Ends lane's transfer under way, if any, from any thread.
    virtual void StopAhead(int /*lane*/) {}
};
