#pragma once
// What a procedure fetches its files through. The procedure manager's download step
// is the real one; tests attach a scripted stand-in to drive a procedure without a
// server.
#include <cstdint>
#include <string>

class IDownloader {
public:
    virtual ~IDownloader() = default;

    // Fetches url into localPath on the calling thread (the procedure's worker). type
    // is the procedure's type number (ProcedureCodes.h); maxBytes is the most the
    // file may hold. True when the file is in place.
    virtual bool DownloadFile(const std::string& url, const std::string& localPath, int type,
                              std::int64_t maxBytes) = 0;
};
