#include "download/CAutoDownload_Curl.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "download/CurlGlobal.h"
#include "download/CurlHandles.h"
#include "download/HttpResponse.h"
#include "download/NetSocket.h"
#include "download/ResumeRecord.h"
#include "download/TransferMeter.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Time.h"
#include "util/FileUtil.h"
#include "util/Log.h"

namespace {

// A redirect loop must end; libcurl's own limit is unbounded in this version.
constexpr long kMaxRedirects = 30;
// The temporary file's stream buffer: at least as large as libcurl's receive block
// on Linux, so that a block goes to the file in one write, and a file of up to this
// size in one. (A larger block, as on Windows, is written past the buffer.)
constexpr std::size_t kStreamBufferBytes = 128 * 1024;

size_t WriteCallback(char* data, size_t size, size_t count, void* userData) {
    try {
        return static_cast<CAutoDownload_Curl*>(userData)->OnWrite(data, size * count);
    } catch (...) {
        return 0; // a short write ends the transfer with an error
    }
}

int ProgressCallback(void* userData, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    try {
        return static_cast<CAutoDownload_Curl*>(userData)->OnProgress(dltotal, dlnow);
    } catch (...) {
        return 1; // abort rather than let an exception cross libcurl
    }
}

curl_socket_t OpenSocketCallback(void* userData, curlsocktype, curl_sockaddr* address) {
    return static_cast<CAutoDownload_Curl*>(userData)->OnOpenSocket(address->family, address->socktype,
                                                                    address->protocol);
}

int CloseSocketCallback(void* userData, curl_socket_t socket) {
    return static_cast<CAutoDownload_Curl*>(userData)->OnCloseSocket(socket);
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* userData) {
    try {
        return static_cast<CAutoDownload_Curl*>(userData)->OnHeader(data, size * count);
    } catch (...) {
        return 0;
    }
}

} // namespace

struct CAutoDownload_Curl::Impl {
    // What the body of a response does with the temporary file.
    enum class Body {
        Undecided, // no body byte and no decision yet
        Write,     // goes into the file (from byte 0, or after the bytes kept)
        Restart,   // the kept bytes cannot be continued: the transfer starts again
        Refuse,    // not the file (an error page): the transfer ends
    };

    std::string tempPath;
    std::string resumePath; // the temporary file's resume record
    std::string urlKey;     // the address without its query
    // The temporary file's stream buffer: a small file goes out in one write. It
    // outlives the stream (declared before it).
    std::unique_ptr<char[]> streamBuffer;
    UniqueFile stream;
    CurlEasyPtr handle;
    CurlHeaderList headers; // of the transfer under way
    // The sockets libcurl holds open (a kept connection's too): Stop shuts them down,
    // so that a transfer waiting for data ends at once, not at libcurl's next look
    // at the progress hook (up to a second later).
    std::mutex socketLock;
    std::vector<NetSocket> sockets;
    TransferMeter meter;
    long lowSpeedTime = 60;
    long lowSpeedLimit = 1024;
    std::int64_t maxFileSize = kNoSizeBound;   // for the downloads still to be prepared
    std::shared_ptr<ReceiveBudget> nextBudget; // for the downloads still to be prepared
    std::shared_ptr<ReceiveBudget> budget;     // of the download under way
    std::int64_t bound = kNoSizeBound;         // of the download under way
    std::int64_t received = 0;                 // bytes of the file, kept ones included
    bool tooLarge = false;
    std::string tempPrefix; // empty: the default
    std::function<void()> beforeRun;

    // Resuming: the bytes kept from an earlier attempt that the request asks the
    // rest of (length 0: the whole file), and the validator sent with it.
    KeptBytes kept;
    // Bytes of the file before this response's body: the kept length when
    // continuing, else 0.
    std::atomic<std::int64_t> base{0};
    // The whole file's length that a continuing 206 named (-1: the transfer is not a
    // continuation; the announced length is the file's).
    std::int64_t expectedSize = -1;
    Body body = Body::Undecided;
    bool fileEmpty = true; // the temporary file holds no byte (no truncation needed)

    // The response being received (the last one's, once the transfer ended).
    HttpResponse response;

