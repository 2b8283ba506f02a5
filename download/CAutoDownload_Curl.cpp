#include "download/CAutoDownload_Curl.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Time.h"
#include "util/FileUtil.h"
#include "util/Log.h"

namespace {

// libcurl's receive block, as large as the curl program's: fewer reads, writes and
// callbacks per file than libcurl's default of 16 KiB.
constexpr long kReceiveBufferSize = 100 * 1024;
// A redirect loop must end; libcurl's own limit is unbounded in this version.
constexpr long kMaxRedirects = 30;
// The temporary file's stream buffer: as large as libcurl's receive block, so that a
// block goes to the file in one write, and a file of up to this size in one.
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

std::int64_t FileSize64(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

} // namespace

struct CAutoDownload_Curl::Impl {
    std::string tempPath;
    FILE* stream = nullptr;
    CURL* handle = nullptr;
    std::atomic<std::int64_t> total{0};
    std::atomic<std::int64_t> downloaded{0};
    std::atomic<std::uint32_t> lastSample{0};
    // When the last progress message went out (0: none yet), across downloads.
    std::uint32_t lastMessage = 0;
    // The temporary file's stream buffer: a small file goes out in one write.
    std::unique_ptr<char[]> streamBuffer;
    std::atomic<std::int32_t> speed{0};
    long lowSpeedTime = 60;
    long lowSpeedLimit = 1024;
    std::int64_t maxFileSize = kNoSizeBound;           // for the downloads still to be prepared
    std::int64_t maxReceiveSpeed = 0;                  // bytes a second; 0: no limit
    std::chrono::steady_clock::time_point paceStart{}; // the first block of the transfer
    std::int64_t paceBase = 0;                         // bytes received with it
    std::int64_t bound = kNoSizeBound;                 // of the download under way
    std::int64_t received = 0;
    bool tooLarge = false;
    std::string tempPrefix; // empty: TempPathFor's default
};

CAutoDownload_Curl::CAutoDownload_Curl() : m_impl(std::make_unique<Impl>()) {}

CAutoDownload_Curl::~CAutoDownload_Curl() {
    if (m_impl->stream) { // a Prepare without Run: its file will never be filled
        std::fclose(m_impl->stream);
        std::remove(m_impl->tempPath.c_str());
    }
    if (m_impl->handle) curl_easy_cleanup(m_impl->handle);
}

std::uint32_t CAutoDownload_Curl::GetStatus() {
    return m_pJob->status.load();
}

bool CAutoDownload_Curl::GetProgress(std::int64_t& total, std::int64_t& downloaded) {
    if (AdPhase(GetStatus()) == 0) return false;
    total = m_impl->total.load();
    downloaded = m_impl->downloaded.load();
    return total != 0;
}

int CAutoDownload_Curl::GetSpeed() {
    return m_impl->speed.load();
}

std::string CAutoDownload_Curl::TempPathFor(const std::string& localPath) {
    return TempPathFor(localPath, "temp_d/~Vq.temp.");
}

std::string CAutoDownload_Curl::TempPathFor(const std::string& localPath, const std::string& prefix) {
    std::size_t slash = localPath.find_last_of("\\/");
    std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return prefix + name;
}

void CAutoDownload_Curl::SetTempPrefix(std::string prefix) {
    m_impl->tempPrefix = std::move(prefix);
}

void CAutoDownload_Curl::SetLowSpeedTime(long seconds) {
    m_impl->lowSpeedTime = seconds;
}

void CAutoDownload_Curl::SetLowSpeedLimit(long bytesPerSecond) {
    m_impl->lowSpeedLimit = bytesPerSecond;
}

void CAutoDownload_Curl::SetMaxReceiveSpeed(std::int64_t bytesPerSecond) {
    m_impl->maxReceiveSpeed = bytesPerSecond > 0 ? bytesPerSecond : 0;
}

void CAutoDownload_Curl::SetMaxFileSize(std::int64_t bytes) {
    m_impl->maxFileSize = bytes;
}

bool CAutoDownload_Curl::Prepare(const std::string& url, const std::string& localPath, HWND window, int id) {
    if (AdPhase(GetStatus()) == 1) return false;
    if (url.empty() || localPath.empty()) {
        SetStatus(AD_BAD_REQUEST);
        return false;
    }
    // One easy handle serves every download of the engine: it keeps the connection
    // to the server alive between files, which matters for thousands of small ones.
    if (m_impl->handle)
        curl_easy_reset(m_impl->handle);
    else
        m_impl->handle = curl_easy_init();
    if (!m_impl->handle) {
        SetStatus(AD_BAD_REQUEST);
        return false;
    }

    // The totals of the previous file must not stand for this one: the first
    // progress with data samples at once. The speed keeps its last value.
    m_impl->lastSample = 0;

    m_pJob->url = url;
    m_pJob->localPath = localPath;
    m_pJob->window = window;
    m_pJob->id = id;

    if (m_impl->stream) { // left by a Prepare without Run
        std::fclose(m_impl->stream);
        m_impl->stream = nullptr;
        std::remove(m_impl->tempPath.c_str());
    }
    m_impl->tempPath = m_impl->tempPrefix.empty() ? TempPathFor(localPath) : TempPathFor(localPath, m_impl->tempPrefix);
    m_impl->stream = std::fopen(m_impl->tempPath.c_str(), "wb");
    if (!m_impl->stream) {
        SetStatus(AD_BAD_REQUEST);
        return false;
    }
    // The stream needs a buffer of its own to use one larger than its 4 KiB default.
    if (!m_impl->streamBuffer) m_impl->streamBuffer = std::make_unique<char[]>(kStreamBufferBytes);
    std::setvbuf(m_impl->stream, m_impl->streamBuffer.get(), _IOFBF, kStreamBufferBytes);
    m_impl->bound = std::max<std::int64_t>(m_impl->maxFileSize, 0);
    m_impl->received = 0;
    m_impl->paceStart = {};
    m_impl->tooLarge = false;

    CURL* h = m_impl->handle;
    // libcurl takes 0 for "no limit", and checks the limit only against an announced
    // length: the write callback holds the bound whatever the server announces.
    const curl_off_t announcedLimit =
        m_impl->bound == kNoSizeBound || m_impl->bound == 0 ? 0 : static_cast<curl_off_t>(m_impl->bound);
    bool ok = curl_easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteCallback) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ProgressCallback) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, m_impl->lowSpeedTime) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, m_impl->lowSpeedLimit) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, announcedLimit) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(m_impl->maxReceiveSpeed)) ==
                  CURLE_OK &&
              // Worker threads: no signals for name-resolution time-outs.
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK;
    if (!ok) {
        std::fclose(m_impl->stream);
        m_impl->stream = nullptr;
        std::remove(m_impl->tempPath.c_str());
        SetStatus(AD_BAD_REQUEST);
        return false;
    }
    SetStatus(AD_READY);
    return true;
}

