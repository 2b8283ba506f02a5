/*
 * Runs one HTTP GET on a pool worker and writes its body to a segment file, turning each step of
 * the transfer into a numbered event. Init splits the URL on the caller's thread. Execute then
 * opens the file, installs the libcurl hooks through SetupTransfer and blocks in
 * curl_easy_perform, whose callbacks come back into OnInternetStatus, OnHeaderLine and OnData.
 * FinishTransfer turns libcurl's result into a last event if no hook has sent one. Notify carries
 * the events to the manager, and after one of phase 2 or 3 it sends nothing more.
 */
#include <curl/curl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "download/DebugTrace.h"
#include "download/Ferret.h"

namespace FERRET {

namespace {

// The scheme numbers of the original transport for the two schemes that parse.
constexpr int kSchemeHttp = 3;
constexpr int kSchemeHttps = 4;
// The transport's own time-outs: a connection must be made, and data must keep
// coming, within a minute.
constexpr long kConnectTimeoutSeconds = 60;
// Used with a limit of 1 byte per second: a transfer slower than that for 60 seconds ends with
// CURLE_OPERATION_TIMEDOUT.
constexpr long kStallSeconds = 60;
// One redirect too many makes libcurl give up before a final response, which FinishTransfer
// reports as event 21.
constexpr long kMaxRedirects = 30;
// The pieces are small: the segment file gathers them into large writes, and libcurl
// receives in blocks as large as the libcurl engine's.
constexpr std::size_t kSegmentBufferBytes = 256 * 1024;
constexpr long kReceiveBufferSize = 100 * 1024;

// The format must hold exactly one %lld. Text beyond 511 bytes is cut.
std::string Format(const char* format, long long value) {
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The format must take a %s and then a %lld, in that order. Text beyond 1023 bytes is cut, so a
// very long path can push the error number out.
std::string Format(const char* format, const std::string& value, long long number) {
    char text[1024];
    std::snprintf(text, sizeof text, format, value.c_str(), number);
    return text;
}

// Empty when the part is absent, such as a URL without a query. The text belongs to libcurl's
// allocator, so it is copied into the result before its owner releases it.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    const CURLUcode rc = curl_url_get(url, part, &text, flags);
    const CurlText owned(text);
    if (rc != CURLUE_OK || text == nullptr) return {};
    return text;
}

CFerret& Self(void* data) {
    return *static_cast<CFerret*>(data);
}

// Exceptions must not unwind through libcurl's C frames, so this hook and those below catch
// everything and give the answer that stops the transfer; here that is any nonzero value.
int OnResolverStart(void*, void*, void* data) {
    try {
        Self(data).OnInternetStatus(CFerret::DS_RESOLVING);
        return Self(data).ShouldAbort() ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

// libcurl asks for a socket once it has an address, hence event 5 and then 6 from the same call. A
// host with several addresses can bring both events more than once. A refused socket looks like a
// failed connection to libcurl, but FinishTransfer checks the abort flag first and reports 13.
curl_socket_t OnOpenSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
    try {
        if (purpose == CURLSOCKTYPE_IPCXN) {
            Self(data).OnInternetStatus(CFerret::DS_RESOLVED);
            Self(data).OnInternetStatus(CFerret::DS_CONNECTING);
        }
        if (Self(data).ShouldAbort()) return CURL_SOCKET_BAD;
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    } catch (...) {
        return CURL_SOCKET_BAD;
    }
}

// Runs when the connection is ready and the request has not yet been sent, the last point at which
// a stop keeps the request from the server.
int OnPrerequest(void* data, char*, char*, int, int) {
    try {
        Self(data).OnInternetStatus(CFerret::DS_CONNECTED);
        return Self(data).ShouldAbort() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
    } catch (...) {
        return CURL_PREREQFUNC_ABORT;
    }
}

// Any return other than the byte count makes libcurl end the transfer with CURLE_WRITE_ERROR, so 0
// means stop here and in OnWrite.
size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    try {
        return Self(self).OnHeaderLine(data, size * count);
    } catch (...) {
        return 0;
    }
}

size_t OnWrite(char* data, size_t size, size_t count, void* self) {
    try {
        return Self(self).OnData(data, size * count);
    } catch (...) {
        return 0;
    }
}

// Stop must also reach a transfer in which nothing arrives.
int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl calls this about once a second even on an idle connection, which bounds how long a
    // stop can go unnoticed.
    return Self(self).ShouldAbort() ? 1 : 0;
}

// Consulted only while no body is expected. A time-out (CURLE_OPERATION_TIMEDOUT) therefore gives
// event 18 before the response and event 25 once data was due.
bool IsConnectFailure(int code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return true;
    default: return false;
    }
}

} // namespace

