#include "procedure/ProcedureManager.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "download/CAutoDownload_Curl.h"
#include "download/CurlGlobal.h"
#include "download/FormatByteSize.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "procedure/Notifications.h"
#include "procedure/ProcedureBase.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureRegistry.h"
#include "procedure/ServerConfig.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/StringUtil.h"

namespace {

constexpr int kDownloadAttempts = 6;
constexpr std::int64_t kMinVolumeBytes = 2147483648LL;
const char* const kGameExecutable = "QUORVENTIDE.exe";

// When the command window last took the engine's speed; shared by all downloads.
std::atomic<std::uint32_t> g_dwLastSpeedTime{0};

std::mutex& VolumeSizeLock()
{
    static std::mutex lock;
    return lock;
}

ProcedureManager::VolumeSizeFunction& VolumeSizeOverride()
{
    static ProcedureManager::VolumeSizeFunction fn;
    return fn;
}

std::int64_t VolumeTotalBytes(const std::string& path)
{
    ProcedureManager::VolumeSizeFunction fn;
    {
        std::lock_guard<std::mutex> guard(VolumeSizeLock());
        fn = VolumeSizeOverride();
    }
    return fn ? fn(path) : GetVolumeTotalBytes(path);
}

enum class WorkerKind { SelfPatch, GamePatch, GameRepair, GameInstall };

// The final notification for an outcome code; 0 for codes that send nothing.
UINT OutcomeNotification(WorkerKind kind, int code)
{
    switch (kind) {
    case WorkerKind::SelfPatch:
        if (code >= PRO_REPAIR_DOWN_VERSION_ERROR && code <= PRO_REPAIR_REPLACE_GAMEINFO_ERROR)
            return NM_SELF_PATCH_FAILED + static_cast<UINT>(code - PRO_REPAIR_DOWN_VERSION_ERROR);
        if (code == PRO_REPAIR_NO_NEED)
            return NM_SELF_PATCH_NONEED;
        if (code == PRO_REPAIR_SUCCESS)
            return NM_LAUNCHER_SELF_PATCH_DONE;
        return 0;
    case WorkerKind::GamePatch:
        if (code >= PRO_GAME_PATCH_GAMEINFO_ERROR && code <= PRO_GAME_PATCH_UPDATE_ERROR)
            return NM_GAME_PATCH_FAILED + static_cast<UINT>(code - PRO_GAME_PATCH_GAMEINFO_ERROR);
        if (code == PRO_GAME_PATCH_NO_NEED)
            return NM_GAME_PATCH_NONEED;
        if (code == PRO_GAME_PATCH_SUCCESS)
            return NM_GAME_PATCH_DONE;
        return 0;
    case WorkerKind::GameRepair:
        if (code >= PRO_REPAIR_DOWN_VERSION_ERROR && code <= PRO_REPAIR_REPLACE_GAMEINFO_ERROR)
            return NM_REPAIR_FAILED + static_cast<UINT>(code - PRO_REPAIR_DOWN_VERSION_ERROR);
        if (code == PRO_REPAIR_NO_NEED)
            return NM_REPAIR_NONEED;
        if (code == PRO_REPAIR_SUCCESS)
            return NM_REPAIR_DONE;
        return 0;
    case WorkerKind::GameInstall:
        if (code == PRO_INSTALL_CANCEL)
            return NM_INSTALL_CANCELLED;
        if (code == PRO_INSTALL_SUCCESS)
            return NM_INSTALL_SUCCEEDED;
        if (code >= PRO_INSTALL_DOWN_VERSION_ERROR && code <= PRO_INSTALL_INFO_ERROR)
            return NM_INSTALL_FAILED + static_cast<UINT>(code - PRO_INSTALL_DOWN_VERSION_ERROR);
        if (code == PRO_INSTALL_DOWNLOAD_ERROR)
            return NM_INSTALL_FAILED_DOWN_PAGE;
        if (code == PRO_INSTALL_UNZIP_ERROR)
            return NM_INSTALL_FAILED + 6;
        return 0;
    }
    return 0;
}

} // namespace

// Everything a worker uses lives here, shared with the worker, so that a worker
// still running when the manager goes away never touches freed memory.
struct ProcedureManager::State {
    HWND mainWindow = nullptr;
    std::shared_ptr<ThreadHandle> worker;
    std::unique_ptr<Event> cancelEvent;
    std::unique_ptr<CAutoDownload_Curl> curl;
    bool curlGlobal = false;
    std::unique_ptr<Window> commandWindow;
    std::atomic<int> engineWordFlag{1};
    std::map<int, std::unique_ptr<ProcedureBase>> registry;
    std::string configPath = LAUNCHER_CONFIG_PATH;
    // An Execute runs (set by the launch, cleared by the worker before its final
    // notification), and the key of the procedure that runs it.
    std::atomic<bool> executing{false};
    std::atomic<int> executingKey{0};
    std::atomic<bool> closing{false};

