#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "download/DebugTrace.h"
#include "download/Ferret.h"

// The request's steps, events and texts, the same over both systems' transports
// (download/posix/FerretTransport.cpp, download/win32/FerretTransport.cpp).

namespace FERRET {

namespace {

// The pieces are small: the segment file gathers them into large writes.
constexpr std::size_t kSegmentBufferBytes = 256 * 1024;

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

} // namespace

CFerret::CFerret() = default;

CFerret::~CFerret() {
    // In this order, while the rest of the request stands.
    m_pFile.reset();
    std::lock_guard<std::mutex> guard(m_transportLock);
    m_pTransport.reset();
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

void CFerret::FailWith(int event, const char* format, long long error) {
    Fail(event, Format(format, error));
}

bool CFerret::Stopped() {
    if (m_bAbort == 0) return false;
    Fail(DS_STOPPED, {});
    return true;
}

void CFerret::SetAbort() {
    m_bAbort = 1;
    InterruptTransfer();
}

void CFerret::Abandon() {
    std::lock_guard<std::mutex> guard(m_fileLock);
    m_bAbandoned = true;
    m_bAbort = 1;
    // Closed here, so that whoever abandons the request may remove the file at once.
    m_pFile.reset();
    InterruptTransfer();
}

// Does nothing when the file is already closed, so FinishTransfer and Notify may both call it.
void CFerret::CloseSegmentFile() {
    std::lock_guard<std::mutex> guard(m_fileLock);
    m_pFile.reset();
}

void CFerret::Execute(unsigned long) {
    if (m_bFinished) return;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        if (!m_bAbandoned) m_pFile = OpenStream(m_strSegmentPath, "wb");
        // The stream needs a buffer of our own: given none, it keeps its small default.
        m_pFileBuffer = std::make_unique<char[]>(kSegmentBufferBytes);
        if (m_pFile) std::setvbuf(m_pFile.get(), m_pFileBuffer.get(), _IOFBF, kSegmentBufferBytes);
    }
    if (m_pFile == nullptr) {
        const int error = errno;
        return Fail(DS_FILE_CREATE_FAILED, Format("本地文件创建失败: %s, Error:%lld", m_strSegmentPath, error));
    }
    Transfer();
}

void CFerret::OnInternetStatus(int status) {
    if (m_bFinished) return;
    if (status >= DS_RESOLVING && status <= DS_REDIRECTED) {
        SetEvent(status);
        Notify();
    }
}

bool CFerret::OnFinalResponse(long code, std::int64_t length) {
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
    if (length >= 0) {
        m_bLengthKnown = true;
        m_nContentLength = length;
        m_strMessage = Format("FileSize: %lld", static_cast<long long>(length));
    }
    SetEvent(DS_RESPONSE);
    Notify();
    if (Stopped()) return false;
    m_nReceived = 0;
    m_bBody = true;
    SetEvent(DS_RECEIVING);
    Notify();
    return !m_bFinished;
}

// The transport's blocks are cut into the pieces that the progress counts: one write,
// one event and one check of the abort flag per piece.
std::size_t CFerret::OnData(const char* data, std::size_t bytes) {
    if (m_bFinished || !m_bBody) return 0;
    std::size_t done = 0;
    while (done < bytes) {
        if (m_nAnswer != 0) return 0; // the manager wants no more: the transfer ends here
        const std::size_t piece = std::min(kPieceBytes, bytes - done);
        if (m_nReceived + static_cast<std::int64_t>(piece) > m_nMaxBytes) {
            // Never a byte past the bound on the disk: the transfer ends as stopped.
            m_bOverBound = true;
            m_bAbort = 1;
            Stopped();
            return 0;
        }
        std::size_t written = 0;
        int error = 0;
        {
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
        if (written < piece) {
            Fail(DS_WRITE_FAILED, Format("写本地文件是发生异常, Error:%lld", error));
            return 0;
        }
        done += piece;
        m_nReceived += static_cast<std::int64_t>(piece);
        Notify();
        if (m_bFinished || Stopped()) return 0;
    }
    return bytes;
}

// All data in (event 11), stopped (13), or the transport's failure by where it
// happened (18, 20, 21 before the response, 25 after it).
void CFerret::FinishTransfer(TransferFault fault, long long error) {
    if (!m_bFinished) {
        if (m_bAbort != 0) {
            Fail(DS_STOPPED, {});
        } else if (fault == TransferFault::None && m_bBody) {
            CloseSegmentFile();
            SetEvent(DS_RECEIVED);
            Notify();
        } else if (fault == TransferFault::Cut && m_bBody && m_nAnswer != 0) {
            CloseSegmentFile(); // the manager ended the data loop: what came is all
            SetEvent(DS_RECEIVED);
            Notify();
        } else if (m_bBody) {
            Fail(DS_READ_FAILED, Format("(::InternetReadFile), Error:%lld\n", error));
        } else if (fault == TransferFault::Connect) {
            Fail(DS_CONNECT_FAILED, Format("(::InternetConnect), Error:%lld\n", error));
        } else if (fault == TransferFault::Send) {
            Fail(DS_SEND_FAILED, Format("(::HttpSendRequest), Error:%lld\n", error));
        } else {
            Fail(DS_STATUS_UNREADABLE,
                 Format("Failed in call to HttpQueryInfo for HTTP query status code, Error:%lld\n", error));
        }
    }
    // The transport's handles close after the transfer has returned: its own hooks
    // cannot end the handle they run in.
    std::lock_guard<std::mutex> guard(m_transportLock);
    m_pTransport.reset();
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
