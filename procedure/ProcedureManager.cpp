#include "procedure/ProcedureManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "download/KeptDownloads.h"
#include "platform/AtomicFile.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "procedure/DownloadService.h"
#include "procedure/FetchAhead.h"
#include "procedure/GameProcess.h"
#include "procedure/Notifications.h"
#include "procedure/ProcedureBase.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureRegistry.h"
#include "procedure/ServerConfig.h"
#include "util/GuardedThread.h"
#include "util/Log.h"

namespace {

// The game folder of every procedure; the launcher's folder, the current one, lies
// within it.
constexpr char kGameFolder[] = "..\\";
// A writer's temporary file this old belongs to no running writer: writing keeps its
// time fresh.
constexpr long long kWriterLeftoverAgeSeconds = 3600;
// How long the manager's end waits for a worker that still runs.
constexpr int kWorkerExitWaitMs = 10000;

// What the atomic writer left in the game folder and the launcher's when a process
// died as it wrote; nothing can use it any more.
void SweepWriterLeftovers() {
    SweepStaleTemporaries(kGameFolder, kWriterLeftoverAgeSeconds, [](const std::string& path) {
        WriteLog("Removed a stale temporary file: %s", path.c_str());
    });
}

enum class WorkerKind { SelfPatch, GamePatch, GameRepair, GameInstall };

// The final notification for an outcome code; 0 for codes that send nothing.
UINT OutcomeNotification(WorkerKind kind, int code) {
    switch (kind) {
    case WorkerKind::SelfPatch:
        if (code >= PRO_REPAIR_DOWN_VERSION_ERROR && code <= PRO_REPAIR_REPLACE_GAMEINFO_ERROR)
            return NM_SELF_PATCH_FAILED + static_cast<UINT>(code - PRO_REPAIR_DOWN_VERSION_ERROR);
        if (code == PRO_REPAIR_NO_NEED) return NM_SELF_PATCH_NONEED;
        if (code == PRO_REPAIR_SUCCESS) return NM_LAUNCHER_SELF_PATCH_DONE;
        return 0;
    case WorkerKind::GamePatch:
        if (code >= PRO_GAME_PATCH_GAMEINFO_ERROR && code <= PRO_GAME_PATCH_UPDATE_ERROR)
            return NM_GAME_PATCH_FAILED + static_cast<UINT>(code - PRO_GAME_PATCH_GAMEINFO_ERROR);
        if (code == PRO_GAME_PATCH_NO_NEED) return NM_GAME_PATCH_NONEED;
        if (code == PRO_GAME_PATCH_SUCCESS) return NM_GAME_PATCH_DONE;
        return 0;
    case WorkerKind::GameRepair:
        if (code >= PRO_REPAIR_DOWN_VERSION_ERROR && code <= PRO_REPAIR_REPLACE_GAMEINFO_ERROR)
            return NM_REPAIR_FAILED + static_cast<UINT>(code - PRO_REPAIR_DOWN_VERSION_ERROR);
        if (code == PRO_REPAIR_NO_NEED) return NM_REPAIR_NONEED;
        if (code == PRO_REPAIR_SUCCESS) return NM_REPAIR_DONE;
        return 0;
    case WorkerKind::GameInstall:
        if (code == PRO_INSTALL_CANCEL) return NM_INSTALL_CANCELLED;
        if (code == PRO_INSTALL_SUCCESS) return NM_INSTALL_SUCCEEDED;
        if (code >= PRO_INSTALL_DOWN_VERSION_ERROR && code <= PRO_INSTALL_INFO_ERROR)
            return NM_INSTALL_FAILED + static_cast<UINT>(code - PRO_INSTALL_DOWN_VERSION_ERROR);
        if (code == PRO_INSTALL_DOWNLOAD_ERROR) return NM_INSTALL_FAILED_DOWN_PAGE;
        if (code == PRO_INSTALL_UNZIP_ERROR) return NM_INSTALL_FAILED_UNZIP;
        return 0;
    }
    return 0;
}

// The code a worker reports when its procedure ended by an exception: the first
// failure of that procedure, so that the window always hears an outcome.
int FailureCodeAfterException(WorkerKind kind) {
    switch (kind) {
    case WorkerKind::SelfPatch:
    case WorkerKind::GameRepair: return PRO_REPAIR_DOWN_VERSION_ERROR;
    case WorkerKind::GamePatch: return PRO_GAME_PATCH_GAMEINFO_ERROR;
    case WorkerKind::GameInstall: return PRO_INSTALL_DOWN_VERSION_ERROR;
    }
    return -1;
}

// What sets one procedure's launch and worker apart from the others'.
struct LaunchTraits {
    int key = 0;
    // Which final notifications its outcome codes become.
    WorkerKind kind = WorkerKind::GameRepair;
    // The worker's first notification.
    UINT startNotification = 0;
    // Sent by the launch once its worker has started; 0: none.
    UINT launchedNotification = 0;
    // False: the procedure keeps the base URLs of its Init.
    bool appliesBaseUrl = true;
    // Never handed over to from a running procedure's notification, and refused
    // while the last worker thread still runs.
    bool runsAlone = false;
    // Asks the player to close a running game before anything starts.
    bool asksToCloseGame = false;
    // The debug switch skips Execute; the client folder is mirrored after it.
    bool selfUpdate = false;
};

constexpr LaunchTraits kSelfPatchLaunch{.key = PROCEDURE_KEY_SELF_PATCH,
                                        .kind = WorkerKind::SelfPatch,
                                        .startNotification = NM_SELF_PATCH_START,
                                        .appliesBaseUrl = false,
                                        .runsAlone = true,
                                        .selfUpdate = true};
constexpr LaunchTraits kGamePatchLaunch{
    .key = PROCEDURE_KEY_GAME_PATCH, .kind = WorkerKind::GamePatch, .startNotification = NM_GAME_PATCH_START};
constexpr LaunchTraits kGameInstallLaunch{
    .key = PROCEDURE_KEY_GAME_INSTALL, .kind = WorkerKind::GameInstall, .startNotification = NM_INSTALL_START};
constexpr LaunchTraits kGameRepairLaunch{.key = PROCEDURE_KEY_GAME_REPAIR,
                                         .kind = WorkerKind::GameRepair,
                                         .startNotification = NM_REPAIR_START,
                                         .launchedNotification = NM_REPAIR_LAUNCHED,
                                         .asksToCloseGame = true};

} // namespace