void CAutoDownload_Curl::Reset() {
    try {
        Stop();
    } catch (...) {}
}

void CAutoDownload_Curl::Stop() {
    SetStatus(AD_IDLE);
}

bool CAutoDownload_Curl::Wait(bool) {
    return true;
}

void CAutoDownload_Curl::Run() {
    if (GetStatus() != AD_READY) return;
    SetStatus(AD_RUNNING);

    CURLcode rc = curl_easy_perform(m_impl->handle);
    curl_off_t contentLength = -1;
    long responseCode = 0;
    if (rc == CURLE_OK) {
        curl_easy_getinfo(m_impl->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
        curl_easy_getinfo(m_impl->handle, CURLINFO_RESPONSE_CODE, &responseCode);
        m_nResponseCode = static_cast<std::int32_t>(responseCode);
    }

    FILE* stream = m_impl->stream;
    m_impl->stream = nullptr;
    // Closing flushes the stream's buffer: a failure here means the file on disk is
    // incomplete even though the transfer itself went well.
    int closeError = 0;
    if (stream && std::fclose(stream) != 0) closeError = errno ? errno : EIO;

    const std::string& tempPath = m_impl->tempPath;
    // A failed transfer leaves nothing behind: a hostile server must not be able to
    // fill the disk with attempts that never end in place.
    if (m_impl->tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        VQ_LOG("download larger than %lld bytes: %s", static_cast<long long>(m_impl->bound), m_pJob->localPath.c_str());
        std::remove(tempPath.c_str());
        SetStatus(AD_TOO_LARGE);
        return;
    }
    if (rc != CURLE_OK || responseCode != 200) {
        std::remove(tempPath.c_str());
        SetStatus(AD_FAILED);
        return;
    }
    if (closeError != 0) {
        VQ_LOG_SPACED("DownFile Error MoveFile Error ErrorCode =%d", closeError);
        std::remove(tempPath.c_str());
        SetStatus(AD_COPY_FAILED);
        return;
    }

    // Sizes stay 64-bit: a game package may be larger than 2 GiB.
    std::int64_t fileSize = FileSize64(tempPath);
    if (fileSize < 0) {
        std::remove(tempPath.c_str());
        return; // stays AD_RUNNING; the caller's Reset ends it
    }
    if (static_cast<std::int64_t>(contentLength) != fileSize) {
        WriteLog("file len not mate httpLen = %lld,downedlen = %lld", static_cast<long long>(contentLength),
                 static_cast<long long>(fileSize));
        std::remove(tempPath.c_str());
        SetStatus(AD_SIZE_MISMATCH);
        return;
    }

    // A rename puts the file in place without writing it again; across volumes it
    // cannot, and the file is copied instead.
    std::string target = ToNativePath(m_pJob->localPath);
    bool placed = std::rename(tempPath.c_str(), target.c_str()) == 0;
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

std::size_t CAutoDownload_Curl::OnWrite(const char* data, std::size_t bytes) {
    Impl& d = *m_impl;
    if (static_cast<std::uint64_t>(bytes) > static_cast<std::uint64_t>(d.bound - d.received)) {
        d.tooLarge = true;
        return 0;
    }
    const std::size_t written = std::fwrite(data, 1, bytes, d.stream);
    d.received += static_cast<std::int64_t>(written);
    if (d.maxReceiveSpeed > 0 && !Pace()) return 0;
    return written;
}

// libcurl's own limit lets bursts through (it reads whatever the socket holds, many
// blocks at a time, before it looks at the rate); holding the transfer here until
// the bytes received are due keeps the average at the cap. Stop ends the wait.
bool CAutoDownload_Curl::Pace() {
    Impl& d = *m_impl;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (d.paceStart == Clock::time_point{}) {
        d.paceStart = now; // the first block is free: the rate counts from it
        d.paceBase = d.received;
        return true;
    }
    const auto due =
        d.paceStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                          static_cast<double>(d.received - d.paceBase) / static_cast<double>(d.maxReceiveSpeed)));
    while (Clock::now() < due) {
        if (GetStatus() < 0x10000) return false; // stopped
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(100)));
    }
    return true;
}

