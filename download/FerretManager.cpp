#include <cstdio>
#include <thread>

#include "download/CAutoDownload_Curl.h"
#include "download/DebugTrace.h"
#include "download/Ferret.h"
#include "platform/FileSystem.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "util/FileUtil.h"
#include "util/Log.h"

namespace FERRET {

namespace {

// Takes the lock while serving the sends to this thread's windows: a request's event
// handled under the lock may be sending to a window of this very thread.
void LockServingMessages(std::mutex& lock) {
    if (!ThreadOwnsMessageLoop()) {
        lock.lock();
        return;
    }
    while (!lock.try_lock()) {
        if (ProcessThreadMessages() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string Format(const char* format, const std::string& text) {
    char buffer[2400];
    std::snprintf(buffer, sizeof buffer, format, text.c_str());
    return buffer;
}

} // namespace

DownloadPhase CDownManager::PhaseOf(int state) {
    switch (state) {
    case DM_STARTED:
    case DM_RESOLVING:
    case 5: return DownloadPhase::Running;
    case DM_DONE: return DownloadPhase::Done;
    case DM_WRITE_FAILED:
    case DM_FAILED:
    case DM_TOO_LARGE:
    case DM_SIZE_MISMATCH: return DownloadPhase::Failed;
    default: return DownloadPhase::NotStarted;
    }
}

CDownManager::CDownManager() : m_link(std::make_shared<ManagerLink>()) {
    m_link->manager = this;
}

CDownManager::~CDownManager() {
    // A request still at work is abandoned: it writes no more to its segment file,
    // and from the moment the link is cut it reaches this manager no more.
    if (m_segment.request) m_segment.request->Abandon();
    LockServingMessages(m_link->lock);
    m_link->manager = nullptr;
    m_link->lock.unlock();
    m_pool.Shutdown();
}

void CDownManager::SetState(int state) {
    m_nState = state;
    if (m_callback) m_callback(m_pOwner, 0, static_cast<std::int64_t>(PhaseOf(state)), state);
}

void CDownManager::Step(const std::string& text) {
    if (m_callback) m_callback(m_pOwner, 2, 0, reinterpret_cast<std::intptr_t>(text.c_str()));
}

bool CDownManager::Init(const std::string& url, const std::string& localPath, void* owner, Callback callback) {
    m_strUrl = url;
    m_strLocalPath = localPath;
    m_pOwner = owner;
    m_callback = std::move(callback);
    m_bBegun = false;
    if (url.empty() || localPath.empty()) {
        m_strMessage = "下载地址和本地文件地址不能为空";
        SetState(DM_BAD_REQUEST);
        return false;
    }
    ParsedUrl parsed;
    if (!ParseDownloadUrl(url, parsed)) {
        m_strMessage = Format("非法的下载地址: %s", url);
        SetState(DM_BAD_REQUEST);
        return false;
    }
    SetState(DM_READY);
    m_strTempPath = m_strTempPrefix.empty() ? CAutoDownload_Curl::TempPathFor(localPath)
                                            : CAutoDownload_Curl::TempPathFor(localPath, m_strTempPrefix);
    LimitConnectionsPerServer();
    m_pool.StartThreads();
    return true;
}

bool CDownManager::Begin() {
    if (m_bBegun.exchange(true)) return false;
    auto request = std::make_shared<CFerret>();
    m_nTaken = 0;
    m_nOutcome = DM_FAILED;
    m_bAborted = false;
    m_nWindowTick = GetTickCount32();
    m_nWindowBytes = 0;
    m_segment = Segment{};
    m_segment.path = GetSegmentPath();
    m_segment.request = request;
    request->SetMaxBytes(m_nMaxBytes);
    request->Init(m_strUrl, m_segment.path, m_link);
    if (m_callback) m_callback(m_pOwner, 1, 0, reinterpret_cast<std::intptr_t>(request.get()));
    const bool queued = m_pool.QueueRequest(request);
    SetState(DM_STARTED);
    if (!queued) {
        // No worker could be created: nothing would ever run the request, and a wait
        // for it would never end.
        DebugTrace(0, 1, "QueueRequest refused: no worker");
        std::lock_guard<std::mutex> guard(m_link->lock);
        Failure();
        Step("下载失败");
    }
    return true;
}

void CDownManager::Abort() {
    if (m_nSegments > 0 || m_segment.request) {
        if (m_segment.request) m_segment.request->SetAbort();
        if (!m_bAborted.exchange(true)) m_nAbortTick = GetTickCount32();
    }
}

bool CDownManager::WaitDone(bool block) {
    if (!block) return m_done.Wait(0);
    const bool servesMessages = ThreadOwnsMessageLoop();
    for (;;) {
        if (m_done.Wait(servesMessages ? 1 : 50)) return true;
        // The sends of the worker to this thread's windows are served while waiting.
        if (servesMessages) ProcessThreadMessages();
        if (m_bAborted && GetTickCount32() - m_nAbortTick.load() >= kStopGraceMs) {
            EndStopped();
            return true;
        }
    }
}

// A transport that a stop does not wake (a read of the system's HTTP client waiting on
// a silent server) must not hold the wait: the request is abandoned (it writes no
// more), and the download ends as stopped without it.
void CDownManager::EndStopped() {
    if (m_segment.request) m_segment.request->Abandon();
    LockServingMessages(m_link->lock);
    if (GetPhase() < DownloadPhase::Done) {
        DebugTrace(0, 1, "%s", "stopped request abandoned");
        Failure();
        Step("下载失败");
    }
    m_link->lock.unlock();
}

int CDownManager::OnRequestEvent(CFerret& request) {
    // An abandoned request's late events change nothing.
    if (GetPhase() >= DownloadPhase::Done) return 0;
    switch (request.GetPhase()) {
    case 0:
        if (request.GetEvent() == CFerret::DS_ACCEPTED) Step("初始化成功");
        break;
    case 1:
        switch (request.GetEvent()) {
        case CFerret::DS_RESOLVING:
            SetState(DM_RESOLVING);
            Step(Format("查找服务器: %s...", request.GetHost()));
            break;
        case CFerret::DS_CONNECTING: Step(Format("连接服务器: %s...", request.GetHost())); break;
        case CFerret::DS_CONNECTED: Step("连接服务器成功!"); break;
        case CFerret::DS_REDIRECTED: Step("文件重新定位"); break;
        case CFerret::DS_RESPONSE:
            if (request.IsLengthKnown() && request.GetContentLength() > m_nMaxBytes) {
                // Refused before a byte of the body is written.
                m_nOutcome = DM_TOO_LARGE;
                request.SetAbort();
                break;
            }
            m_nFileSize = request.IsLengthKnown() ? request.GetContentLength() : 0;
            m_nSegments = 1;
            m_nStartTick = GetTickCount32();
            DebugTrace(0, 0, "BeginTickCount: %u", m_nStartTick);
            if (m_callback) m_callback(m_pOwner, 3, static_cast<std::uint32_t>(m_nFileSize.load()), m_nSegments);
            break;
        case CFerret::DS_RECEIVING: {
            if (!AccountReceived(request)) break;
            const std::int64_t received = request.GetReceived();
            if (received == 0) Step("开始下载文件");
            m_segment.currentBlock = m_segment.firstBlock + (received + kBlockBytes - 1) / kBlockBytes;
            // Whole blocks per data event, the event before the first read included,
            // never past the announced size.
            std::int64_t downloaded = m_nDownloaded + kBlockBytes;
            if (downloaded > m_nFileSize) downloaded = m_nFileSize;
            m_nDownloaded = downloaded;
            const std::uint32_t elapsed = GetTickCount32() - m_nStartTick;
            m_nSpeed = elapsed == 0 ? 0 : static_cast<int>(static_cast<double>(downloaded) / (elapsed / 1000.0));
            if (m_callback) m_callback(m_pOwner, 4, 0, m_segment.firstBlock * kBlockBytes + received);
            break;
        }
        default: break;
        }
        break;
    case 2:
        DebugTrace(0, 1, "Ferret Over:%d", request.GetIndex());
        if (request.IsLengthKnown() && request.GetReceived() != request.GetContentLength()) {
            // The connection ended early (or the server sent more than it said):
            // what came is not the file.
            Failure(DM_SIZE_MISMATCH);
            Step("下载失败");
            break;
        }
        Completion();
        Step("下载结束");
        break;
    default:
        Failure(request.IsOverBound() ? DM_TOO_LARGE : m_nOutcome);
        Step("下载失败");
        break;
    }
    return 0;
}

// The segment file becomes the local file. A read-only local file is not replaced,
// and, as on the original platform, not deleted either. After a copy the segment
// file is deleted; after a rename it is gone already.
void CDownManager::Completion() {
    if (GetPhase() >= DownloadPhase::Done) return;
    DebugTrace(0, 1, "OnFerretWorkOver[%d] [%lld,%lld)", 0, static_cast<long long>(m_segment.firstBlock),
               static_cast<long long>(m_segment.endBlock));
    bool copied = false;
    if (!m_bAssembling) {
        m_bAssembling = 1;
        // A rename puts the segment in place without writing it again; across volumes
        // (or over a folder) it cannot, and the copy decides.
        copied = !IsReadOnly(m_strLocalPath) &&
                 (std::rename(m_segment.path.c_str(), ToNativePath(m_strLocalPath).c_str()) == 0 ||
                  CopyFileOver(m_segment.path, m_strLocalPath));
        m_bAssembling = 0;
    }
    if (copied) {
        m_nState = DM_DONE;
        DeleteFileEntry(m_segment.path);
    } else {
        m_nState = DM_WRITE_FAILED;
        if (!IsReadOnly(m_strLocalPath)) DeleteFileEntry(m_strLocalPath);
    }
    SetState(m_nState);
    m_done.Set();
}

bool CDownManager::AccountReceived(CFerret& request) {
    const std::int64_t received = request.GetReceived();
    // (The request itself keeps its body within the size bound.)
    if (request.IsLengthKnown() && received > request.GetContentLength()) {
        m_nOutcome = DM_SIZE_MISMATCH;
        request.SetAbort();
        return false;
    }
    if (m_nLowSpeedSeconds > 0) {
        const std::uint32_t now = GetTickCount32();
        if (received == 0 && m_nWindowBytes == 0) m_nWindowTick = now;
        if (now - m_nWindowTick >= static_cast<std::uint32_t>(m_nLowSpeedSeconds) * 1000u) {
            if (received - m_nWindowBytes < m_nLowSpeedLimit * m_nLowSpeedSeconds) {
                VQ_LOG("download slower than %lld bytes a second for %d s: %s",
                       static_cast<long long>(m_nLowSpeedLimit), m_nLowSpeedSeconds, m_strLocalPath.c_str());
                request.SetAbort();
                return false;
            }
            m_nWindowTick = now;
            m_nWindowBytes = received;
        }
    }
    if (m_budget && received > m_nTaken) {
        const std::int64_t piece = received - m_nTaken;
        m_nTaken = received;
        // A stop reaches the request's flag; the wait ends with it.
        if (!m_budget->Take(piece, [&request] { return request.ShouldAbort(); })) return false;
    }
    return true;
}

void CDownManager::Failure(int state) {
    if (state == DM_TOO_LARGE)
        VQ_LOG("download larger than %lld bytes: %s", static_cast<long long>(m_nMaxBytes), m_strLocalPath.c_str());
    DebugTrace(0, 1, "OnFerretWorkFailed[%d] [%lld,%lld)", 0, static_cast<long long>(m_segment.firstBlock),
               static_cast<long long>(m_segment.endBlock));
    // The local file stays as it was (as the libcurl engine leaves it); what the
    // request wrote (closed by now, or abandoned) is of no use.
    if (!m_segment.path.empty()) DeleteFileEntry(m_segment.path);
    SetState(state);
    m_done.Set();
}

} // namespace FERRET
