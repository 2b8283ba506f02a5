#pragma once
// The worker-pool downloader behind CAutoDownload_Ferret: a manager per download
// (CDownManager), a small thread pool (CThreadPool) and one HTTP GET per request
// (CFerret) into a segment file, every step of which is reported to the manager.
//
// Ownership: a request is shared by the manager's segment table and the worker that
// executes it; the manager reaches it only to set its abort flag. The request reaches
// the manager through a link that the manager's destructor cuts (waiting for a call
// in progress), so a worker that outlives its manager never touches it again, nor its
// segment file: the request is abandoned first, and an abandoned request writes
// nothing more.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/CAutoDownload.h"
#include "download/ReceiveBudget.h"
#include "platform/Event.h"
#include "platform/FileIo.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"
#include "util/ServerLimits.h"

namespace FERRET {

// A work item of the pool; the worker releases it after Execute.
class CThreadRequest {
public:
    virtual ~CThreadRequest() = default;
    virtual void Execute(unsigned long threadId) = 0;
};

// Thrown by SuicidePill::Execute: the worker that meets it ends.
struct SuicideException {};

class SuicidePill : public CThreadRequest {
public:
    void Execute(unsigned long threadId) override;
};

// A first-in first-out queue of requests served by worker threads.
class CThreadPool {
public:
    static constexpr int kQueueCapacity = 100;
    // How long Shutdown waits for each worker before leaving it to end on its own.
    static constexpr int kShutdownWaitMs = 10;

    // Throws std::runtime_error ("Can't Create QueueAccessSemaphone" or "Can't Create
    // QueueNotFullEvent") when the queue's semaphore or event cannot be made.
    explicit CThreadPool(int workers = 1);
    virtual ~CThreadPool();
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // Creates the workers suspended, then lets them all run. Returns the number of
    // workers (those that could be created); later calls do nothing more.
    int StartThreads();
    // False for a null request, a pool not started, or a full queue (never waits).
    bool QueueRequest(std::shared_ptr<CThreadRequest> request);
    // One pill per worker, then up to kShutdownWaitMs for each to end. A worker still
    // busy after that finishes its request on its own (it holds what it uses) and then
    // ends without running anything else.
    void Shutdown();
    bool IsStarted() const { return m_bStarted; }

private:
    struct Core;
    static void WorkerLoop(const std::shared_ptr<Core>& core, unsigned long threadId);

    bool m_bStarted = false;
    int m_nWorkers;
    std::vector<std::shared_ptr<ThreadHandle>> m_workers;
    std::shared_ptr<Core> m_core;
};

class CDownManager;

// What a request holds of its manager: cut by the manager's destructor.
struct ManagerLink {
    std::mutex lock; // the manager's lock: serialises its handling of the request's events
    CDownManager* manager = nullptr;
};

// One HTTP GET into one segment file, over the system's transport: libcurl on Linux
// (download/posix/FerretTransport.cpp), WinINet on Windows
// (download/win32/FerretTransport.cpp). The rest of the request is the same on both.
class CFerret : public CThreadRequest, public std::enable_shared_from_this<CFerret> {
public:
    enum DOWN_STATE {
        DS_ACCEPTED = 1,
        DS_BAD_REQUEST = 2,
        DS_REQUEST_OPENED = 3,
        DS_RESOLVING = 4,
        DS_RESOLVED = 5,
        DS_CONNECTING = 6,
        DS_CONNECTED = 7,
        DS_REDIRECTED = 8,
        DS_RESPONSE = 9,
        DS_RECEIVING = 10,
        DS_RECEIVED = 11,
        DS_UNUSED_12 = 12,
        DS_STOPPED = 13,
        DS_UNUSED_14 = 14,
        DS_FILE_CREATE_FAILED = 15,
        DS_OPEN_FAILED = 16,
        DS_CALLBACK_FAILED = 17,
        DS_CONNECT_FAILED = 18,
        DS_OPEN_REQUEST_FAILED = 19,
        DS_SEND_FAILED = 20,
        DS_STATUS_UNREADABLE = 21,
        DS_PROXY_AUTH = 22,
        DS_AUTH = 23,
        DS_BAD_STATUS = 24,
        DS_READ_FAILED = 25,
        DS_WRITE_FAILED = 26,
    };
    // The data loop's piece.
    static constexpr std::size_t kPieceBytes = 4096;
    static constexpr const char* kUserAgent = "DOWN_FERRET_BY_TOVEK";

