#pragma once
// What a procedure fetches its files through, and what the procedure manager knows
// of its download service. DownloadService is the real one; tests attach a scripted
// stand-in to drive a procedure without a server.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Types.h"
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

    // The manager's part, on the main window's thread. Init: after the procedures'
    // Init, with the same window (null: no notifications) and configuration file.
    virtual void Init(WindowHandle /*mainWindow*/, const std::string& /*configPath*/) {}
    // At the manager's end: RefuseDownloads before the cancel event is set (no
    // attempt starts from then on), Close after it (the transfers under way end and
    // the command window goes).
    virtual void RefuseDownloads() {}
    virtual void Close() {}
};
