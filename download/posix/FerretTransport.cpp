// The worker-pool engine's transport on Linux: libcurl, one easy handle per request.
// Its hooks report the steps that WinINet's status callback reports on Windows.
#include <curl/curl.h>
#include <strings.h>

#include <cstdlib>
#include <string>

#include "download/CurlGlobal.h"
#include "download/CurlHandles.h"
#include "download/DebugTrace.h"
#include "download/Ferret.h"
#include "download/NetSocket.h"

namespace FERRET {

namespace {

// The scheme numbers of the original transport for the two schemes that parse.
constexpr int kSchemeHttp = 3;
constexpr int kSchemeHttps = 4;
// The transport's own time-outs: a connection must be made, and data must keep
// coming, within a minute.
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 30;
// libcurl receives in blocks as large as the libcurl engine's.
constexpr long kReceiveBufferSize = 100 * 1024;

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    const CURLUcode rc = curl_url_get(url, part, &text, flags);
    const CurlText owned(text);
    if (rc != CURLUE_OK || text == nullptr) return {};
    return text;
}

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

struct CFerret::Transport {
    CFerret& request;
    CurlEasyPtr curl;
    CurlHeaderList headers; // freed before the handle
    bool location = false;  // the response under way names a redirect target

    explicit Transport(CFerret& owner) : request(owner), curl(curl_easy_init()) {}
    ~Transport() {
        headers.reset();
        curl.reset();
    }

    static Transport& Of(void* data) { return *static_cast<Transport*>(data); }

    static int OnResolverStart(void*, void*, void* data) {
        try {
            Of(data).request.OnInternetStatus(DS_RESOLVING);
            return Of(data).request.ShouldAbort() ? 1 : 0;
        } catch (...) {
            return 1;
        }
    }

    static curl_socket_t OnOpenSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
        try {
            CFerret& request = Of(data).request;
            if (purpose == CURLSOCKTYPE_IPCXN) {
                request.OnInternetStatus(DS_RESOLVED);
                request.OnInternetStatus(DS_CONNECTING);
            }
            if (request.ShouldAbort()) return CURL_SOCKET_BAD;
            return OpenNetSocket(address->family, address->socktype, address->protocol);
        } catch (...) {
            return CURL_SOCKET_BAD;
        }
    }

    static int OnPrerequest(void* data, char*, char*, int, int) {
        try {
            Of(data).request.OnInternetStatus(DS_CONNECTED);
            return Of(data).request.ShouldAbort() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
        } catch (...) {
            return CURL_PREREQFUNC_ABORT;
        }
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        try {
            return Of(self).OnHeaderLine(data, size * count);
        } catch (...) {
            return 0;
        }
    }

    static size_t OnWrite(char* data, size_t size, size_t count, void* self) {
        try {
            return Of(self).request.OnData(data, size * count);
        } catch (...) {
            return 0;
        }
    }