bool ParseDownloadUrl(const std::string& url, ParsedUrl& parsed) {
    parsed = ParsedUrl{};
    const CurlUrlPtr owner(curl_url());
    CURLU* handle = owner.get();
    if (handle == nullptr) return false;
    // With no flags libcurl guesses nothing: a URL without a scheme is refused.
    bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (ok) {
        const std::string scheme = UrlPart(handle, CURLUPART_SCHEME);
        parsed.scheme = scheme == "http" ? kSchemeHttp : scheme == "https" ? kSchemeHttps : -1;
        parsed.host = UrlPart(handle, CURLUPART_HOST);
        parsed.path = UrlPart(handle, CURLUPART_PATH);
        const std::string query = UrlPart(handle, CURLUPART_QUERY);
        if (!query.empty()) parsed.path += "?" + query;
        // The flag supplies the scheme's own port when the URL names none, such as 443 for https.
        const std::string port = UrlPart(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
        parsed.port = static_cast<unsigned short>(std::strtoul(port.c_str(), nullptr, 10));
        parsed.canonical = UrlPart(handle, CURLUPART_URL);
        ok = parsed.scheme > 0 && !parsed.host.empty() && !parsed.canonical.empty();
    }
    if (!ok) parsed.scheme = -1;
    return ok;
}

CFerret::CFerret() = default;

CFerret::~CFerret() {
    // In this order, while the rest of the request stands.
    m_pFile.reset();
    m_hHeaders.reset();
    m_hCurl.reset();
}

// Notifies event 1 or 2 before it returns, on the calling thread and under the link's lock, so the
// caller must not hold that lock. A refusal is phase 0 and does not mark the request as finished.
bool CFerret::Init(const std::string& url, const std::string& segmentPath, std::shared_ptr<ManagerLink> manager) {
    m_strUrl = url;
    m_strSegmentPath = segmentPath;
    // Stored before the checks, so that their failures reach the manager too.
    m_pManager = std::move(manager);
    if (url.empty() || segmentPath.empty()) {
        m_strMessage = "下载地址和本地文件地址不能为空";
        SetEvent(DS_BAD_REQUEST);
        Notify();
        return false;
    }
    ParsedUrl parsed;
    if (!ParseDownloadUrl(url, parsed)) {
        m_strMessage = "地址解析错误: " + url;
        SetEvent(DS_BAD_REQUEST);
        Notify();
        return false;
    }
    m_nScheme = parsed.scheme;
    m_strHost = parsed.host;
    m_strUrlPath = parsed.path;
    m_nPort = parsed.port;
    // From here on the transfer uses libcurl's normalised form of the URL, not the caller's text.
    m_strUrl = parsed.canonical;
    SetEvent(DS_ACCEPTED);
    Notify();
    return true;
}

// An empty message keeps the earlier one: a stop after the response may still show the "FileSize"
// text.
void CFerret::SetEvent(int event, std::string message) {
    m_nEvent = event;
    if (!message.empty()) m_strMessage = std::move(message);
}

// Used with events 13 and 15 to 26, which are all phase 3, so Notify closes the segment file and
// the request is over.
void CFerret::Fail(int event, std::string message) {
    SetEvent(event, std::move(message));
    Notify();
}

bool CFerret::Stopped() {
    if (m_bAbort == 0) return false;
    Fail(DS_STOPPED, {});
    return true;
}

// Waits at most for the piece being written, not for an event being handled, because the file lock
// is never held during Notify.
void CFerret::Abandon() {
    std::lock_guard<std::mutex> guard(m_fileLock);
    m_bAbandoned = true;
    m_bAbort = 1;
}

// Does nothing when the file is already closed, so FinishTransfer and Notify may both call it.
void CFerret::CloseSegmentFile() {
    std::lock_guard<std::mutex> guard(m_fileLock);
    m_pFile.reset();
}

void CFerret::Execute(unsigned long) {
    // A second run would open the segment file with "wb" and empty it.
    if (m_bFinished) return;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        // Opened under the lock, so an Abandon that came first prevents the file from being
        // created at all.
        if (!m_bAbandoned) m_pFile.reset(std::fopen(m_strSegmentPath.c_str(), "wb"));
        // The stream needs a buffer of our own: given none, it keeps its small default.
        m_pFileBuffer = std::make_unique<char[]>(kSegmentBufferBytes);
        // setvbuf must come before any other use of the stream. The buffer holds 262144 / 4096 =
        // 64 full pieces.
        if (m_pFile) std::setvbuf(m_pFile.get(), m_pFileBuffer.get(), _IOFBF, kSegmentBufferBytes);
    }
    if (m_pFile == nullptr) {
        const int error = errno;
        return Fail(DS_FILE_CREATE_FAILED, Format("本地文件创建失败: %s, Error:%lld", m_strSegmentPath, error));
    }
    m_hCurl.reset(curl_easy_init());
    if (m_hCurl == nullptr) return Fail(DS_OPEN_FAILED, Format("(::InternetOpen) Error:%lld\n", CURLE_FAILED_INIT));
    if (Stopped()) return;
    DebugTrace(static_cast<unsigned char>(m_nIndex), 0, "After ::InternetOpen");
    if (!SetupTransfer()) return; // its failure is notified
    // Blocks until the transfer ends; the hooks run on this thread inside the call.
    FinishTransfer(curl_easy_perform(m_hCurl.get()));
}

