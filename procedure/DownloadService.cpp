#include "procedure/DownloadService.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "download/CAutoDownload_Curl.h"
#include "download/CAutoDownload_Ferret.h"
#include "download/CurlGlobal.h"
#include "download/FormatByteSize.h"
#include "download/ReceiveBudget.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "procedure/Notifications.h"
#include "procedure/ServerConfig.h"
#include "util/FileUtil.h"
#include "util/Log.h"

namespace {

constexpr int kDownloadAttempts = 6;
// The attempts the libcurl engine carries; the worker-pool engine carries the rest.
constexpr int kCurlAttempts = 3;
constexpr std::int64_t kMinVolumeBytes = 2147483648LL;

// Downloads ahead when launcher.ini does not say; and the most it may ask for.
constexpr int kDefaultAheadLanes = 4;
constexpr int kMaxAheadLanes = 16;

// The command window passes the speed on at most this often.
constexpr std::uint32_t kSpeedIntervalMs = 1000;

} // namespace

// The two engines whose attempts make one download.
struct AttemptEngines {
    CAutoDownload_Curl* curl = nullptr;
    CAutoDownload_Ferret* pool = nullptr;
};

namespace {
void StopLane(const AttemptEngines& lane) {
    lane.curl->Stop();
    if (lane.pool) lane.pool->Stop();
}
} // namespace

struct DownloadService::Impl {
    explicit Impl(DownloadSettings s) : settings(std::move(s)) {}

    // Destroyed in this order, as they always were; libcurl goes last.
    ~Impl() {
        aheadEngines.clear();
        aheadPool.clear();
        aheadCurl.clear();
        for (auto& engine : poolEngines) engine.reset();
        curl.reset();
        if (curlGlobal) CurlGlobalCleanup();
    }

    const DownloadSettings settings;
    WindowHandle mainWindow = nullptr;
    std::unique_ptr<CAutoDownload_Curl> curl;
    // One pair of engines per lane of the downloads ahead, made by Init; fixed from
    // then on.
    std::vector<AttemptEngines> aheadEngines;
    std::vector<std::unique_ptr<CAutoDownload_Curl>> aheadCurl;
    std::vector<std::unique_ptr<CAutoDownload_Ferret>> aheadPool;
    // The worker-pool engines: 0 carries the fourth to sixth attempts of the main
    // downloads; 1 is made beside it, ready for an owner that drives it.
    std::unique_ptr<CAutoDownload_Ferret> poolEngines[2];
    bool curlGlobal = false;
    std::unique_ptr<Window> commandWindow;
    // The engine of the main download's attempt under way, whose progress the command
    // window passes on.
    std::atomic<CAutoDownload*> carrying{nullptr};
    // When the command window last took the engine's speed; shared by all downloads.
    std::atomic<std::uint32_t> lastSpeedTime{0};
    // The player's bandwidth cap (from the configuration's "download" section at
    // Init): one budget that every engine's transfers draw from together.
    std::shared_ptr<ReceiveBudget> receiveBudget = std::make_shared<ReceiveBudget>();
    std::atomic<bool> closing{false};
    // launcher.ini [download] cacheBust=all: every attempt carries the random suffix.
    std::atomic<bool> cacheBustAll{false};

    std::int64_t VolumeTotalBytes(const std::string& path) const {
        return settings.volumeSize ? settings.volumeSize(path) : GetVolumeTotalBytes(path);
    }

    // False when the volume holding path is known to be under the launcher's minimum.
    bool VolumeLargeEnough(const std::string& path) const {
        const std::int64_t volumeBytes = VolumeTotalBytes(path);
        return volumeBytes < 0 || volumeBytes >= kMinVolumeBytes;
    }

    LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
        if (!mainWindow) return 0;
        return SendWindowMessage(mainWindow, msg, wParam, lParam);
    }

    LRESULT OnCommand(UINT msg, WPARAM, LPARAM) {
        if (msg == WM_DOWNLOAD_STATUS) return 1;
        if (msg != WM_DOWNLOAD_PROGRESS) return 0;
        // Progress comes from the engine that carries every download, whatever
        // engine the message names.
        std::int64_t total = 0, downloaded = 0;
        CAutoDownload* engine = carrying.load();
        if (engine && engine->GetProgress(total, downloaded)) {
            Send(NM_DOWNLOAD_PROGRESS, static_cast<WPARAM>(static_cast<std::uint32_t>(downloaded)),
                 static_cast<LPARAM>(static_cast<std::uint32_t>(total)));
            std::uint32_t now = GetTickCount32();
            if (now - lastSpeedTime.load() > kSpeedIntervalMs) {
                int speed = TotalSpeed();
                if (mainWindow) {
                    std::string text = FormatByteSize(static_cast<std::int64_t>(speed));
                    Send(NM_DOWNLOAD_SPEED, static_cast<WPARAM>(speed), reinterpret_cast<LPARAM>(text.c_str()));
                }
                lastSpeedTime = now;
            }
        }
        return 1;
    }

    // The speed of the main engine plus that of the engines ahead whose transfer runs.
    int TotalSpeed() const {
        CAutoDownload* main = carrying.load();
        std::int64_t sum = main ? main->GetSpeed() : 0;
        for (const auto& lane : aheadEngines)
            for (CAutoDownload* engine :
                 {static_cast<CAutoDownload*>(lane.curl), static_cast<CAutoDownload*>(lane.pool)})
                if (engine && AdPhase(engine->GetStatus()) == DownloadPhase::Running) sum += engine->GetSpeed();
        return static_cast<int>(std::min<std::int64_t>(sum, INT_MAX));
    }

    // The engines share the cap: each may go as slow as its share of it without
    // counting as stalled.
    void ApplyLimits(const AttemptEngines& engines, std::int64_t maxBytes) const {
        long lowSpeedLimit = settings.lowSpeedLimit;
        const std::int64_t cap = receiveBudget->GetRate();
        const auto count = static_cast<std::int64_t>(aheadEngines.size() + 1);
        if (cap > 0) lowSpeedLimit = static_cast<long>(std::clamp<std::int64_t>(cap / count, 1, lowSpeedLimit));
        if (engines.curl) {
            engines.curl->SetMaxFileSize(maxBytes);
            engines.curl->SetLowSpeedLimit(lowSpeedLimit);
            engines.curl->SetLowSpeedTime(settings.lowSpeedTime);
        }
        if (engines.pool) {
            engines.pool->SetMaxFileSize(maxBytes);
            engines.pool->SetLowSpeed(lowSpeedLimit, static_cast<int>(settings.lowSpeedTime));
        }
    }

    // The attempts of one download: the URL preparation, up to six tries, and their
    // log lines. The first three go through the libcurl engine, the fourth to sixth
    // through the worker-pool engine (its own HTTP client: the system's on Windows),
    // and each start line names the engine that carries it. window: where the engine
    // sends its progress (null: none); main: the main download, whose engine under
    // way the command window follows; stop (may be null): set, no further try
    // starts; cache: which tries carry the random suffix (AttemptSuffix).
    bool RunAttempts(const AttemptEngines& engines, WindowHandle window, bool main, const std::atomic<bool>* stop,
                     const std::string& url, const std::string& localPath, int type, std::int64_t maxBytes,
                     CacheUse cache);

    // The configuration's "download" section: the cap, the cache rule; the lanes.
    int ReadConfig(const std::string& configPath);
    void MakeAheadEngines(int lanes);
    // A worker-pool engine sharing the cap, quiet about its status; null (and a log
    // line) when its pool cannot be made.
    std::unique_ptr<CAutoDownload_Ferret> MakePoolEngine() const;
};

std::unique_ptr<CAutoDownload_Ferret> DownloadService::Impl::MakePoolEngine() const {
    try {
        auto engine = std::make_unique<CAutoDownload_Ferret>();
        engine->SetStatusNotifications(false);
        engine->SetReceiveBudget(receiveBudget);
        return engine;
    } catch (const std::exception& e) {
        VQ_LOG("download pool engine error: %s", e.what());
        return nullptr;
    }
}

