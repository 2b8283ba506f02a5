#pragma once
// The process-wide owner of the procedures and of the download service; starts each
// procedure on a worker thread and turns its outcome code into one final
// notification to the main window. It knows the download service as an IDownloader
// only, and hands that to every procedure it registers.
#include <memory>
#include <string>

#include "platform/Types.h"
#include "procedure/DownloadSettings.h"
#include "procedure/IDownloader.h"
#include "procedure/LaunchResult.h"

class Event;
class ProcedureBase;

class ProcedureManager {
public:
    // Creates the download service (a DownloadService with settings) and the
    // registered procedures (keys 1..5, those that exist in this build). Nothing is
    // shown.
    ProcedureManager();
    explicit ProcedureManager(const DownloadSettings& settings);
    // The same with a download service of the caller's (not null).
    explicit ProcedureManager(std::unique_ptr<IDownloader> downloader);
    // Asks a running worker to stop (downloads refused, cancel event, transfers
    // ended), closes the download service's command window (call on the main
    // window's thread) and releases everything; a worker that still runs keeps what
    // it uses alive until it ends.
    ~ProcedureManager();
    ProcedureManager(const ProcedureManager&) = delete;
    ProcedureManager& operator=(const ProcedureManager&) = delete;

    // Called once on the main window's thread: keeps the window (null allowed: no
    // notifications), resets the cancel event, initialises every procedure with the
    // window, the configuration file and the event, then the download service.
    void Init(WindowHandle mainWindow);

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

    // The registered procedure of a key, or null.
    ProcedureBase* GetProcedure(int key) const;
    WindowHandle GetMainWindow() const;
    Event* GetCancelEvent() const;
    // What every registered procedure downloads through; lives as long as the
    // manager and any worker still running.
    IDownloader* GetDownloader() const;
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

    struct State;

private:
    std::shared_ptr<State> m_state;
};