    ~State()
    {
        registry.clear();
        curl.reset();
        if (curlGlobal)
            CurlGlobalCleanup();
    }

    ProcedureBase* Get(int key) const
    {
        auto it = registry.find(key);
        return it == registry.end() ? nullptr : it->second.get();
    }

    LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        if (!mainWindow)
            return 0;
        return SendMessage(mainWindow, msg, wParam, lParam);
    }

    LRESULT OnCommand(UINT msg, WPARAM, LPARAM)
    {
        if (msg == WM_DOWNLOAD_STATUS)
            return 1;
        if (msg != WM_DOWNLOAD_PROGRESS)
            return 0;
        // Progress comes from the engine that carries every download, whatever
        // engine the message names.
        std::int64_t total = 0, downloaded = 0;
        if (curl && curl->GetProgress(total, downloaded)) {
            Send(NM_DOWNLOAD_PROGRESS, static_cast<WPARAM>(static_cast<std::uint32_t>(downloaded)),
                 static_cast<LPARAM>(static_cast<std::uint32_t>(total)));
            std::uint32_t now = GetTickCount();
            if (now - g_dwLastSpeedTime.load() > 1000) {
                int speed = curl->GetSpeed();
                if (mainWindow) {
                    std::string text = FormatByteSize(static_cast<std::int64_t>(speed));
                    Send(NM_DOWNLOAD_SPEED, static_cast<WPARAM>(speed), reinterpret_cast<LPARAM>(text.c_str()));
                }
                g_dwLastSpeedTime = now;
            }
        }
        return 1;
    }

    bool DownloadFile(const std::string& url, const std::string& localPath, int type);
    void RunWorker(WorkerKind kind, int key);
};

bool ProcedureManager::State::DownloadFile(const std::string& url, const std::string& localPath, int type)
{
    if (url.empty())
        return false;
    CreateFileDir(DOWNLOAD_TEMP_FOLDER, false);

    std::int64_t volumeBytes = VolumeTotalBytes(localPath);
    if (volumeBytes >= 0 && volumeBytes < kMinVolumeBytes) {
        ShowMessageBox(L"硬碟容量不足", L"提示", mainWindow);
        return false;
    }

    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "?rand=%lu", static_cast<unsigned long>(GetTickCount()));
    const std::string plainUrl = BackslashToSlash(url) + suffix;
    const std::string requestUrl = UrlEncodePath(plainUrl);

    for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
        if (closing)
            break;
        WriteLog("start file download: %s %s <-- %s ", engineWordFlag ? "Curl" : "Ferret", localPath.c_str(),
                 plainUrl.c_str());
        if (curl && curl->Prepare(requestUrl, localPath, commandWindow.get(), type)) {
            curl->Run();
            curl->Wait(true);
            std::uint32_t status = curl->GetStatus();
            if (AdPhase(status) == 2) {
                WriteLog("start file download success : %d %s <-- %s ", type, localPath.c_str(), plainUrl.c_str());
                curl->Reset();
                return true;
            }
            curl->Reset();
        }
        if (attempt == 3 || attempt == 6)
            engineWordFlag = engineWordFlag ? 0 : 1;
    }
    WriteLog("start file download fail: %d %s <-- %s ResponseCode =%d, State = %d", type, localPath.c_str(),
             requestUrl.c_str(), curl ? static_cast<int>(curl->GetResponseCode()) : 0,
             curl ? static_cast<int>(curl->GetStatus()) : 0);
    return false;
}

void ProcedureManager::State::RunWorker(WorkerKind kind, int key)
{
    bool cleared = false;
    try {
        ProcedureBase* procedure = Get(key);
        int code = -1;
        switch (kind) {
        case WorkerKind::SelfPatch:
            Send(NM_SELF_PATCH_START);
            if (ReadConfigInt("debug", "debug", 0, configPath) == 1) {
                executing = false;
                cleared = true;
                Send(NM_SELF_PATCH_NONEED);
                WriteLog("debug");
                return;
            }
            break;
        case WorkerKind::GamePatch: Send(NM_GAME_PATCH_START); break;
        case WorkerKind::GameRepair: Send(NM_REPAIR_START); break;
        case WorkerKind::GameInstall: Send(NM_INSTALL_START); break;
        }
        if (procedure)
            code = procedure->Execute();
        if (kind == WorkerKind::SelfPatch && procedure &&
            (code == PRO_REPAIR_NO_NEED || code == PRO_REPAIR_SUCCESS))
            procedure->MirrorClientFolder();
        // The next procedure may be launched from the final notification.
        executing = false;
        cleared = true;
        if (UINT msg = OutcomeNotification(kind, code))
            Send(msg);
    } catch (const std::exception& e) {
        WriteLog("FILE=%s,LINE=%d ,procedure %d worker error: %s", __FILE__, __LINE__, key, e.what());
    } catch (...) {
        WriteLog("FILE=%s,LINE=%d ,procedure %d worker error", __FILE__, __LINE__, key);
    }
    if (!cleared)
        executing = false;
}

