#pragma once
// The download step of every procedure: the libcurl engine that carries the first
// three attempts of each download and the worker-pool engine that carries the
// fourth to sixth, the engines of the downloads ahead (a pair per lane), the command
// window that turns the engine's progress into notifications, and libcurl's global
// start. The procedure manager owns one and knows it as an IDownloader.
#include <cstdint>
#include <memory>

#include "procedure/DownloadSettings.h"
#include "procedure/IDownloader.h"
#include "util/ServerLimits.h"

class CAutoDownload;

class DownloadService final : public IDownloader {
public:
    // Starts libcurl and makes the main engine and the pool engines (none when
    // libcurl could not start: every download then fails its attempts).
    explicit DownloadService(DownloadSettings settings = {});
    // The engines go in the order the manager always released them, then libcurl.
    ~DownloadService() override;
    DownloadService(const DownloadService&) = delete;
    DownloadService& operator=(const DownloadService&) = delete;

    // Reads launcher.ini [download] (maxKBps, parallel, cacheBust), makes the engines
    // ahead once, and creates the command window on the main window's loop.
    void Init(WindowHandle mainWindow, const std::string& configPath) override;
    void RefuseDownloads() override;
    void Close() override;

    // Fetches url into localPath on the calling thread (the procedure's worker), with
    // the disk check, the URL preparation and up to six attempts: three through the
    // libcurl engine, then three through the worker-pool engine. True when the file is in place. Every attempt carries
    // the random suffix but the first of a FirstAttemptCached download, unless launcher.ini [download] cacheBust=all
    // asks for it there too. An attempt whose transfer brings more than maxBytes, or stays below the low-speed floor,
    // fails and leaves no temporary file. The procedures always give the bound of what they fetch; without one the size
    // is not bounded.
    bool DownloadFile(const std::string& url, const std::string& localPath, int type,
                      std::int64_t maxBytes = kNoSizeBound, CacheUse cache = CacheUse::Fresh) override;
    // The downloads ahead: launcher.ini [download] parallel lanes (default 4, 0 for
    // none), each with an engine and a connection of its own. The same URL preparation
    // and attempts as DownloadFile, without the disk question (a full disk fails the
    // download, and the procedure's own attempt asks) and without notifications; the
    // speed the window shows is the sum of the engines' under way. The receive cap
    // (launcher.ini [download] maxKBps) is one budget for all the engines together.
    int GetAheadLanes() override;
    bool DownloadAhead(int lane, const std::string& url, const std::string& localPath, int type, std::int64_t maxBytes,
                       CacheUse cache, const std::atomic<bool>& stop) override;
    void StopAhead(int lane) override;

    // The engine of the first three attempts (null when libcurl could not start).
    CAutoDownload* GetDownloadEngine() const;
    // The worker-pool engine 0 (the main downloads' fourth to sixth attempts) or 1
    // (null when it could not be made, or libcurl could not start).
    CAutoDownload* GetPoolEngine(int index) const;
    // The hidden command window (null before Init, or after Close).
    WindowHandle GetCommandWindow() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