bool DownloadService::Impl::RunAttempts(const AttemptEngines& engines, WindowHandle window, bool main,
                                        const std::atomic<bool>* stop, const std::string& url,
                                        const std::string& localPath, int type, std::int64_t maxBytes, CacheUse cache) {
    DownloadUrls urls;
    const std::string& plainUrl = urls.plain;
    const std::string& requestUrl = urls.request;
    ApplyLimits(engines, maxBytes);
    CAutoDownload* last = nullptr;

    for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
        if (closing || (stop && *stop)) break;
        const bool pool = attempt > kCurlAttempts;
        CAutoDownload* engine = pool ? static_cast<CAutoDownload*>(engines.pool) : engines.curl;
        urls = PrepareDownloadUrls(url, AttemptSuffix(cache, attempt, cacheBustAll));
        WriteLog("start file download: %s %s <-- %s ", pool ? "Ferret" : "Curl", localPath.c_str(), plainUrl.c_str());
        if (engine == nullptr) continue;
        last = engine;
        if (main) carrying = engine;
        if (engine->Prepare(requestUrl, localPath, window, type)) {
            if (closing || (stop && *stop)) {
                engine->Reset();
                break;
            }
            engine->Run();
            engine->Wait(true);
            std::uint32_t status = engine->GetStatus();
            if (AdPhase(status) == DownloadPhase::Done) {
                WriteLog("start file download success : %d %s <-- %s ", type, localPath.c_str(), plainUrl.c_str());
                engine->Reset();
                // What the libcurl engine kept of a cut transfer is of no more use.
                if (pool && engines.curl) engines.curl->DiscardKeptFile(localPath);
                return true;
            }
            engine->Reset();
        }
    }
    // The response code is the libcurl engine's (the worker-pool engine keeps none),
    // the state that of the engine of the last attempt.
    WriteLog("start file download fail: %d %s <-- %s ResponseCode =%d, State = %d", type, localPath.c_str(),
             requestUrl.c_str(), engines.curl ? static_cast<int>(engines.curl->GetResponseCode()) : 0,
             last ? static_cast<int>(last->GetStatus()) : 0);
    return false;
}

int DownloadService::Impl::ReadConfig(const std::string& configPath) {
    const int maxKBps = ReadConfigInt("download", "maxKBps", 0, configPath);
    receiveBudget->SetRate(maxKBps > 0 ? static_cast<std::int64_t>(maxKBps) * 1024 : 0);
    if (maxKBps > 0) WriteLog("download speed limit: %d KiB/s", maxKBps);
    const int lanes =
        std::clamp(ReadConfigInt("download", "parallel", kDefaultAheadLanes, configPath), 0, kMaxAheadLanes);
    if (lanes != kDefaultAheadLanes) WriteLog("downloads ahead: %d", lanes);
    cacheBustAll = ReadConfigString("download", "cacheBust", "", configPath) == "all";
    if (cacheBustAll) WriteLog("%s", "every download bypasses caches");
    return lanes;
}

void DownloadService::Impl::MakeAheadEngines(int lanes) {
    // The engines are made once: a worker of an earlier Init may still use them.
    if (!curl || !aheadEngines.empty()) return;
    for (int lane = 0; lane < lanes; ++lane) {
        auto engine = std::make_unique<CAutoDownload_Curl>();
        engine->SetStatusNotifications(false);
        engine->SetTempPrefix(CAutoDownload_Curl::LaneTempPrefix(lane));
        engine->SetReceiveBudget(receiveBudget);
        std::unique_ptr<CAutoDownload_Ferret> pool = MakePoolEngine();
        if (pool) pool->SetTempPrefix(CAutoDownload_Curl::LaneTempPrefix(lane));
        aheadEngines.push_back({engine.get(), pool.get()});
        aheadCurl.push_back(std::move(engine));
        aheadPool.push_back(std::move(pool));
    }
}