// Everything a worker uses lives here, shared with the worker, so that a worker
// still running when the manager goes away never touches freed memory.
struct ProcedureManager::State : std::enable_shared_from_this<ProcedureManager::State> {
    WindowHandle mainWindow = nullptr;
    std::unique_ptr<Event> cancelEvent;
    // Every procedure's downloads; the manager knows no more of it than this.
    std::unique_ptr<IDownloader> downloader;
    std::map<int, std::unique_ptr<ProcedureBase>> registry;
    std::string configPath = LAUNCHER_CONFIG_PATH;
    std::atomic<bool> closing{false};

    // A launch asked for from a notification of the running procedure: it starts
    // when that procedure's worker has sent its final notification.
    struct LaunchRequest {
        const LaunchTraits* traits = nullptr;
        std::string baseUrl;
        std::uint64_t claim = 0;
    };

    // The claim on the game folder and the engine. One Execute holds it at a time;
    // a launch takes it (or is refused), and only the worker it was taken for gives
    // it back, handing it on to a queued launch when there is one.
    mutable std::mutex lock;
    std::shared_ptr<ThreadHandle> worker;
    std::uint64_t claim = 0; // 0: no Execute runs
    std::uint64_t lastClaim = 0;
    int claimKey = 0;
    std::thread::id claimThread; // the worker thread of the claim, once it runs
    std::optional<LaunchRequest> queued;

    // The procedures go before the download service they use.
    ~State() {
        registry.clear();
        downloader.reset();
    }

    ProcedureBase* Get(int key) const {
        auto it = registry.find(key);
        return it == registry.end() ? nullptr : it->second.get();
    }

    LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
        if (!mainWindow) return 0;
        return SendWindowMessage(mainWindow, msg, wParam, lParam);
    }

    LaunchResult Launch(const LaunchTraits& traits, std::string baseUrl);
    bool Start(const LaunchRequest& launch);
    std::optional<LaunchRequest> Release(std::uint64_t claimId);
    void RunWorker(const LaunchTraits& traits, std::uint64_t claimId);
};