// Installs the hooks through which the transfer reports its steps (event 17 when
// refused), then the request itself (event 19); events 3 and the check follow.
bool CFerret::SetupTransfer() {
    CURL* h = m_hCurl.get();
    int rc = CURLE_OK;
    // After the first refusal the remaining options are skipped and rc keeps that first error. The
    // value's type is passed on unchanged, and libcurl reads numeric options as long, so numbers
    // given here must be long.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_RESOLVER_START_FUNCTION, &OnResolverStart);
    set(CURLOPT_RESOLVER_START_DATA, this);
    set(CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
    set(CURLOPT_OPENSOCKETDATA, this);
    set(CURLOPT_PREREQFUNCTION, &OnPrerequest);
    set(CURLOPT_PREREQDATA, this);
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &OnWrite);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    if (rc != CURLE_OK) {
        Fail(DS_CALLBACK_FAILED, Format("(::InternetSetStatusCallback), Error:%lld\n", rc));
        return false;
    }
    if (Stopped()) return false;
    DebugTrace(static_cast<unsigned char>(m_nIndex), 0, "After ::InternetConnect");

    // Always from the server, never from a cache on the way.
    const bool headers = AppendHeader(m_hHeaders, "Accept: */*") &&
                         AppendHeader(m_hHeaders, "Cache-Control: no-cache") &&
                         AppendHeader(m_hHeaders, "Pragma: no-cache");
    set(CURLOPT_URL, m_strUrl.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_HTTPHEADER, m_hHeaders.get());
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    // A header that could not be added fails here as well, even when rc is still CURLE_OK.
    if (rc != CURLE_OK || !headers) {
        Fail(DS_OPEN_REQUEST_FAILED, Format("(::HttpOpenRequest), Error:%lld\n", rc));
        return false;
    }
    if (Stopped()) return false;
    DebugTrace(static_cast<unsigned char>(m_nIndex), 0, "After ::HttpOpenRequest");
    SetEvent(DS_REQUEST_OPENED);
    Notify();
    return true;
}