DownloadService::DownloadService(DownloadSettings settings) : m_impl(std::make_unique<Impl>(std::move(settings))) {
    Impl& s = *m_impl;
    // Only this engine carries downloads; an engine whose libcurl set-up failed is
    // not created, and every download then fails its attempts.
    if (!CurlGlobalInit()) {
        VQ_LOG("curl_global_init Error");
        return;
    }
    s.curlGlobal = true;
    s.curl = std::make_unique<CAutoDownload_Curl>();
    // The command window answers status messages without acting on them.
    s.curl->SetStatusNotifications(false);
    s.curl->SetReceiveBudget(s.receiveBudget);
    // An engine whose pool cannot be made is left null: its attempts then fail.
    for (auto& engine : s.poolEngines) engine = s.MakePoolEngine();
}

DownloadService::~DownloadService() = default;

void DownloadService::Init(WindowHandle mainWindow, const std::string& configPath) {
    Impl& s = *m_impl;
    s.mainWindow = mainWindow;
    s.MakeAheadEngines(s.ReadConfig(configPath));
    if (!mainWindow) return;
    Impl* impl = m_impl.get();
    s.commandWindow =
        std::make_unique<Window>(mainWindow->Loop(), [impl](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
            try {
                return impl->OnCommand(msg, wParam, lParam);
            } catch (...) {
                return 0;
            }
        });
    s.commandWindow->SetUserData(reinterpret_cast<std::intptr_t>(impl));
}

void DownloadService::RefuseDownloads() {
    m_impl->closing = true;
}

void DownloadService::Close() {
    Impl& s = *m_impl;
    if (s.curl) s.curl->Stop();
    if (s.poolEngines[0]) s.poolEngines[0]->Stop();
    for (const auto& lane : s.aheadEngines) StopLane(lane);
    s.commandWindow.reset();
}

bool DownloadService::DownloadFile(const std::string& url, const std::string& localPath, int type,
                                   std::int64_t maxBytes, CacheUse cache) {
    Impl& s = *m_impl;
    if (url.empty()) return false;
    CreateFileDir(DOWNLOAD_TEMP_FOLDER, false);
    if (!s.VolumeLargeEnough(localPath)) {
        ShowMessageBox(L"硬碟容量不足", L"提示", s.mainWindow);
        return false;
    }
    return s.RunAttempts({s.curl.get(), s.poolEngines[0].get()}, s.commandWindow.get(), true, nullptr, url, localPath,
                         type, maxBytes, cache);
}

int DownloadService::GetAheadLanes() {
    return static_cast<int>(m_impl->aheadEngines.size());
}

bool DownloadService::DownloadAhead(int lane, const std::string& url, const std::string& localPath, int type,
                                    std::int64_t maxBytes, CacheUse cache, const std::atomic<bool>& stop) {
    Impl& s = *m_impl;
    if (lane < 0 || lane >= static_cast<int>(s.aheadEngines.size()) || url.empty()) return false;
    CreateFileDir(DOWNLOAD_TEMP_FOLDER, false);
    if (!s.VolumeLargeEnough(localPath)) return false;
    const AttemptEngines& engines = s.aheadEngines[static_cast<std::size_t>(lane)];
    if (s.RunAttempts(engines, nullptr, false, &stop, url, localPath, type, maxBytes, cache)) return true;
    // A lane's cut file is continued by the lane's own attempts only: the loop fetches
    // a file a lane gave up on itself, so nothing is kept for later.
    engines.curl->DiscardKeptFile(localPath);
    return false;
}

void DownloadService::StopAhead(int lane) {
    if (lane >= 0 && lane < static_cast<int>(m_impl->aheadEngines.size()))
        StopLane(m_impl->aheadEngines[static_cast<std::size_t>(lane)]);
}

CAutoDownload* DownloadService::GetDownloadEngine() const {
    return m_impl->curl.get();
}

CAutoDownload* DownloadService::GetPoolEngine(int index) const {
    return index >= 0 && index < 2 ? m_impl->poolEngines[index].get() : nullptr;
}

WindowHandle DownloadService::GetCommandWindow() const {
    return m_impl->commandWindow.get();
}