    std::string TempPathOf(const std::string& localPath) const {
        return ::TempPathFor(localPath, tempPrefix.empty() ? DefaultTempPrefix() : tempPrefix);
    }
    // Whether what the temporary file holds may be continued by a later attempt:
    // it has a record and bytes, within the bound.
    bool Resumable() const {
        const std::int64_t size = GetFileLength64(tempPath);
        return size > 0 && size <= std::max<std::int64_t>(bound, 0) && GetFileLength64(resumePath) > 0;
    }
    void RemoveTemporaryFiles() const {
        std::remove(tempPath.c_str());
        std::remove(resumePath.c_str());
    }
    // After a failed transfer: keeps what a later attempt can continue, removes
    // everything else (a hostile server must not fill the disk with attempts that
    // never end in place: what is kept stays within the bound).
    void KeepOrRemove() const {
        if (!Resumable()) RemoveTemporaryFiles();
    }
    // Closes a stream that a Prepare left without Run, keeping what may be continued.
    void DropPreparedFile() {
        if (!stream) return;
        stream.reset();
        KeepOrRemove();
    }
};

CAutoDownload_Curl::CAutoDownload_Curl() : m_impl(std::make_unique<Impl>()) {}

CAutoDownload_Curl::~CAutoDownload_Curl() {
    m_impl->DropPreparedFile();
    // While the rest of the engine stands: freeing the handle closes its kept
    // connection through OnCloseSocket.
    m_impl->headers.reset();
    m_impl->handle.reset();
}

std::uint32_t CAutoDownload_Curl::GetStatus() {
    return m_pJob->status.load();
}

bool CAutoDownload_Curl::GetProgress(std::int64_t& total, std::int64_t& downloaded) {
    if (AdPhase(GetStatus()) == DownloadPhase::NotStarted) return false;
    total = m_impl->meter.Total();
    downloaded = m_impl->meter.Downloaded();
    return total != 0;
}

int CAutoDownload_Curl::GetSpeed() {
    return m_impl->meter.Speed();
}

std::string CAutoDownload_Curl::TempPathFor(const std::string& localPath) {
    return ::TempPathFor(localPath, DefaultTempPrefix());
}

std::string CAutoDownload_Curl::TempPathFor(const std::string& localPath, const std::string& prefix) {
    return ::TempPathFor(localPath, prefix);
}

std::string CAutoDownload_Curl::LaneTempPrefix(int lane) {
    return ::LaneTempPrefix(lane);
}

void CAutoDownload_Curl::SetTempPrefix(std::string prefix) {
    m_impl->tempPrefix = std::move(prefix);
}

std::string CAutoDownload_Curl::ResumeRecordFor(const std::string& localPath) {
    return ResumePathFor(TempPathFor(localPath));
}

void CAutoDownload_Curl::DiscardKeptFile(const std::string& localPath) {
    if (AdPhase(GetStatus()) == DownloadPhase::Running) return;
    const std::string temp = m_impl->TempPathOf(localPath);
    std::remove(temp.c_str());
    std::remove(ResumePathFor(temp).c_str());
}

void CAutoDownload_Curl::SetLowSpeedTime(long seconds) {
    m_impl->lowSpeedTime = seconds;
}

void CAutoDownload_Curl::SetLowSpeedLimit(long bytesPerSecond) {
    m_impl->lowSpeedLimit = bytesPerSecond;
}

void CAutoDownload_Curl::SetReceiveBudget(std::shared_ptr<ReceiveBudget> budget) {
    m_impl->nextBudget = std::move(budget);
}

void CAutoDownload_Curl::SetMaxFileSize(std::int64_t bytes) {
    m_impl->maxFileSize = bytes;
}