    CFerret();
    ~CFerret() override;

    bool Init(const std::string& url, const std::string& segmentPath, std::shared_ptr<ManagerLink> manager);
    void Execute(unsigned long threadId) override;
    // A step of the transport: 4 to 8 as the events of the same numbers.
    virtual void OnInternetStatus(int status);
    virtual void Notify();

    // Set by Stop (any thread); read at the check points. A transport whose calls
    // wait without looking at the flag (WinINet's) has its request closed too, which
    // ends the wait.
    void SetAbort();
    // Abort, and no write to the segment file after this returns.
    void Abandon();

    int GetIndex() const { return m_nIndex; }
    int GetPhase() const { return m_nPhase; }
    int GetEvent() const { return m_nEvent; }
    const std::string& GetHost() const { return m_strHost; }
    const std::string& GetUrlPath() const { return m_strUrlPath; }
    int GetScheme() const { return m_nScheme; }
    unsigned short GetPort() const { return m_nPort; }
    bool IsLengthKnown() const { return m_bLengthKnown; }
    std::int64_t GetContentLength() const { return m_nContentLength; }
    std::int64_t GetReceived() const { return m_nReceived; }
    const std::string& GetMessage() const { return m_strMessage; }

    bool ShouldAbort() const { return m_bAbort != 0; }
    // The most body bytes the request writes (kNoSizeBound: any); set before Execute.
    // More ends the request as stopped, with IsOverBound true.
    void SetMaxBytes(std::int64_t bytes) { m_nMaxBytes = bytes; }
    bool IsOverBound() const { return m_bOverBound; }

private:
    // What ended a transfer, as the transport tells it.
    enum class TransferFault {
        None,    // the transport ended well
        Cut,     // a hook of ours ended it (the manager wanted no more data)
        Connect, // no connection to the server: its name, the connection, TLS
        Send,    // the request could not be sent
        Other,   // any other failure
    };
    // The system's transport of one request: its handles and hooks.
    struct Transport;
    struct TransportDeleter {
        void operator()(Transport* transport) const;
    };

    void SetEvent(int event, std::string message = {});
    void Fail(int event, std::string message);
    // Fail with the text of format, which takes the system's error number (%lld).
    void FailWith(int event, const char* format, long long error);
    // True when the abort flag is set: then event 13 and Notify.
    bool Stopped();
    void CloseSegmentFile();
    // Once the segment file is open: opens the transport (events 16, 17, 19, then 3),
    // sends the request and reports its steps (OnInternetStatus), the final response
    // (OnFinalResponse), the data (OnData) and the end (FinishTransfer).
    void Transfer();
    // The final response's status code and announced length (-1: none): event 9, then
    // 10 for a 200 (true); 22, 23 or 24 otherwise, or 13 when stopped (false).
    bool OnFinalResponse(long code, std::int64_t length);
    // Writes received bytes in pieces of kPieceBytes, each one event 10 and one check
    // of the abort flag; fewer bytes than given when the transfer must end (a failure
    // or the stop is notified then, or the manager wants no more).
    std::size_t OnData(const char* data, std::size_t bytes);
    // After the transfer: event 11, 13, or the transport's failure by where it
    // happened (error: the transport's number for the texts). Closes the transport.
    void FinishTransfer(TransferFault fault, long long error);

