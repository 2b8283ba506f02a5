// The worker-pool engine's transport on Windows: WinINet, synchronous, one internet,
// connection and request handle per request; its status callback reports the steps.
#include "platform/win32/WidePath.h" // <windows.h> first

#include <wininet.h>

#include <cstdlib>
#include <string>

#include "download/DebugTrace.h"
#include "download/Ferret.h"

namespace FERRET {

namespace {

constexpr int kSchemeHttp = INTERNET_SCHEME_HTTP;
constexpr int kSchemeHttps = INTERNET_SCHEME_HTTPS;
static_assert(kSchemeHttp == 3 && kSchemeHttps == 4);
// The largest URL and host name the parsing takes.
constexpr DWORD kUrlChars = 2084;
constexpr DWORD kHostChars = 260;
// A connection must be made, and data must keep coming, within a minute.
constexpr DWORD kTimeoutMs = 60 * 1000;
constexpr DWORD kConnectionsPerServer = 2;

// WinINet's steps as the request's events 4 to 8 (0: not one).
int EventOf(DWORD status) {
    switch (status) {
    case INTERNET_STATUS_RESOLVING_NAME: return CFerret::DS_RESOLVING;
    case INTERNET_STATUS_NAME_RESOLVED: return CFerret::DS_RESOLVED;
    case INTERNET_STATUS_CONNECTING_TO_SERVER: return CFerret::DS_CONNECTING;
    case INTERNET_STATUS_CONNECTED_TO_SERVER: return CFerret::DS_CONNECTED;
    case INTERNET_STATUS_REDIRECT: return CFerret::DS_REDIRECTED;
    default: return 0;
    }
}

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    const int event = EventOf(status);
    if (event == 0 || context == 0) return;
    try {
        reinterpret_cast<CFerret*>(context)->OnInternetStatus(event);
    } catch (...) {
        // nothing may pass back into WinINet
    }
}

// HttpSendRequest makes the connection: a failure to reach the server, or to trust
// it, is the connection's, as on Linux.
bool IsConnectFailure(DWORD error) {
    switch (error) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_TIMEOUT:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED: return true;
    default: return false;
    }
}

// A header of the response as text into a 32-byte buffer; false when it has none.
bool QueryHeader(HINTERNET request, DWORD header, char (&text)[32]) {
    DWORD size = sizeof text;
    if (!HttpQueryInfoA(request, header, text, &size, nullptr)) return false;
    text[size < sizeof text ? size : sizeof text - 1] = '\0';
    return true;
}

constexpr int kMaxRedirects = 30;

// Where a redirect (301, 302, 303, 307, 308 with a Location) leads, made absolute
// against the URL it came from; false for any other response.
bool RedirectTarget(HINTERNET request, const std::string& from, std::string& target) {
    char text[32];
    if (!QueryHeader(request, HTTP_QUERY_STATUS_CODE, text)) return false;
    const long code = std::atol(text);
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return false;
    std::string location(kUrlChars + 1, '\0');
    DWORD size = static_cast<DWORD>(location.size());
    if (!HttpQueryInfoA(request, HTTP_QUERY_LOCATION, location.data(), &size, nullptr) || size == 0) return false;
    location.resize(size);
    std::string combined(kUrlChars + 1, '\0');
    DWORD length = static_cast<DWORD>(combined.size());
    if (!InternetCombineUrlA(from.c_str(), location.c_str(), combined.data(), &length, ICU_BROWSER_MODE)) {
        target.clear(); // a target that cannot be made: the redirect fails
        return true;
    }
    combined.resize(length);
    target = combined;
    return true;
}

} // namespace

struct CFerret::Transport {
    HINTERNET internet = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;

    // The request, the connection and the internet handle, in this order; the
    // callback goes first, so that the closing reaches no request.
    ~Transport() {
        if (internet) InternetSetStatusCallbackA(internet, nullptr);
        if (request) InternetCloseHandle(request);
        if (connection) InternetCloseHandle(connection);
        if (internet) InternetCloseHandle(internet);
    }
};

void CFerret::TransportDeleter::operator()(Transport* transport) const {
    delete transport;
}

// Closing the request ends a call that waits on it (the connection, the response, a
// read), which then fails; the worker finds the abort flag set.
void CFerret::InterruptTransfer() {
    std::lock_guard<std::mutex> guard(m_transportLock);
    if (m_pTransport && m_pTransport->request) {
        InternetCloseHandle(m_pTransport->request);
        m_pTransport->request = nullptr;
    }
}