bool CAutoDownload_Curl::Prepare(const std::string& url, const std::string& localPath, WindowHandle window, int id) {
    if (AdPhase(GetStatus()) == DownloadPhase::Running) return false;
    if (url.empty() || localPath.empty()) {
        SetStatus(AD_BAD_REQUEST);
        return false;
    }
    Impl& d = *m_impl;
    // One easy handle serves every download of the engine: it keeps the connection
    // to the server alive between files, which matters for thousands of small ones.
    if (!d.handle) d.handle.reset(curl_easy_init());
    if (!d.handle) {
        SetStatus(AD_BAD_REQUEST);
        return false;
    }

    // The totals of the previous file must not stand for this one.
    d.meter.StartFile();

    m_pJob->url = url;
    m_pJob->localPath = localPath;
    m_pJob->window = window;
    m_pJob->id = id;

    d.DropPreparedFile();
    d.tempPath = d.TempPathOf(localPath);
    d.resumePath = ResumePathFor(d.tempPath);
    d.urlKey = UrlKey(url);
    d.bound = std::max<std::int64_t>(d.maxFileSize, 0);
    d.budget = d.nextBudget;

    // Bytes an earlier attempt (or an earlier run of the launcher) left for this
    // address are continued, guarded by the validator they came with.
    d.kept.validator = ReadResumeRecord(d.resumePath, d.urlKey);
    const std::int64_t kept = GetFileLength64(d.tempPath);
    d.kept.length = !d.kept.validator.empty() && kept > 0 && kept <= d.bound ? kept : 0;
    if (d.kept.length == 0) {
        if (!d.kept.validator.empty() || kept > 0) std::remove(d.resumePath.c_str());
        d.kept.validator.clear();
    } else {
        VQ_LOG("resuming download at %lld bytes: %s", static_cast<long long>(d.kept.length), localPath.c_str());
    }
    // Appending: every write lands at the file's end, which is 0 after a truncation.
    d.stream = OpenStream(d.tempPath, d.kept.length > 0 ? "ab" : "wb");
    d.fileEmpty = d.kept.length == 0;
    if (!d.stream) {
        std::remove(d.resumePath.c_str());
        SetStatus(AD_BAD_REQUEST);
        return false;
    }
    // The stream needs a buffer of its own to use one larger than its 4 KiB default.
    if (!d.streamBuffer) d.streamBuffer = std::make_unique<char[]>(kStreamBufferBytes);
    std::setvbuf(d.stream.get(), d.streamBuffer.get(), _IOFBF, kStreamBufferBytes);

    if (!Configure()) {
        d.DropPreparedFile();
        SetStatus(AD_BAD_REQUEST);
        return false;
    }
    SetStatus(AD_READY);
    return true;
}

bool CAutoDownload_Curl::Configure() {
    Impl& d = *m_impl;
    d.received = 0;
    d.base = 0;
    d.expectedSize = -1;
    d.tooLarge = false;
    d.body = Impl::Body::Undecided;
    d.response.Clear();
    d.headers.reset();

    CURL* h = d.handle.get();
    curl_easy_reset(h);
    // libcurl takes 0 for "no limit", and checks the limit only against an announced
    // length: the write callback holds the bound whatever the server announces. A
    // continued transfer announces the rest only, and the body's start checks it.
    const curl_off_t announcedLimit =
        d.kept.length > 0 || d.bound == kNoSizeBound || d.bound == 0 ? 0 : static_cast<curl_off_t>(d.bound);
    bool ok = curl_easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteCallback) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERDATA, this) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderCallback) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocketCallback) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, CloseSocketCallback) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_URL, m_pJob->url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ProgressCallback) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, d.lowSpeedTime) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, d.lowSpeedLimit) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, announcedLimit) == CURLE_OK &&
              // Worker threads: no signals for name-resolution time-outs.
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kCurlReceiveBlockBytes) == CURLE_OK;
    // HTTPS is verified (libcurl's default): against the system's authorities, or
    // those of the CA file a test named.
    const std::string caFile = DownloadCaFile();
    if (ok && !caFile.empty()) ok = curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str()) == CURLE_OK;
    if (ok && d.kept.length > 0) {
        // The rest from the kept length, only if the file is still the one the kept
        // bytes came from: otherwise the server sends all of it (200).
        const std::string range = std::to_string(d.kept.length) + "-";
        const std::string ifRange = "If-Range: " + d.kept.validator;
        ok = AppendHeader(d.headers, ifRange.c_str()) &&
             curl_easy_setopt(h, CURLOPT_RANGE, range.c_str()) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_HTTPHEADER, d.headers.get()) == CURLE_OK;
    }
    return ok;
}

void CAutoDownload_Curl::Reset() {
    try {
        Stop();
    } catch (...) {}
}

void CAutoDownload_Curl::Stop() {
    // The status it replaces, in the same step: a Run that marked the transfer
    // running just before must see its sockets shut down.
    const bool running = AdPhase(SetStatus(AD_IDLE)) == DownloadPhase::Running;
    if (!running) return; // a kept connection stays for the next download
    std::lock_guard<std::mutex> guard(m_impl->socketLock);
    for (NetSocket socket : m_impl->sockets) ShutDownNetSocket(socket);
}