ProcedureManager::ProcedureManager() : m_state(std::make_shared<State>())
{
    m_state->cancelEvent = std::make_unique<Event>(true, false);
    for (int key = PROCEDURE_KEY_SELF_PATCH; key <= PROCEDURE_KEY_GAME_INSTALL; ++key) {
        if (auto procedure = CreateRegisteredProcedure(key)) {
            procedure->AttachManager(this);
            m_state->registry[key] = std::move(procedure);
        }
    }
    // Only this engine carries downloads; an engine whose libcurl set-up failed is
    // not created, and every download then fails its attempts.
    if (CurlGlobalInit()) {
        m_state->curlGlobal = true;
        m_state->curl = std::make_unique<CAutoDownload_Curl>();
        // The command window answers status messages without acting on them.
        m_state->curl->SetStatusNotifications(false);
    } else {
        WriteLog("FILE=%s,LINE=%d ,curl_global_init Error", __FILE__, __LINE__);
    }
}

ProcedureManager::~ProcedureManager()
{
    State& s = *m_state;
    // A worker that still runs is asked to finish: no more downloads, the transfer
    // under way ends, and the procedure sees the cancel event at its next check.
    s.closing = true;
    s.cancelEvent->Set();
    if (s.curl)
        s.curl->Stop();
    s.commandWindow.reset();
    if (s.worker && s.worker->IsRunning() && !s.worker->Wait(10000))
        WriteLog("FILE=%s,LINE=%d ,procedure worker still running at exit", __FILE__, __LINE__);
    for (auto& entry : s.registry)
        entry.second->AttachManager(nullptr);
}

void ProcedureManager::Init(HWND mainWindow)
{
    State& s = *m_state;
    s.mainWindow = mainWindow;
    s.cancelEvent->Reset();
    for (auto& entry : s.registry)
        entry.second->Init(mainWindow, s.configPath, s.cancelEvent.get());
    if (mainWindow) {
        State* state = m_state.get();
        s.commandWindow = std::make_unique<Window>(
            mainWindow->Loop(), [state](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
                try {
                    return state->OnCommand(msg, wParam, lParam);
                } catch (...) {
                    return 0;
                }
            });
        s.commandWindow->SetUserData(reinterpret_cast<std::intptr_t>(state));
    }
}

namespace {

bool StartWorker(const std::shared_ptr<ProcedureManager::State>& state, WorkerKind kind, int key);

} // namespace

bool ProcedureManager::LaunchSelfPatch()
{
    State& s = *m_state;
    if ((s.worker && s.worker->IsRunning()) || s.executing)
        return false;
    if (!s.Get(PROCEDURE_KEY_SELF_PATCH)) {
        WriteLog("FILE=%s,LINE=%d ,procedure %d is not available", __FILE__, __LINE__, PROCEDURE_KEY_SELF_PATCH);
        return false;
    }
    s.cancelEvent->Reset();
    s.worker.reset();
    return StartWorker(m_state, WorkerKind::SelfPatch, PROCEDURE_KEY_SELF_PATCH);
}

bool ProcedureManager::LaunchGamePatch(std::string baseUrl)
{
    State& s = *m_state;
    ProcedureBase* procedure = s.Get(PROCEDURE_KEY_GAME_PATCH);
    if (!procedure) {
        WriteLog("FILE=%s,LINE=%d ,procedure %d is not available", __FILE__, __LINE__, PROCEDURE_KEY_GAME_PATCH);
        return false;
    }
    // The install hands over to the patch from the patch engine's completion
    // notification, while its Execute only cleans up its own page folder.
    if (s.executing && s.executingKey != PROCEDURE_KEY_GAME_INSTALL) {
        WriteLog("FILE=%s,LINE=%d ,launch of procedure %d refused: procedure %d is running", __FILE__, __LINE__,
                 PROCEDURE_KEY_GAME_PATCH, s.executingKey.load());
        return false;
    }
    s.cancelEvent->Reset();
    s.worker.reset();
    procedure->SetUrl(std::move(baseUrl));
    return StartWorker(m_state, WorkerKind::GamePatch, PROCEDURE_KEY_GAME_PATCH);
}

