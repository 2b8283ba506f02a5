#include "download/CAutoDownload_Curl.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

#include "checksum/VqChecksum.h"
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

std::int64_t FileSize64(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// Before a temporary file's name, the name of its resume record. No temporary
// file's name begins so, whatever the downloaded file is called.
constexpr const char* kResumeNamePrefix = "~Vq.resume.";
// The longest name of a file that Linux file systems take.
constexpr std::size_t kMaxFileNameBytes = 255;

// The names of the temporary files: the default engine's, and those of the lanes'
// engines ("~Vq.ahead<lane>.").
constexpr const char* kTempNamePrefix = "~Vq.temp.";
constexpr const char* kLaneNamePrefix = "~Vq.ahead";

bool IsTemporaryName(std::string_view name) {
    if (name.substr(0, std::strlen(kTempNamePrefix)) == kTempNamePrefix) return true;
    if (name.substr(0, std::strlen(kLaneNamePrefix)) != kLaneNamePrefix) return false;
    name.remove_prefix(std::strlen(kLaneNamePrefix));
    std::size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
    return digits > 0 && digits < name.size() && name[digits] == '.';
}

// The resume record of a temporary file, in its folder.
std::string ResumePathFor(const std::string& tempPath) {
    const std::size_t slash = tempPath.find_last_of('/');
    const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    return tempPath.substr(0, cut) + kResumeNamePrefix + tempPath.substr(cut);
}

// A download's address without its query: the launcher adds a different one to
// every attempt, and it names the same file.
std::string UrlKey(const std::string& url) {
    return url.substr(0, url.find('?'));
}

// A validator goes back to the server in a header: printable ASCII, one line, short.
bool UsableValidator(std::string_view value) {
    if (value.empty() || value.size() > 256) return false;
    for (char c : value)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

constexpr std::size_t kMaxResumeRecordBytes = 4096;
// Smaller files are not worth a record (two more file operations each, for
// thousands of small files): a failed attempt fetches them again whole.
constexpr std::int64_t kMinResumableBytes = 1 << 20;

// "<address without query>\n<validator>\n", written in one piece.
bool WriteResumeRecord(const std::string& path, const std::string& urlKey, const std::string& validator) {
    const std::string text = urlKey + "\n" + validator + "\n";
    if (text.size() > kMaxResumeRecordBytes) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// The validator of a record made for urlKey; empty when there is none, it is
// damaged, or it was made for another address.
std::string ReadResumeRecord(const std::string& path, const std::string& urlKey) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[kMaxResumeRecordBytes + 1];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0 || static_cast<std::size_t>(got) > kMaxResumeRecordBytes) return {};
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    const std::size_t first = text.find('\n');
    if (first == std::string_view::npos || text.substr(0, first) != urlKey) return {};
    const std::string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find('\n');
    if (second == std::string_view::npos || second + 1 != rest.size()) return {};
    const std::string_view validator = rest.substr(0, second);
    return UsableValidator(validator) ? std::string(validator) : std::string();
}

// "bytes FIRST-LAST/TOTAL" with a known total.
bool ParseContentRange(std::string_view value, std::int64_t& first, std::int64_t& last, std::int64_t& total) {
    if (value.substr(0, 6) != "bytes ") return false;
    const std::string text(value.substr(6));
    long long a = -1, b = -1, t = -1;
    int used = 0;
    if (std::sscanf(text.c_str(), "%lld-%lld/%lld%n", &a, &b, &t, &used) != 3 ||
        static_cast<std::size_t>(used) != text.size() || a < 0 || b < a || t <= b)
        return false;
    first = a;
    last = b;
    total = t;
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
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
    FILE* stream = nullptr;
    CURL* handle = nullptr;
    curl_slist* headers = nullptr; // of the transfer under way
    // The sockets libcurl holds open (a kept connection's too): Stop shuts them down,
    // so that a transfer waiting for data ends at once, not at libcurl's next look
    // at the progress hook (up to a second later).
    std::mutex socketLock;
    std::vector<int> sockets;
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
    std::int64_t maxFileSize = kNoSizeBound;   // for the downloads still to be prepared
    std::shared_ptr<ReceiveBudget> nextBudget; // for the downloads still to be prepared
    std::shared_ptr<ReceiveBudget> budget;     // of the download under way
    std::int64_t bound = kNoSizeBound;         // of the download under way
    std::int64_t received = 0;                 // bytes of the file, kept ones included
    bool tooLarge = false;
    std::string tempPrefix; // empty: TempPathFor's default
    std::function<void()> beforeRun;

    // Resuming: the bytes kept from an earlier attempt that the request asks the
    // rest of (0: the whole file), and the validator sent with it.
    std::int64_t offset = 0;
    std::string validator;
    // Bytes of the file before this response's body: offset when continuing, else 0.
    std::atomic<std::int64_t> base{0};
    // The whole file's length that a continuing 206 named (-1: the transfer is not a
    // continuation; the announced length is the file's).
    std::int64_t expectedSize = -1;
    Body body = Body::Undecided;
    bool fileEmpty = true; // the temporary file holds no byte (no truncation needed)

    // The response being received (the last one's, once the transfer ended).
    long status = 0;
    std::string etag, lastModified;
    bool hasRange = false;
    std::int64_t rangeFirst = 0, rangeLast = 0, rangeTotal = 0;

    void ForgetResponse() {
        status = 0;
        etag.clear();
        lastModified.clear();
        hasRange = false;
    }
    // The validator that guards a later continuation of this response's body: a
    // strong entity tag, else the modification date; empty when it has neither.
    std::string ResponseValidator() const {
        if (UsableValidator(etag) && etag.rfind("W/", 0) != 0) return etag;
        if (UsableValidator(lastModified)) return lastModified;
        return {};
    }
    // Whether this 206 is the rest of the very bytes kept: it begins where they end,
    // ends with the file, carries what its range names (when it announces a length),
    // and repeats the validator they came with. A server that ignored If-Range still
    // names the version it sends; one that names none cannot be trusted to continue.
    bool ContinuesKeptBytes(std::int64_t announced) const {
        if (!hasRange || rangeFirst != offset || rangeLast + 1 != rangeTotal) return false;
        if (announced >= 0 && announced != rangeLast - rangeFirst + 1) return false;
        return (!etag.empty() && etag == validator) || (!lastModified.empty() && lastModified == validator);
    }
    // Whether what the temporary file holds may be continued by a later attempt:
    // it has a record and bytes, within the bound.
    bool Resumable() const {
        const std::int64_t size = FileSize64(tempPath);
        return size > 0 && size <= std::max<std::int64_t>(bound, 0) && FileSize64(resumePath) > 0;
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
    void FreeHeaders() {
        if (headers) curl_slist_free_all(headers);
        headers = nullptr;
    }
};

CAutoDownload_Curl::CAutoDownload_Curl() : m_impl(std::make_unique<Impl>()) {}

CAutoDownload_Curl::~CAutoDownload_Curl() {
    if (m_impl->stream) { // a Prepare without Run
        std::fclose(m_impl->stream);
        m_impl->KeepOrRemove();
    }
    m_impl->FreeHeaders();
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
    return TempPathFor(localPath, std::string("temp_d/") + kTempNamePrefix);
}

std::string CAutoDownload_Curl::TempPathFor(const std::string& localPath, const std::string& prefix) {
    std::size_t slash = localPath.find_last_of("\\/");
    std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    const std::size_t prefixSlash = prefix.find_last_of('/');
    const std::size_t prefixName = prefix.size() - (prefixSlash == std::string::npos ? 0 : prefixSlash + 1);
    // The resume record's name is the longest of the two; when it would pass the
    // file system's limit, both take a fixed-length name from the whole local path
    // (the same at the next start, so its kept bytes are found again).
    if (std::strlen(kResumeNamePrefix) + prefixName + name.size() > kMaxFileNameBytes) {
        std::string path = localPath;
        std::replace(path.begin(), path.end(), '\\', '/');
        std::string hex;
        SharedSha1().HexDigestString(path, hex);
        name = "#" + hex;
    }
    return prefix + name;
}

std::string CAutoDownload_Curl::LaneTempPrefix(int lane) {
    return std::string("temp_d/") + kLaneNamePrefix + std::to_string(lane) + ".";
}

int SweepKeptDownloads(const std::string& tempFolder, std::int64_t maxAgeSeconds) {
    const std::string folder = ToNativePath(tempFolder) + "/";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);

    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Only plain files, and only when old: a link or a folder of such a name is not ours.
    auto oldFile = [&](const std::string& name, bool* exists) {
        struct stat st;
        const bool present = ::lstat((folder + name).c_str(), &st) == 0;
        if (exists) *exists = present;
        return present && S_ISREG(st.st_mode) && now - static_cast<std::int64_t>(st.st_mtime) > maxAgeSeconds;
    };
    int removed = 0;
    auto remove = [&](const std::string& name) {
        if (::unlink((folder + name).c_str()) == 0) ++removed;
    };
    const std::size_t recordPrefix = std::strlen(kResumeNamePrefix);
    for (const std::string& name : names) {
        if (IsTemporaryName(name)) {
            // A file decides for its record, whatever the record's own age.
            if (!oldFile(name, nullptr)) continue;
            remove(name);
            struct stat st;
            const std::string record = kResumeNamePrefix + name;
            if (::lstat((folder + record).c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove(record);
        } else if (name.compare(0, recordPrefix, kResumeNamePrefix) == 0 &&
                   IsTemporaryName(name.substr(recordPrefix))) {
            bool fileExists = false;
            oldFile(name.substr(recordPrefix), &fileExists);
            if (!fileExists && oldFile(name, nullptr)) remove(name);
        }
    }
    if (removed > 0) VQ_LOG("removed %d kept download files from %s", removed, tempFolder.c_str());
    return removed;
}

void CAutoDownload_Curl::SetTempPrefix(std::string prefix) {
    m_impl->tempPrefix = std::move(prefix);
}

std::string CAutoDownload_Curl::ResumeRecordFor(const std::string& localPath) {
    return ResumePathFor(TempPathFor(localPath));
}

void CAutoDownload_Curl::DiscardKeptFile(const std::string& localPath) {
    if (AdPhase(GetStatus()) == 1) return;
    const std::string temp =
        m_impl->tempPrefix.empty() ? TempPathFor(localPath) : TempPathFor(localPath, m_impl->tempPrefix);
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

bool CAutoDownload_Curl::Prepare(const std::string& url, const std::string& localPath, HWND window, int id) {
    if (AdPhase(GetStatus()) == 1) return false;
    if (url.empty() || localPath.empty()) {
        SetStatus(AD_BAD_REQUEST);
        return false;
    }
    // One easy handle serves every download of the engine: it keeps the connection
    // to the server alive between files, which matters for thousands of small ones.
    if (!m_impl->handle) m_impl->handle = curl_easy_init();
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

    Impl& d = *m_impl;
    if (d.stream) { // left by a Prepare without Run
        std::fclose(d.stream);
        d.stream = nullptr;
        d.KeepOrRemove();
    }
    d.tempPath = d.tempPrefix.empty() ? TempPathFor(localPath) : TempPathFor(localPath, d.tempPrefix);
    d.resumePath = ResumePathFor(d.tempPath);
    d.urlKey = UrlKey(url);
    d.bound = std::max<std::int64_t>(d.maxFileSize, 0);
    d.budget = d.nextBudget;

    // Bytes an earlier attempt (or an earlier run of the launcher) left for this
    // address are continued, guarded by the validator they came with.
    d.validator = ReadResumeRecord(d.resumePath, d.urlKey);
    const std::int64_t kept = FileSize64(d.tempPath);
    d.offset = !d.validator.empty() && kept > 0 && kept <= d.bound ? kept : 0;
    if (d.offset == 0) {
        if (!d.validator.empty() || kept > 0) std::remove(d.resumePath.c_str());
        d.validator.clear();
    } else {
        VQ_LOG("resuming download at %lld bytes: %s", static_cast<long long>(d.offset), localPath.c_str());
    }
    // Appending: every write lands at the file's end, which is 0 after a truncation.
    d.stream = std::fopen(d.tempPath.c_str(), d.offset > 0 ? "ab" : "wb");
    d.fileEmpty = d.offset == 0;
    if (!d.stream) {
        std::remove(d.resumePath.c_str());
        SetStatus(AD_BAD_REQUEST);
        return false;
    }
    // The stream needs a buffer of its own to use one larger than its 4 KiB default.
    if (!d.streamBuffer) d.streamBuffer = std::make_unique<char[]>(kStreamBufferBytes);
    std::setvbuf(d.stream, d.streamBuffer.get(), _IOFBF, kStreamBufferBytes);

    if (!Configure()) {
        std::fclose(d.stream);
        d.stream = nullptr;
        d.KeepOrRemove();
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
    d.ForgetResponse();
    d.FreeHeaders();

    CURL* h = d.handle;
    curl_easy_reset(h);
    // libcurl takes 0 for "no limit", and checks the limit only against an announced
    // length: the write callback holds the bound whatever the server announces. A
    // continued transfer announces the rest only, and the body's start checks it.
    const curl_off_t announcedLimit =
        d.offset > 0 || d.bound == kNoSizeBound || d.bound == 0 ? 0 : static_cast<curl_off_t>(d.bound);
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
              curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK;
    if (ok && d.offset > 0) {
        // The rest from the kept length, only if the file is still the one the kept
        // bytes came from: otherwise the server sends all of it (200).
        const std::string range = std::to_string(d.offset) + "-";
        const std::string ifRange = "If-Range: " + d.validator;
        d.headers = curl_slist_append(nullptr, ifRange.c_str());
        ok = d.headers && curl_easy_setopt(h, CURLOPT_RANGE, range.c_str()) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_HTTPHEADER, d.headers) == CURLE_OK;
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
    const bool running = AdPhase(SetStatus(AD_IDLE)) == 1;
    if (!running) return; // a kept connection stays for the next download
    std::lock_guard<std::mutex> guard(m_impl->socketLock);
    for (int socket : m_impl->sockets) ::shutdown(socket, SHUT_RDWR);
}

int CAutoDownload_Curl::OnOpenSocket(int family, int type, int protocol) {
    std::lock_guard<std::mutex> guard(m_impl->socketLock);
    // A Stop that already shut the open sockets down must not miss a new one.
    if (GetStatus() < AD_RUNNING) return CURL_SOCKET_BAD;
    const int socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (socket < 0) return CURL_SOCKET_BAD;
    m_impl->sockets.push_back(socket);
    return socket;
}

int CAutoDownload_Curl::OnCloseSocket(int socket) {
    {
        std::lock_guard<std::mutex> guard(m_impl->socketLock);
        auto& open = m_impl->sockets;
        open.erase(std::remove(open.begin(), open.end(), socket), open.end());
    }
    return ::close(socket) == 0 ? 0 : 1;
}

bool CAutoDownload_Curl::Wait(bool) {
    return true;
}

// Empties the temporary file for a body from byte 0 and records the validator that
// will let a later attempt continue it. False when the file cannot be emptied.
bool CAutoDownload_Curl::StartFileOver(std::int64_t announced) {
    Impl& d = *m_impl;
    std::remove(d.resumePath.c_str()); // first: a record never describes other bytes
    if (!d.fileEmpty && (std::fflush(d.stream) != 0 || ::ftruncate(::fileno(d.stream), 0) != 0)) return false;
    d.fileEmpty = true;
    d.received = 0;
    d.base = 0;
    d.expectedSize = -1;
    const std::string validator = d.ResponseValidator();
    if (!validator.empty() && announced >= kMinResumableBytes) WriteResumeRecord(d.resumePath, d.urlKey, validator);
    return true;
}

int CAutoDownload_Curl::DecideBody() {
    using Body = Impl::Body;
    Impl& d = *m_impl;
    curl_off_t announced = -1;
    curl_easy_getinfo(d.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (d.status == 200) {
        if (announced > d.bound) {
            d.tooLarge = true;
            return static_cast<int>(Body::Refuse);
        }
        return static_cast<int>(StartFileOver(announced) ? Body::Write : Body::Refuse);
    }
    if (d.offset > 0 && (d.status == 206 || d.status == 416)) {
        if (d.status == 206 && d.hasRange && d.rangeTotal > d.bound) {
            d.tooLarge = true;
            return static_cast<int>(Body::Refuse);
        }
        if (d.status == 206 && d.ContinuesKeptBytes(announced)) {
            d.base = d.offset;
            d.received = d.offset;
            d.expectedSize = d.rangeTotal;
            return static_cast<int>(Body::Write);
        }
        return static_cast<int>(Body::Restart);
    }
    return static_cast<int>(Body::Refuse);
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

    CURLcode rc = curl_easy_perform(d.handle);
    // A body that never came (an empty file) is decided by its response alone.
    if (rc == CURLE_OK && d.body == Body::Undecided) d.body = static_cast<Body>(DecideBody());
    if (d.body == Body::Restart && GetStatus() == AD_RUNNING) {
        // The kept bytes belong to another file, or the server cannot continue them:
        // the same attempt fetches the whole file.
        VQ_LOG("download starts again from byte 0: %s", m_pJob->localPath.c_str());
        d.offset = 0;
        d.validator.clear();
        bool ready = StartFileOver(-1) && Configure();
        rc = ready ? curl_easy_perform(d.handle) : CURLE_WRITE_ERROR;
        if (rc == CURLE_OK && d.body == Body::Undecided) d.body = static_cast<Body>(DecideBody());
    }
    d.FreeHeaders();

    curl_off_t contentLength = -1;
    long responseCode = 0;
    curl_easy_getinfo(d.handle, CURLINFO_RESPONSE_CODE, &responseCode);
    if (responseCode != 0) m_nResponseCode = static_cast<std::int32_t>(responseCode);
    curl_easy_getinfo(d.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);

    FILE* stream = d.stream;
    d.stream = nullptr;
    // Closing flushes the stream's buffer: a failure here means the file on disk is
    // incomplete even though the transfer itself went well.
    int closeError = 0;
    if (stream && std::fclose(stream) != 0) closeError = errno ? errno : EIO;

    const std::string& tempPath = d.tempPath;
    if (d.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        VQ_LOG("download larger than %lld bytes: %s", static_cast<long long>(d.bound), m_pJob->localPath.c_str());
        d.RemoveTemporaryFiles();
        SetStatus(AD_TOO_LARGE);
        return;
    }
    if (rc != CURLE_OK || d.body != Body::Write || (responseCode != 200 && responseCode != 206)) {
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
    std::int64_t fileSize = FileSize64(tempPath);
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

std::size_t CAutoDownload_Curl::OnHeader(const char* data, std::size_t bytes) {
    Impl& d = *m_impl;
    const std::string_view line = Trim(std::string_view(data, bytes));
    if (line.substr(0, 5) == "HTTP/") { // a new response: a redirect's or the final one
        d.ForgetResponse();
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) d.status = std::atol(std::string(line.substr(space + 1, 3)).c_str());
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameName(name, "ETag"))
        d.etag = value;
    else if (SameName(name, "Last-Modified"))
        d.lastModified = value;
    else if (SameName(name, "Content-Range"))
        d.hasRange = ParseContentRange(value, d.rangeFirst, d.rangeLast, d.rangeTotal);
    return bytes;
}

std::size_t CAutoDownload_Curl::OnWrite(const char* data, std::size_t bytes) {
    Impl& d = *m_impl;
    if (d.body == Impl::Body::Undecided) d.body = static_cast<Impl::Body>(DecideBody());
    if (d.body != Impl::Body::Write) return 0; // ends the transfer
    if (static_cast<std::uint64_t>(bytes) > static_cast<std::uint64_t>(d.bound - d.received)) {
        d.tooLarge = true;
        return 0;
    }
    const std::size_t written = std::fwrite(data, 1, bytes, d.stream);
    d.fileEmpty = false;
    d.received += static_cast<std::int64_t>(written);
    // libcurl's own limit lets bursts through and holds one transfer only: the
    // shared budget holds this one until its bytes are due. Stop ends the wait.
    if (d.budget && !d.budget->Take(static_cast<std::int64_t>(written), [this] { return GetStatus() < AD_RUNNING; }))
        return 0;
    return written;
}

int CAutoDownload_Curl::OnProgress(std::int64_t dltotal, std::int64_t dlnow) {
    if (GetStatus() < 0x10000) return 1; // stopped: libcurl aborts the transfer
    if (dltotal == 0 || dlnow == 0) return 0;
    // A continued transfer counts the bytes kept from before.
    const std::int64_t base = m_impl->base.load();
    dltotal += base;
    dlnow += base;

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