NetSocket CAutoDownload_Curl::OnOpenSocket(int family, int type, int protocol) {
    std::lock_guard<std::mutex> guard(m_impl->socketLock);
    // A Stop that already shut the open sockets down must not miss a new one.
    if (AdPhase(GetStatus()) == DownloadPhase::NotStarted) return kNoNetSocket;
    const NetSocket socket = OpenNetSocket(family, type, protocol);
    if (socket == kNoNetSocket) return kNoNetSocket;
    m_impl->sockets.push_back(socket);
    return socket;
}

int CAutoDownload_Curl::OnCloseSocket(NetSocket socket) {
    {
        std::lock_guard<std::mutex> guard(m_impl->socketLock);
        auto& open = m_impl->sockets;
        open.erase(std::remove(open.begin(), open.end(), socket), open.end());
    }
    // libcurl hands the socket back to be closed.
    return CloseNetSocket(socket) ? 0 : 1;
}

bool CAutoDownload_Curl::Wait(bool) {
    return true;
}

// Empties the temporary file for a body from byte 0 and records the validator that
// will let a later attempt continue it. False when the file cannot be emptied.
bool CAutoDownload_Curl::StartFileOver(std::int64_t announced) {
    Impl& d = *m_impl;
    std::remove(d.resumePath.c_str()); // first: a record never describes other bytes
    if (!d.fileEmpty && (std::fflush(d.stream.get()) != 0 || !TruncateFd(fileno(d.stream.get()), 0))) return false;
    d.fileEmpty = true;
    d.received = 0;
    d.base = 0;
    d.expectedSize = -1;
    const std::string validator = d.response.Validator();
    if (!validator.empty() && announced >= kMinResumableBytes) WriteResumeRecord(d.resumePath, d.urlKey, validator);
    return true;
}