    int m_nIndex = 0;
    int m_nPhase = 0;
    int m_nEvent = 0;
    std::string m_strUrl;
    std::string m_strSegmentPath;
    std::shared_ptr<ManagerLink> m_pManager;
    int m_nScheme = -1;
    std::string m_strHost;
    std::string m_strUrlPath;
    unsigned short m_nPort = 80;
    std::unique_ptr<Transport, TransportDeleter> m_pTransport;
    // Ends a call of the transport that waits (any thread).
    void InterruptTransfer();
    std::mutex m_transportLock; // the transport's handles, between the worker and SetAbort
    int m_nAnswer = 0;
    std::atomic<int> m_bAbort{0};
    bool m_bLengthKnown = false;
    std::int64_t m_nContentLength = 0;
    std::int64_t m_nReceived = 0;
    std::unique_ptr<char[]> m_pFileBuffer; // outlives the stream (declared before it)
    UniqueFile m_pFile;
    std::mutex m_fileLock; // held while a piece is written; Abandon takes it
    bool m_bAbandoned = false;
    std::string m_strMessage;
    bool m_bBody = false;     // the final response was 200: data follows
    bool m_bFinished = false; // a phase 2 or 3 event was notified
    std::int64_t m_nMaxBytes = kNoSizeBound;
    bool m_bOverBound = false; // the body went past m_nMaxBytes
};

// URL parsing with the transport's own (libcurl's URL interface; WinINet's
// canonicalisation and cracking): http and https parse (scheme numbers 3 and 4);
// anything else, or a URL the transport cannot split, does not.
struct ParsedUrl {
    int scheme = -1;
    std::string host;
    std::string path; // with the query
    unsigned short port = 80;
    std::string canonical;
};
bool ParseDownloadUrl(const std::string& url, ParsedUrl& parsed);

// The transport's process-wide limit of connections to one server, two; set by every
// manager's Init. (libcurl opens one connection per request: with one worker per
// download the limit holds by itself.)
void LimitConnectionsPerServer();

// One download: one segment, one request, one worker.
class CDownManager {
public:
    enum State {
        DM_IDLE = 0,
        DM_READY = 1,
        DM_BAD_REQUEST = 2,
        DM_STARTED = 3,
        DM_RESOLVING = 4,
        DM_DONE = 6,
        DM_WRITE_FAILED = 7,
        DM_FAILED = 8,
        // The response announced, or the transfer brought, more than the bound.
        DM_TOO_LARGE = 9,
        // The transfer ended before the announced length, or went past it.
        DM_SIZE_MISMATCH = 10,
    };
    static constexpr std::int64_t kBlockBytes = 4096;
    // How long a wait gives a stopped request to end before it is abandoned.
    static constexpr std::uint32_t kStopGraceMs = 2000;
    // (owner, kind, a, b): 0 state changed (phase, state); 1 request created (0, the
    // request); 2 a step as text (0, const char*); 3 response (size's low 32 bits,
    // segment count); 4 data (0, first block * 4096 + bytes received).
    using Callback = std::function<void(void* owner, int kind, std::int64_t a, std::intptr_t b)>;

    // The pool's exception passes out.
    CDownManager();
    virtual ~CDownManager();
    CDownManager(const CDownManager&) = delete;
    CDownManager& operator=(const CDownManager&) = delete;

