#pragma once
// The process-wide owner of the procedures, the download engine and the command
// window; starts each procedure on a worker thread and turns its outcome code into
// one final notification to the main window.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "procedure/IDownloader.h"
#include "procedure/LaunchResult.h"
#include "util/ServerLimits.h"

class CAutoDownload;
class Event;
class ProcedureBase;

class ProcedureManager : public IDownloader {
public:
    // Creates the registered procedures (keys 1..5, those that exist in this build)
    // and the download engine. Nothing is shown.
    ProcedureManager();
    // Destroys the command window (call on the main window's thread), asks a
    // running worker to stop (cancel event, downloads refused) and releases
    // everything; a worker that still runs keeps what it uses alive until it ends.
    ~ProcedureManager() override;
    ProcedureManager(const ProcedureManager&) = delete;
    ProcedureManager& operator=(const ProcedureManager&) = delete;

    // Called once on the main window's thread: keeps the window (null allowed: no
    // notifications), creates the cancel event, initialises every procedure with the
    // window, the configuration file and the event, and creates the command window
    // on the main window's loop.
    void Init(HWND mainWindow);

    // One Execute runs at a time. A launch while one runs is refused (Busy), unless
    // it is made while the window handles a notification of the running procedure
    // (the repair from the install-failed prompt, the patch after the install's
    // completion): then it is queued, once. A launch from a procedure's final
    // notification starts at once: that Execute has returned.
    // The self-update also refuses while the last worker thread still runs.
    LaunchResult TryLaunchSelfPatch();
    // Set the procedure's main base URL (when its worker starts) and start it.
    LaunchResult TryLaunchGamePatch(std::string baseUrl);
    LaunchResult TryLaunchGameInstall(std::string baseUrl);
    // Also asks the player to close a running game first (Declined when the answer
    // is no or the game cannot be closed); sends NM_REPAIR_LAUNCHED once its worker
    // started.
    LaunchResult TryLaunchGameRepair(std::string baseUrl);
    // The same, true when started or queued.
    bool LaunchSelfPatch();
    bool LaunchGamePatch(std::string baseUrl);
    bool LaunchGameInstall(std::string baseUrl);
    bool LaunchGameRepair(std::string baseUrl);

    // The download step: fetches url into localPath on the calling thread (the
    // procedure's worker) through the libcurl engine, with the disk check, the URL
    // preparation and up to six attempts. True when the file is in place. Every
    // attempt carries the random suffix but the first of a FirstAttemptCached
    // download, unless launcher.ini [download] cacheBust=all asks for it there too. An
    // attempt whose transfer brings more than maxBytes, or stays below the low-speed
    // floor, fails and leaves no temporary file. The procedures always give the
    // bound of what they fetch; without one the size is not bounded.
    // It is the downloader of every registered procedure.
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

    // The registered procedure of a key, or null.
    ProcedureBase* GetProcedure(int key) const;
    HWND GetMainWindow() const;
    Event* GetCancelEvent() const;
    // The engine that carries every download (null when libcurl could not start).
    CAutoDownload* GetDownloadEngine() const;
    // The worker-pool engine 0 or 1 (null when it could not be made, or libcurl could
    // not start); no procedure downloads through them.
    CAutoDownload* GetPoolEngine(int index) const;
    // The hidden command window (null before Init).
    HWND GetCommandWindow() const;
    // True while a launched procedure's Execute (and the self-update's client mirror)
    // runs or a queued launch waits; false again before the final notification of
    // the last one is sent.
    bool IsExecuting() const;
    // True while the last worker thread has not ended.
    bool IsWorkerRunning() const;
    // Waits up to milliseconds for the last worker thread to end, and for the worker
    // of a launch queued behind it; true when they did.
    // Do not call on the main window's thread while the worker may send to it.
    bool WaitForWorker(int milliseconds) const;

    // Replaces (or adds) the procedure of a key; for tests and front ends that bring
    // their own procedures. Call before Init, or Init the procedure yourself.
    void RegisterProcedure(int key, std::unique_ptr<ProcedureBase> procedure);
    // The configuration file read by Init and the self-update worker
    // (default ".\launcher.ini").
    void SetConfigPath(const std::string& path);

    // The size of the volume holding a path, as the disk check asks it; tests
    // replace it. An empty function restores the real one.
    using VolumeSizeFunction = std::function<std::int64_t(const std::string& path)>;
    static void SetVolumeSizeFunction(VolumeSizeFunction fn);

    // The low-speed floor of every download: an attempt that brings fewer than
    // bytesPerSecond for seconds on end fails (default 1024 bytes/s for 60 s).
    // Tests lower the time; a value of 0 or less restores the default.
    static void SetLowSpeedFloor(long bytesPerSecond, long seconds);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