void CAutoDownload_Curl::DecideBody() {
    using Body = Impl::Body;
    Impl& d = *m_impl;
    curl_off_t announced = -1;
    curl_easy_getinfo(d.handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    switch (::DecideBody(d.response, announced, d.kept, d.bound)) {
    case BodyDecision::StartOver: d.body = StartFileOver(announced) ? Body::Write : Body::Refuse; return;
    case BodyDecision::Continue:
        d.base = d.kept.length;
        d.received = d.kept.length;
        d.expectedSize = d.response.rangeTotal;
        d.body = Body::Write;
        return;
    case BodyDecision::Restart: d.body = Body::Restart; return;
    case BodyDecision::TooLarge: d.tooLarge = true; break;
    case BodyDecision::Refuse: break;
    }
    d.body = Body::Refuse;
}

void CAutoDownload_Curl::SetBeforeRunHook(std::function<void()> hook) {
    m_impl->beforeRun = std::move(hook);
}

void CAutoDownload_Curl::Run() {
    if (GetStatus() != AD_READY) return;
    if (m_impl->beforeRun) m_impl->beforeRun();
    // One step from ready to running: a Stop that came after the look above has
    // stored AD_IDLE, and the transfer must not start over it.
    if (!ChangeStatus(AD_READY, AD_RUNNING)) return;
    Impl& d = *m_impl;
    using Body = Impl::Body;

    CURLcode rc = curl_easy_perform(d.handle.get());
    // A body that never came (an empty file) is decided by its response alone.
    if (rc == CURLE_OK && d.body == Body::Undecided) DecideBody();
    if (d.body == Body::Restart && GetStatus() == AD_RUNNING) {
        // The kept bytes belong to another file, or the server cannot continue them:
        // the same attempt fetches the whole file.
        VQ_LOG("download starts again from byte 0: %s", m_pJob->localPath.c_str());
        d.kept = KeptBytes{};
        bool ready = StartFileOver(-1) && Configure();
        rc = ready ? curl_easy_perform(d.handle.get()) : CURLE_WRITE_ERROR;
        if (rc == CURLE_OK && d.body == Body::Undecided) DecideBody();
    }
    d.headers.reset();
    Finish(rc);
}

void CAutoDownload_Curl::Finish(int curlCode) {
    Impl& d = *m_impl;
    curl_off_t contentLength = -1;
    long responseCode = 0;
    curl_easy_getinfo(d.handle.get(), CURLINFO_RESPONSE_CODE, &responseCode);
    if (responseCode != 0) m_nResponseCode = static_cast<std::int32_t>(responseCode);
    curl_easy_getinfo(d.handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);

    // Closing flushes the stream's buffer: a failure here means the file on disk is
    // incomplete even though the transfer itself went well.
    int closeError = 0;
    if (d.stream && !CloseFile(d.stream)) closeError = errno ? errno : EIO;

    const std::string& tempPath = d.tempPath;
    if (d.tooLarge || curlCode == CURLE_FILESIZE_EXCEEDED) {
        VQ_LOG("download larger than %lld bytes: %s", static_cast<long long>(d.bound), m_pJob->localPath.c_str());
        d.RemoveTemporaryFiles();
        SetStatus(AD_TOO_LARGE);
        return;
    }
    if (curlCode != CURLE_OK || d.body != Impl::Body::Write || (responseCode != 200 && responseCode != 206)) {
        d.KeepOrRemove();
        SetStatus(AD_FAILED);
        return;
    }
    if (closeError != 0) {
        VQ_LOG_SPACED("DownFile Error MoveFile Error ErrorCode =%d", closeError);
        d.RemoveTemporaryFiles();
        SetStatus(AD_COPY_FAILED);
        return;
    }

    // Sizes stay 64-bit: a game package may be larger than 2 GiB.
    std::int64_t fileSize = GetFileLength64(tempPath);
    if (fileSize < 0) {
        d.RemoveTemporaryFiles();
        return; // stays AD_RUNNING; the caller's Reset ends it
    }
    // The final check: the file holds what the server announced: a continued file
    // the whole length its range named, kept bytes included.
    const std::int64_t expected = d.expectedSize >= 0 ? d.expectedSize : static_cast<std::int64_t>(contentLength);
    if (expected != fileSize) {
        WriteLog("file len not mate httpLen = %lld,downedlen = %lld", static_cast<long long>(expected),
                 static_cast<long long>(fileSize));
        d.RemoveTemporaryFiles();
        SetStatus(AD_SIZE_MISMATCH);
        return;
    }

    // A rename puts the file in place without writing it again; across volumes it
    // cannot, and the file is copied instead.
    std::remove(d.resumePath.c_str());
    std::string target = ToNativePath(m_pJob->localPath);
    bool placed = RenamePath(tempPath, target);
    int error = placed ? 0 : errno;
    if (!placed) {
        placed = CopyFileOver(tempPath, m_pJob->localPath);
        if (!placed && errno != 0) error = errno;
        std::remove(tempPath.c_str());
    }
    if (!placed) {
        VQ_LOG_SPACED("DownFile Error MoveFile Error ErrorCode =%d", error);
        SetStatus(AD_COPY_FAILED);
        return;
    }
    SetStatus(AD_DONE);
}

std::size_t CAutoDownload_Curl::OnHeader(const char* data, std::size_t bytes) {
    m_impl->response.ReadHeaderLine(std::string_view(data, bytes));
    return bytes;
}

std::size_t CAutoDownload_Curl::OnWrite(const char* data, std::size_t bytes) {
    Impl& d = *m_impl;
    if (d.body == Impl::Body::Undecided) DecideBody();
    if (d.body != Impl::Body::Write) return 0; // ends the transfer
    if (static_cast<std::uint64_t>(bytes) > static_cast<std::uint64_t>(d.bound - d.received)) {
        d.tooLarge = true;
        return 0;
    }
    const std::size_t written = std::fwrite(data, 1, bytes, d.stream.get());
    d.fileEmpty = false;
    d.received += static_cast<std::int64_t>(written);
    // libcurl's own limit lets bursts through and holds one transfer only: the
    // shared budget holds this one until its bytes are due. Stop ends the wait.
    if (d.budget && !d.budget->Take(static_cast<std::int64_t>(written),
                                    [this] { return AdPhase(GetStatus()) == DownloadPhase::NotStarted; }))
        return 0;
    return written;
}

int CAutoDownload_Curl::OnProgress(std::int64_t dltotal, std::int64_t dlnow) {
    if (AdPhase(GetStatus()) == DownloadPhase::NotStarted) return 1; // stopped: libcurl aborts the transfer
    if (dltotal == 0 || dlnow == 0) return 0;
    // A continued transfer counts the bytes kept from before.
    const std::int64_t base = m_impl->base.load();
    if (m_impl->meter.Sample(dltotal + base, dlnow + base, GetTickCount32())) NotifyProgress();
    return 0;
}