void CFerret::Transfer() {
    {
        std::lock_guard<std::mutex> guard(m_transportLock);
        m_pTransport.reset(new Transport);
    }
    Transport& t = *m_pTransport;
    const auto context = reinterpret_cast<DWORD_PTR>(this);
    // The system's proxy settings; synchronous.
    t.internet = InternetOpenA(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (t.internet == nullptr) return FailWith(DS_OPEN_FAILED, "(::InternetOpen) Error:%lld\n", GetLastError());
    if (Stopped()) return;
    DebugTrace(static_cast<unsigned char>(m_nIndex), 0, "After ::InternetOpen");
    if (InternetSetStatusCallbackA(t.internet, &OnStatus) == INTERNET_INVALID_STATUS_CALLBACK)
        return FailWith(DS_CALLBACK_FAILED, "(::InternetSetStatusCallback), Error:%lld\n", GetLastError());
    if (Stopped()) return;
    DWORD timeout = kTimeoutMs;
    InternetSetOptionA(t.internet, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(t.internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    // Redirects are followed here, not by WinINet, which would follow a loop without
    // end: up to kMaxRedirects, each one told as its step (event 8).
    HINTERNET request = nullptr;
    for (int redirects = 0;; ++redirects) {
        // Both schemes are the HTTP service; https is asked for by the request's flag.
        t.connection = InternetConnectA(t.internet, m_strHost.c_str(), m_nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                        0, context);
        if (t.connection == nullptr)
            return FailWith(DS_CONNECT_FAILED, "(::InternetConnect), Error:%lld\n", GetLastError());
        if (Stopped()) return;
        if (redirects == 0) DebugTrace(static_cast<unsigned char>(m_nIndex), 0, "After ::InternetConnect");
        // Always from the server, never from a cache. HTTPS verifies the server's
        // certificate against the system's store: no flag ignores a fault of it.
        const char* accept[] = {"*/*", nullptr};
        const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT |
                            (m_nScheme == kSchemeHttps ? INTERNET_FLAG_SECURE : 0);
        // The worker keeps its own copy of the request's handle: SetAbort may close it.
        request =
            HttpOpenRequestA(t.connection, nullptr, m_strUrlPath.c_str(), nullptr, nullptr, accept, flags, context);
        {
            std::lock_guard<std::mutex> guard(m_transportLock);
            t.request = request;
        }
        if (request == nullptr)
            return FailWith(DS_OPEN_REQUEST_FAILED, "(::HttpOpenRequest), Error:%lld\n", GetLastError());
        if (Stopped()) return;
        if (redirects == 0) {
            DebugTrace(static_cast<unsigned char>(m_nIndex), 0, "After ::HttpOpenRequest");
            SetEvent(DS_REQUEST_OPENED);
            Notify();
        }

        if (!HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
            const DWORD error = GetLastError();
            return FinishTransfer(IsConnectFailure(error) ? TransferFault::Connect : TransferFault::Send, error);
        }
        if (Stopped()) return;
        std::string target;
        if (!RedirectTarget(request, m_strUrl, target)) break; // the final response
        if (redirects == kMaxRedirects) return FinishTransfer(TransferFault::Other, ERROR_HTTP_REDIRECT_FAILED);
        ParsedUrl next;
        if (!ParseDownloadUrl(target, next)) return FinishTransfer(TransferFault::Other, ERROR_HTTP_REDIRECT_FAILED);
        OnInternetStatus(DS_REDIRECTED);
        if (Stopped()) return;
        {
            std::lock_guard<std::mutex> guard(m_transportLock);
            if (t.request) InternetCloseHandle(t.request);
            t.request = nullptr;
        }
        InternetCloseHandle(t.connection);
        t.connection = nullptr;
        m_nScheme = next.scheme;
        m_strHost = next.host;
        m_strUrlPath = next.path;
        m_nPort = next.port;
        m_strUrl = next.canonical;
    }
    char text[32];
    if (!QueryHeader(request, HTTP_QUERY_STATUS_CODE, text))
        return FinishTransfer(TransferFault::Other, GetLastError());
    const long code = std::atol(text);
    std::int64_t length = -1;
    char lengthText[32];
    if (QueryHeader(request, HTTP_QUERY_CONTENT_LENGTH, lengthText)) length = std::strtoll(lengthText, nullptr, 10);
    if (!OnFinalResponse(code, length)) return FinishTransfer(TransferFault::Other, 0); // notified already

    // Each read takes what has come, up to a piece: WinINet's read waits until it has
    // filled its buffer, and the check after each piece must come while data flow.
    char piece[kPieceBytes];
    for (;;) {
        DWORD available = 0;
        if (!InternetQueryDataAvailable(request, &available, 0, 0))
            return FinishTransfer(TransferFault::Other, GetLastError());
        const DWORD want = available == 0 ? 1 : available < sizeof piece ? available : sizeof piece;
        DWORD got = 0;
        if (!InternetReadFile(request, piece, want, &got)) return FinishTransfer(TransferFault::Other, GetLastError());
        if (got == 0) break;
        if (OnData(piece, got) != got) return FinishTransfer(TransferFault::Cut, 0);
    }
    FinishTransfer(TransferFault::None, 0);
}

bool ParseDownloadUrl(const std::string& url, ParsedUrl& parsed) {
    parsed = ParsedUrl{};
    // Canonicalised as a browser does, what follows "?" or "#" left as it is.
    std::string canonical(kUrlChars, '\0');
    DWORD size = static_cast<DWORD>(canonical.size());
    if (!InternetCanonicalizeUrlA(url.c_str(), canonical.data(), &size, ICU_BROWSER_MODE)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
        canonical.assign(size + 1, '\0');
        size = static_cast<DWORD>(canonical.size());
        if (!InternetCanonicalizeUrlA(url.c_str(), canonical.data(), &size, ICU_BROWSER_MODE)) return false;
    }
    canonical.resize(size);
    // The path with its query: no extra information is asked for apart.
    char host[kHostChars + 1] = {};
    std::string path(kUrlChars + 1, '\0');
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    if (!InternetCrackUrlA(canonical.c_str(), static_cast<DWORD>(canonical.size()), 0, &parts)) return false;
    if (parts.nScheme != kSchemeHttp && parts.nScheme != kSchemeHttps) return false;
    parsed.host.assign(host, parts.dwHostNameLength);
    if (parsed.host.empty()) return false;
    parsed.scheme = parts.nScheme;
    parsed.path.assign(path.data(), parts.dwUrlPathLength);
    parsed.port = parts.nPort;
    parsed.canonical = canonical;
    return true;
}

void LimitConnectionsPerServer() {
    DWORD limit = kConnectionsPerServer;
    InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &limit, sizeof limit);
    InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &limit, sizeof limit);
}

} // namespace FERRET