void CFerret::OnInternetStatus(int status) {
    if (m_bFinished) return;
    if (status >= DS_RESOLVING && status <= DS_REDIRECTED) {
        SetEvent(status);
        Notify();
    }
}

// A header line of any response on the way; at the end of the final response's
// headers the status decides (event 9, or 21 to 24), and a redirect that libcurl
// follows is event 8.
std::size_t CFerret::OnHeaderLine(const char* data, std::size_t bytes) {
    if (m_bFinished) return 0;
    // The blank line that closes a response's headers arrives as "\r\n" or "\n".
    const bool endOfHeaders = bytes <= 2 && (bytes == 0 || data[0] == '\r' || data[0] == '\n');
    if (!endOfHeaders) {
        const std::string line(data, bytes);
        // Without this reset, the Location of a followed redirect would still count for the next
        // response.
        if (line.rfind("HTTP/", 0) == 0) m_bLocation = false; // a new response begins
        // The data has no terminating zero, so the length is checked first; header names are
        // compared without regard to case.
        if (bytes > 9 && strncasecmp(data, "location:", 9) == 0) m_bLocation = true;
        return bytes;
    }
    CURL* h = m_hCurl.get();
    long code = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0) {
        Fail(DS_STATUS_UNREADABLE, Format("Failed in call to HttpQueryInfo for HTTP query status code, Error:%lld\n",
                                          CURLE_WEIRD_SERVER_REPLY));
        return 0;
    }
    if (code < 200) return bytes; // an interim response: the real one follows
    // A 3xx without a Location, such as 304, cannot be followed and goes on as a final response,
    // ending in event 24.
    if (code >= 300 && code < 400 && m_bLocation) {
        OnInternetStatus(DS_REDIRECTED);
        return m_bFinished ? 0 : bytes;
    }
    return OnFinalResponse(code) ? bytes : 0;
}