    // Stop must also reach a transfer in which nothing arrives.
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return Of(self).request.ShouldAbort() ? 1 : 0;
    }

    // A header line of any response on the way; at the end of the final response's
    // headers the status decides (event 9, or 21 to 24), and a redirect that libcurl
    // follows is event 8.
    std::size_t OnHeaderLine(const char* data, std::size_t bytes) {
        if (request.m_bFinished) return 0;
        const bool endOfHeaders = bytes <= 2 && (bytes == 0 || data[0] == '\r' || data[0] == '\n');
        if (!endOfHeaders) {
            const std::string line(data, bytes);
            if (line.rfind("HTTP/", 0) == 0) location = false; // a new response begins
            if (bytes > 9 && strncasecmp(data, "location:", 9) == 0) location = true;
            return bytes;
        }
        long code = 0;
        if (curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0) {
            request.FailWith(DS_STATUS_UNREADABLE,
                             "Failed in call to HttpQueryInfo for HTTP query status code, Error:%lld\n",
                             CURLE_WEIRD_SERVER_REPLY);
            return 0;
        }
        if (code < 200) return bytes; // an interim response: the real one follows
        if (code >= 300 && code < 400 && location) {
            request.OnInternetStatus(DS_REDIRECTED);
            return request.m_bFinished ? 0 : bytes;
        }
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
        return request.OnFinalResponse(code, length >= 0 ? static_cast<std::int64_t>(length) : -1) ? bytes : 0;
    }

    // Installs the hooks through which the transfer reports its steps (event 17 when
    // refused), then the request itself (event 19); events 3 and the check follow.
    bool Setup() {
        CURL* h = curl.get();
        int rc = CURLE_OK;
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
            request.FailWith(DS_CALLBACK_FAILED, "(::InternetSetStatusCallback), Error:%lld\n", rc);
            return false;
        }
        if (request.Stopped()) return false;
        DebugTrace(static_cast<unsigned char>(request.m_nIndex), 0, "After ::InternetConnect");

        // Always from the server, never from a cache on the way.
        const bool added = AppendHeader(headers, "Accept: */*") && AppendHeader(headers, "Cache-Control: no-cache") &&
                           AppendHeader(headers, "Pragma: no-cache");
        set(CURLOPT_URL, request.m_strUrl.c_str());
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_USERAGENT, kUserAgent);
        set(CURLOPT_HTTPHEADER, headers.get());
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, kMaxRedirects);
        set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
        // HTTPS is verified (libcurl's default), against the authorities of a CA file
        // when one is named.
        const std::string caFile = DownloadCaFile();
        if (!caFile.empty()) set(CURLOPT_CAINFO, caFile.c_str());
        if (rc != CURLE_OK || !added) {
            request.FailWith(DS_OPEN_REQUEST_FAILED, "(::HttpOpenRequest), Error:%lld\n", rc);
            return false;
        }
        if (request.Stopped()) return false;
        DebugTrace(static_cast<unsigned char>(request.m_nIndex), 0, "After ::HttpOpenRequest");
        request.SetEvent(DS_REQUEST_OPENED);
        request.Notify();
        return true;
    }
};

void CFerret::TransportDeleter::operator()(Transport* transport) const {
    delete transport;
}

void CFerret::InterruptTransfer() {
    // libcurl's progress hook looks at the flag at least once a second.
}

void CFerret::Transfer() {
    {
        std::lock_guard<std::mutex> guard(m_transportLock);
        m_pTransport.reset(new Transport(*this));
    }
    Transport& transport = *m_pTransport;
    if (transport.curl == nullptr) return FailWith(DS_OPEN_FAILED, "(::InternetOpen) Error:%lld\n", CURLE_FAILED_INIT);
    if (Stopped()) return;
    DebugTrace(static_cast<unsigned char>(m_nIndex), 0, "After ::InternetOpen");
    if (!transport.Setup()) return; // its failure is notified
    const CURLcode code = curl_easy_perform(transport.curl.get());
    const TransferFault fault = code == CURLE_OK            ? TransferFault::None
                                : code == CURLE_WRITE_ERROR ? TransferFault::Cut
                                : IsConnectFailure(code)    ? TransferFault::Connect
                                : code == CURLE_SEND_ERROR  ? TransferFault::Send
                                                            : TransferFault::Other;
    FinishTransfer(fault, code);
}

bool ParseDownloadUrl(const std::string& url, ParsedUrl& parsed) {
    parsed = ParsedUrl{};
    const CurlUrlPtr owner(curl_url());
    CURLU* handle = owner.get();
    if (handle == nullptr) return false;
    bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (ok) {
        const std::string scheme = UrlPart(handle, CURLUPART_SCHEME);
        parsed.scheme = scheme == "http" ? kSchemeHttp : scheme == "https" ? kSchemeHttps : -1;
        parsed.host = UrlPart(handle, CURLUPART_HOST);
        parsed.path = UrlPart(handle, CURLUPART_PATH);
        const std::string query = UrlPart(handle, CURLUPART_QUERY);
        if (!query.empty()) parsed.path += "?" + query;
        const std::string port = UrlPart(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
        parsed.port = static_cast<unsigned short>(std::strtoul(port.c_str(), nullptr, 10));
        parsed.canonical = UrlPart(handle, CURLUPART_URL);
        ok = parsed.scheme > 0 && !parsed.host.empty() && !parsed.canonical.empty();
    }
    if (!ok) parsed.scheme = -1;
    return ok;
}

void LimitConnectionsPerServer() {
    // libcurl opens one connection per request: with one worker per download the
    // limit of two holds by itself.
}

} // namespace FERRET