bool ProcedureManager::LaunchGameInstall(std::string baseUrl)
{
    State& s = *m_state;
    ProcedureBase* procedure = s.Get(PROCEDURE_KEY_GAME_INSTALL);
    if (!procedure) {
        WriteLog("FILE=%s,LINE=%d ,procedure %d is not available", __FILE__, __LINE__, PROCEDURE_KEY_GAME_INSTALL);
        return false;
    }
    if (s.executing) {
        WriteLog("FILE=%s,LINE=%d ,launch of procedure %d refused: procedure %d is running", __FILE__, __LINE__,
                 PROCEDURE_KEY_GAME_INSTALL, s.executingKey.load());
        return false;
    }
    s.cancelEvent->Reset();
    s.worker.reset();
    procedure->SetUrl(std::move(baseUrl));
    return StartWorker(m_state, WorkerKind::GameInstall, PROCEDURE_KEY_GAME_INSTALL);
}

bool ProcedureManager::LaunchGameRepair(std::string baseUrl)
{
    State& s = *m_state;
    ProcedureBase* procedure = s.Get(PROCEDURE_KEY_GAME_REPAIR);
    if (!procedure) {
        WriteLog("FILE=%s,LINE=%d ,procedure %d is not available", __FILE__, __LINE__, PROCEDURE_KEY_GAME_REPAIR);
        return false;
    }
    // Checked before the game question: a refused repair must not close the game.
    if (s.executing) {
        WriteLog("FILE=%s,LINE=%d ,launch of procedure %d refused: procedure %d is running", __FILE__, __LINE__,
                 PROCEDURE_KEY_GAME_REPAIR, s.executingKey.load());
        return false;
    }
    if (!CheckGameProcess(s.mainWindow))
        return false;
    s.cancelEvent->Reset();
    s.worker.reset();
    procedure->SetUrl(std::move(baseUrl));
    if (!StartWorker(m_state, WorkerKind::GameRepair, PROCEDURE_KEY_GAME_REPAIR))
        return false;
    s.Send(NM_REPAIR_LAUNCHED);
    return true;
}

namespace {

bool StartWorker(const std::shared_ptr<ProcedureManager::State>& state, WorkerKind kind, int key)
{
    // Marked here, on the launching thread, so that a second launch right after
    // this one already sees it.
    state->executingKey = key;
    state->executing = true;
    std::shared_ptr<ProcedureManager::State> keep = state;
    state->worker = ThreadHandle::Start([keep, kind, key] { keep->RunWorker(kind, key); });
    if (!state->worker) {
        state->executing = false;
        WriteLog("FILE=%s,LINE=%d ,CreateThread Error", __FILE__, __LINE__);
        return false;
    }
    return true;
}

} // namespace

bool ProcedureManager::DownloadFile(const std::string& url, const std::string& localPath, int type)
{
    std::shared_ptr<State> state = m_state;
    return state->DownloadFile(url, localPath, type);
}

ProcedureBase* ProcedureManager::GetProcedure(int key) const
{
    return m_state->Get(key);
}

HWND ProcedureManager::GetMainWindow() const
{
    return m_state->mainWindow;
}

Event* ProcedureManager::GetCancelEvent() const
{
    return m_state->cancelEvent.get();
}

CAutoDownload* ProcedureManager::GetDownloadEngine() const
{
    return m_state->curl.get();
}

HWND ProcedureManager::GetCommandWindow() const
{
    return m_state->commandWindow.get();
}

bool ProcedureManager::IsExecuting() const
{
    return m_state->executing;
}

bool ProcedureManager::IsWorkerRunning() const
{
    return m_state->worker && m_state->worker->IsRunning();
}

bool ProcedureManager::WaitForWorker(int milliseconds) const
{
    std::shared_ptr<ThreadHandle> worker = m_state->worker;
    return !worker || worker->Wait(milliseconds);
}

void ProcedureManager::RegisterProcedure(int key, std::unique_ptr<ProcedureBase> procedure)
{
    if (procedure)
        procedure->AttachManager(this);
    if (procedure)
        m_state->registry[key] = std::move(procedure);
    else
        m_state->registry.erase(key);
}

void ProcedureManager::SetConfigPath(const std::string& path)
{
    m_state->configPath = path;
}

void ProcedureManager::SetVolumeSizeFunction(VolumeSizeFunction fn)
{
    std::lock_guard<std::mutex> guard(VolumeSizeLock());
    VolumeSizeOverride() = std::move(fn);
}

bool CheckGameProcess(HWND parent)
{
    std::unique_ptr<ProcessHandle> game = FindProcessByName(kGameExecutable);
    if (!game)
        return true;
    if (ShowMessageBox(L"遊戲主程式正在運行\r\n是否關閉遊戲主程式?", L"提示", parent) != 1)
        return false;
    errno = 0;
    if (!game->Terminate()) {
        WriteLog("FILE=%s,LINE=%d ,TerminateProcess Error,  errorcode =%d  ", __FILE__, __LINE__, errno);
        return false;
    }
    return true;
}