// Only 200 lets the body in; 204 or 206 is event 24. A false return makes OnHeaderLine answer 0,
// which ends the transfer with the event already notified.
bool CFerret::OnFinalResponse(long code) {
    if (code == 407) {
        Fail(DS_PROXY_AUTH, Format("Authentication errors, Status Code:%lld\n", code));
        return false;
    }
    if (code == 401) {
        Fail(DS_AUTH, Format("Authentication errors, Status Code:%lld\n", code));
        return false;
    }
    if (code != 200) {
        Fail(DS_BAD_STATUS, {});
        return false;
    }
    if (Stopped()) return false;
    DebugTrace(static_cast<unsigned char>(m_nIndex), 0, "After ::HttpQueryInfo(HTTP_QUERY_STATUS_CODE)");
    curl_off_t length = -1;
    // libcurl gives -1 when the server announces no length, as with a chunked body; the length
    // then stays unknown.
    if (curl_easy_getinfo(m_hCurl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        m_bLengthKnown = true;
        m_nContentLength = static_cast<std::int64_t>(length);
        m_strMessage = Format("FileSize: %lld", static_cast<long long>(length));
    }
    SetEvent(DS_RESPONSE);
    Notify();
    // The handler of event 9 may itself have led to a stop, so the flag is read again before data
    // is accepted.
    if (Stopped()) return false;
    m_nReceived = 0;
    // Set at the end of the headers rather than at the first data, so an empty 200 body still ends
    // as received.
    m_bBody = true;
    SetEvent(DS_RECEIVING);
    Notify();
    return !m_bFinished;
}

// libcurl's blocks are cut into the pieces that the progress counts: one write, one
// event and one check of the abort flag per piece.
std::size_t CFerret::OnData(const char* data, std::size_t bytes) {
    if (m_bFinished || !m_bBody) return 0;
    std::size_t done = 0;
    while (done < bytes) {
        if (m_nAnswer != 0) return 0; // the manager wants no more: the transfer ends here
        // A block of 10000 bytes becomes pieces of 4096, 4096 and 1808. Pieces are not joined
        // across calls, so a block of 100 bytes is one piece.
        const std::size_t piece = std::min(kPieceBytes, bytes - done);
        std::size_t written = 0;
        int error = 0;
        {
            // Covers the write alone and is released before Notify takes the manager's lock.
            std::lock_guard<std::mutex> guard(m_fileLock);
            if (m_bAbandoned || m_pFile == nullptr) {
                written = piece; // nothing is written any more; the check below ends it
            } else {
                written = std::fwrite(data + done, 1, piece, m_pFile.get());
                error = errno;
            }
        }
        if (m_bAbandoned) {
            Stopped();
            return 0;
        }
        // Writes go to the stream's buffer first, so a full disk may show up only several pieces
        // after the data that did not fit.
        if (written < piece) {
            Fail(DS_WRITE_FAILED, Format("写本地文件是发生异常, Error:%lld", error));
            return 0;
        }
        done += piece;
        m_nReceived += static_cast<std::int64_t>(piece);
        // The event is still 10 from OnFinalResponse; only the received count has changed.
        Notify();
        if (m_bFinished || Stopped()) return 0;
    }
    return bytes;
}

// After the transfer: all data in (event 11), stopped (13), or the transport's
// failure by where it happened (18, 20, 21 before the response, 25 after it).
void CFerret::FinishTransfer(int code) {
    // If a hook has already sent the last event, the code merely echoes its refusal and is
    // ignored.
    if (!m_bFinished) {
        // Checked before the code because a stop can surface as several different libcurl errors.
        // It also wins over a transfer that completed.
        if (m_bAbort != 0) {
            Fail(DS_STOPPED, {});
        } else if (code == CURLE_OK && m_bBody) {
            CloseSegmentFile();
            SetEvent(DS_RECEIVED);
            Notify();
        } else if (code == CURLE_WRITE_ERROR && m_bBody && m_nAnswer != 0) {
            CloseSegmentFile(); // the manager ended the data loop: what came is all
            SetEvent(DS_RECEIVED);
            Notify();
        } else if (m_bBody) {
            Fail(DS_READ_FAILED, Format("(::InternetReadFile), Error:%lld\n", code));
        } else if (IsConnectFailure(code)) {
            Fail(DS_CONNECT_FAILED, Format("(::InternetConnect), Error:%lld\n", code));
        } else if (code == CURLE_SEND_ERROR) {
            Fail(DS_SEND_FAILED, Format("(::HttpSendRequest), Error:%lld\n", code));
        } else {
            Fail(DS_STATUS_UNREADABLE,
                 Format("Failed in call to HttpQueryInfo for HTTP query status code, Error:%lld\n", code));
        }
    }
    // The request's handles close after the transfer has returned: libcurl's own
    // callbacks cannot end the handle they run in.
    m_hHeaders.reset();
    // A request that left Execute before the transfer keeps its handles until the destructor.
    m_hCurl.reset();
}

void CFerret::Notify() {
    if (m_bFinished) return;
    const int event = m_nEvent;
    // The phase follows from the event number: 2 gives 0 (preparing), 10 gives 1 (running), 11
    // gives 2 (received) and 13 gives 3 (failed or stopped).
    m_nPhase = event <= 2 ? 0 : event <= 10 ? 1 : event <= 12 ? 2 : 3;
    if (m_nPhase == 3) DebugTrace(static_cast<unsigned char>(m_nIndex), 0, "%s", m_strMessage.c_str());
    if (m_nPhase >= 2) {
        // Closed before the manager hears of the end: on event 11 it renames or copies the segment
        // file at once, while the last data may still sit in the stream's buffer.
        CloseSegmentFile();
        m_bFinished = true;
    }
    if (!m_pManager) return;
    // Held for the whole handler, so the manager's destructor cannot cut the link halfway through.
    // The handler must not cause another Notify that reaches this lock, which is not recursive.
    std::lock_guard<std::mutex> guard(m_pManager->lock);
    // The answer is kept for OnData, which ends the data loop on any nonzero value. Once the link
    // is cut the last answer stands.
    if (m_pManager->manager) m_nAnswer = m_pManager->manager->OnRequestEvent(*this);
}

} // namespace FERRET