// Called on the main window's thread, the only thread that takes claims; so a claim
// seen free here cannot be taken by anyone else before this launch takes it.
LaunchResult ProcedureManager::State::Launch(const LaunchTraits& traits, std::string baseUrl) {
    const int key = traits.key;
    if (!Get(key)) {
        VQ_LOG("procedure %d is not available", key);
        return LaunchResult::Unavailable;
    }
    // A launch made while the running procedure's worker waits for this thread to
    // handle its notification hands the player over to the next procedure: it is
    // queued and starts once that worker has finished, never alongside it.
    auto decide = [&](bool& handOver) {
        std::lock_guard<std::mutex> guard(lock);
        handOver = false;
        if (claim == 0) return true;
        const std::thread::id sender = CurrentSender();
        if (!queued && !traits.runsAlone && sender != std::thread::id() && sender == claimThread) {
            handOver = true;
            return true;
        }
        VQ_LOG("launch of procedure %d refused: procedure %d is running", key, claimKey);
        return false;
    };
    bool handOver = false;
    if (!decide(handOver)) return LaunchResult::Busy;
    if (traits.runsAlone) {
        std::lock_guard<std::mutex> guard(lock);
        if (worker && worker->IsRunning()) return LaunchResult::Busy;
    }
    // Asked before anything starts: a refused repair must not close the game.
    if (traits.asksToCloseGame && !CheckGameProcess(mainWindow)) return LaunchResult::Declined;
    // The game question ran a nested loop; look again.
    if (!decide(handOver)) return LaunchResult::Busy;

    State::LaunchRequest launch{&traits, std::move(baseUrl), 0};
    {
        std::lock_guard<std::mutex> guard(lock);
        launch.claim = ++lastClaim;
        if (handOver) {
            queued = launch;
            WriteLog("procedure %d will start when procedure %d has finished", key, claimKey);
            return LaunchResult::Queued;
        }
        claim = launch.claim;
        claimKey = key;
        claimThread = std::thread::id();
    }
    return Start(launch) ? LaunchResult::Started : LaunchResult::Unavailable;
}

// Starts the worker of a launch that holds the claim (on the main window's thread,
// or on the worker that handed the claim on).
bool ProcedureManager::State::Start(const State::LaunchRequest& launch) {
    cancelEvent->Reset();
    const LaunchTraits& traits = *launch.traits;
    if (traits.appliesBaseUrl) Get(traits.key)->SetUrl(launch.baseUrl);
    std::shared_ptr<State> keep = shared_from_this();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (closing) {
            if (claim == launch.claim) claim = 0;
            return false;
        }
        // RunWorker turns a failing procedure into its failure notification itself;
        // the guard is the last net for what escapes that.
        worker =
            StartGuardedThread("procedure worker", [keep, launch] { keep->RunWorker(*launch.traits, launch.claim); });
        if (!worker) {
            if (claim == launch.claim) claim = 0;
            VQ_LOG("CreateThread Error");
            return false;
        }
    }
    if (traits.launchedNotification) Send(traits.launchedNotification);
    return true;
}

// Gives the claim back, or on to the queued launch, which is returned to be started.
std::optional<ProcedureManager::State::LaunchRequest> ProcedureManager::State::Release(std::uint64_t claimId) {
    std::lock_guard<std::mutex> guard(lock);
    if (claim != claimId) return std::nullopt;
    std::optional<State::LaunchRequest> next;
    next.swap(queued);
    if (next && !closing) {
        claim = next->claim;
        claimKey = next->traits->key;
        claimThread = std::thread::id();
        return next;
    }
    claim = 0;
    return std::nullopt;
}

void ProcedureManager::State::RunWorker(const LaunchTraits& traits, std::uint64_t claimId) {
    const int key = traits.key;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (claim == claimId) claimThread = std::this_thread::get_id();
    }
    int code = -1;
    bool debugSkip = false;
    try {
        SweepKeptDownloads(DOWNLOAD_TEMP_FOLDER, kKeptDownloadMaxAgeSeconds);
        ProcedureBase* procedure = Get(key);
        FetchAhead::SweepLeftovers();
        Send(traits.startNotification);
        if (traits.selfUpdate) debugSkip = ReadConfigInt("debug", "debug", 0, configPath) == 1;
        if (debugSkip) {
            code = PRO_REPAIR_NO_NEED;
        } else {
            SweepWriterLeftovers();
            if (procedure) code = procedure->Execute();
            if (traits.selfUpdate && procedure && (code == PRO_REPAIR_NO_NEED || code == PRO_REPAIR_SUCCESS))
                procedure->MirrorClientFolder();
        }
    } catch (const std::exception& e) {
        VQ_LOG("procedure %d worker error: %s", key, e.what());
        code = FailureCodeAfterException(traits.kind);
    } catch (...) {
        VQ_LOG("procedure %d worker error", key);
        code = FailureCodeAfterException(traits.kind);
    }
    // The claim goes before the final notification, so that the window may launch
    // the next procedure from it; a launch queued during the run takes it over.
    std::optional<State::LaunchRequest> next = Release(claimId);
    try {
        if (UINT msg = OutcomeNotification(traits.kind, code)) Send(msg);
        if (debugSkip) WriteLog("debug");
    } catch (...) {
        VQ_LOG("procedure %d worker error", key);
    }
    if (next) {
        try {
            Start(*next);
        } catch (...) {
            VQ_LOG("procedure %d could not start", next->traits->key);
            Release(next->claim);
        }
    }
}