int CAutoDownload_Curl::OnProgress(std::int64_t dltotal, std::int64_t dlnow) {
    if (GetStatus() < 0x10000) return 1; // stopped: libcurl aborts the transfer
    if (dltotal == 0 || dlnow == 0) return 0;

    std::uint32_t now = GetTickCount();
    std::uint32_t last = m_impl->lastSample.load();
    if (last == 0) {
        m_impl->lastSample = now;
        m_impl->total = dltotal;
        m_impl->downloaded = dlnow;
        // A file's first values are sampled at once, but told only when no message
        // went out in the last second: a synchronous send to another thread for
        // every one of thousands of small files would cost more than their transfer.
        if (m_impl->lastMessage != 0 && now - m_impl->lastMessage <= 1000) return 0;
    } else if (now - last > 1000) {
        std::int64_t bytes = dlnow - m_impl->downloaded.load();
        double seconds = static_cast<double>(now - last) / 1000.0;
        double perSecond = static_cast<double>(bytes) / seconds;
        if (perSecond < 0) perSecond = 0;
        if (perSecond > static_cast<double>(INT_MAX)) perSecond = static_cast<double>(INT_MAX);
        m_impl->speed = static_cast<std::int32_t>(perSecond);
        m_impl->lastSample = now;
        m_impl->total = dltotal;
        m_impl->downloaded = dlnow;
    } else {
        // The values move at most once a second: a message now would only repeat
        // the last one, at the price of a synchronous send.
        return 0;
    }
    m_impl->lastMessage = now == 0 ? 1 : now;
    NotifyProgress();
    return 0;
}