    bool Init(const std::string& url, const std::string& localPath, void* owner, Callback callback);
    // The most bytes the download may hold (kNoSizeBound: any): a response that
    // announces more, or a transfer that brings more, ends in DM_TOO_LARGE. And the
    // budget of received bytes a second the transfer draws from (null: no limit),
    // shared with the other engines. Both hold from the next Begin.
    void SetMaxFileSize(std::int64_t bytes) { m_nMaxBytes = bytes; }
    void SetReceiveBudget(std::shared_ptr<ReceiveBudget> budget) { m_budget = std::move(budget); }
    // A transfer whose data comes slower than bytesPerSecond over any stretch of
    // seconds ends (0 seconds: no floor beyond the transport's own time-outs).
    void SetLowSpeed(std::int64_t bytesPerSecond, int seconds) {
        m_nLowSpeedLimit = bytesPerSecond;
        m_nLowSpeedSeconds = seconds;
    }
    // The temporary name's prefix (CAutoDownload_Curl::TempPathFor; empty: the
    // default), so that engines running at once never share a segment file. Holds
    // from the next Init.
    void SetTempPrefix(std::string prefix) { m_strTempPrefix = std::move(prefix); }
    // Creates and queues the request, once per Init: the claim is one atomic step, so
    // of two calls (from two threads at once, or one after the other) only the first
    // begins; false for the others. When the pool cannot take the request (its worker
    // could not be created), the download fails at once: nothing would ever run it.
    bool Begin();
    void Abort();
    // Block: waits for the end while serving the sends to this thread's windows; true.
    // Otherwise whether the download has ended (a true answer consumes the signal).
    bool WaitDone(bool block);
    // The request's handler; returns the answer (0: go on).
    int OnRequestEvent(CFerret& request);

    DownloadPhase GetPhase() const { return PhaseOf(m_nState); }
    int GetState() const { return m_nState; }
    std::int64_t GetFileSize() const { return m_nFileSize; }
    std::int64_t GetDownloaded() const { return m_nDownloaded; }
    int GetSpeed() const { return m_nSpeed; }
    int GetSegmentCount() const { return m_nSegments; }
    const std::string& GetMessage() const { return m_strMessage; }
    const std::string& TempPath() const { return m_strTempPath; }
    std::string GetSegmentPath() const { return m_strTempPath + ".0"; }
    static DownloadPhase PhaseOf(int state);

private:
    struct Segment {
        std::shared_ptr<CFerret> request;
        std::int64_t firstBlock = 0;
        std::int64_t endBlock = 0;
        std::int64_t currentBlock = -1;
        std::string path;
    };
    void SetState(int state);
    void Step(const std::string& text);
    void Completion();
    void Failure(int state = DM_FAILED);
    void EndStopped();
    // The bound and the budget for the bytes a data event reports; false when the
    // transfer must end (m_nOutcome says why).
    bool AccountReceived(CFerret& request);

    std::atomic<int> m_nState{DM_IDLE};
    // Set by the Begin that claims the download; cleared by Init.
    std::atomic<bool> m_bBegun{false};
    std::string m_strUrl;
    std::string m_strLocalPath;
    void* m_pOwner = nullptr;
    CThreadPool m_pool;
    Segment m_segment;
    std::atomic<int> m_nSegments{0};
    std::atomic<std::int64_t> m_nFileSize{0};
    std::atomic<std::int64_t> m_nDownloaded{0};
    std::uint32_t m_nStartTick = 0;
    std::atomic<int> m_nSpeed{0};
    Callback m_callback;
    std::string m_strMessage;
    std::string m_strTempPath;
    Event m_done{false, false};
    int m_bAssembling = 0;
    std::int64_t m_nMaxBytes = kNoSizeBound;
    std::shared_ptr<ReceiveBudget> m_budget;
    std::atomic<bool> m_bAborted{false};
    std::atomic<std::uint32_t> m_nAbortTick{0};
    std::string m_strTempPrefix;
    std::int64_t m_nLowSpeedLimit = 0;
    int m_nLowSpeedSeconds = 0;
    std::uint32_t m_nWindowTick = 0; // when the low-speed stretch under way began
    std::int64_t m_nWindowBytes = 0; // the bytes received by then
    std::int64_t m_nTaken = 0;       // received bytes accounted to the budget
    int m_nOutcome = DM_FAILED;      // the failed state a request's failure ends in
    std::shared_ptr<ManagerLink> m_link;
};

} // namespace FERRET