ProcedureManager::ProcedureManager() : ProcedureManager(DownloadSettings{}) {}

ProcedureManager::ProcedureManager(const DownloadSettings& settings)
    : ProcedureManager(std::make_unique<DownloadService>(settings)) {}

ProcedureManager::ProcedureManager(std::unique_ptr<IDownloader> downloader) : m_state(std::make_shared<State>()) {
    m_state->downloader = std::move(downloader);
    m_state->cancelEvent = std::make_unique<Event>(true, false);
    for (int key = PROCEDURE_KEY_SELF_PATCH; key <= PROCEDURE_KEY_GAME_INSTALL; ++key) {
        if (auto procedure = CreateRegisteredProcedure(key)) {
            procedure->AttachManager(this);
            m_state->registry[key] = std::move(procedure);
        }
    }
}

ProcedureManager::~ProcedureManager() {
    State& s = *m_state;
    // A worker that still runs is asked to finish: no more downloads, the transfer
    // under way ends, no queued launch starts, and the procedure sees the cancel
    // event at its next check.
    std::shared_ptr<ThreadHandle> worker;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.closing = true;
        s.downloader->RefuseDownloads();
        s.queued.reset();
        worker = s.worker;
    }
    s.cancelEvent->Set();
    s.downloader->Close();
    if (worker && worker->IsRunning() && !worker->Wait(kWorkerExitWaitMs))
        VQ_LOG("procedure worker still running at exit");
    for (auto& entry : s.registry) entry.second->AttachManager(nullptr);
}

void ProcedureManager::Init(WindowHandle mainWindow) {
    State& s = *m_state;
    s.mainWindow = mainWindow;
    s.cancelEvent->Reset();
    for (auto& entry : s.registry) entry.second->Init(mainWindow, s.configPath, s.cancelEvent.get());
    s.downloader->Init(mainWindow, s.configPath);
}

LaunchResult ProcedureManager::TryLaunchSelfPatch() {
    return m_state->Launch(kSelfPatchLaunch, std::string());
}

LaunchResult ProcedureManager::TryLaunchGamePatch(std::string baseUrl) {
    return m_state->Launch(kGamePatchLaunch, std::move(baseUrl));
}

LaunchResult ProcedureManager::TryLaunchGameInstall(std::string baseUrl) {
    return m_state->Launch(kGameInstallLaunch, std::move(baseUrl));
}

LaunchResult ProcedureManager::TryLaunchGameRepair(std::string baseUrl) {
    return m_state->Launch(kGameRepairLaunch, std::move(baseUrl));
}

bool ProcedureManager::LaunchSelfPatch() {
    return LaunchAccepted(TryLaunchSelfPatch());
}

bool ProcedureManager::LaunchGamePatch(std::string baseUrl) {
    return LaunchAccepted(TryLaunchGamePatch(std::move(baseUrl)));
}

bool ProcedureManager::LaunchGameInstall(std::string baseUrl) {
    return LaunchAccepted(TryLaunchGameInstall(std::move(baseUrl)));
}

bool ProcedureManager::LaunchGameRepair(std::string baseUrl) {
    return LaunchAccepted(TryLaunchGameRepair(std::move(baseUrl)));
}

ProcedureBase* ProcedureManager::GetProcedure(int key) const {
    return m_state->Get(key);
}

WindowHandle ProcedureManager::GetMainWindow() const {
    return m_state->mainWindow;
}

Event* ProcedureManager::GetCancelEvent() const {
    return m_state->cancelEvent.get();
}

IDownloader* ProcedureManager::GetDownloader() const {
    return m_state->downloader.get();
}

bool ProcedureManager::IsExecuting() const {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->claim != 0;
}

bool ProcedureManager::IsWorkerRunning() const {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->worker && m_state->worker->IsRunning();
}

bool ProcedureManager::WaitForWorker(int milliseconds) const {
    // A worker may start the launch queued behind it before it ends: wait for that
    // one too, within the same time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        std::shared_ptr<ThreadHandle> worker;
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            worker = m_state->worker;
        }
        if (!worker) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!worker->Wait(static_cast<int>(std::max<std::int64_t>(0, left.count())))) return false;
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (m_state->worker == worker) return true;
    }
}

void ProcedureManager::RegisterProcedure(int key, std::unique_ptr<ProcedureBase> procedure) {
    if (procedure) procedure->AttachManager(this);
    if (procedure)
        m_state->registry[key] = std::move(procedure);
    else
        m_state->registry.erase(key);
}

void ProcedureManager::SetConfigPath(const std::string& path) {
    m_state->configPath = path;
}
