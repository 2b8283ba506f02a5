#pragma once
// The download engine interface: one URL into one local file at a time, with status
// and progress reported to a window by synchronous messages (wParam = the job's id,
// lParam = the engine's address).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "download/DownloadJob.h"
#include "platform/Types.h"

constexpr UINT WM_DOWNLOAD_STATUS = 0x3401;
constexpr UINT WM_DOWNLOAD_PROGRESS = 0x3402;

// Status: high 16 bits the phase, low 16 bits a detail. Callers test the phase.
enum class DownloadPhase : std::uint32_t {
    // No transfer under way: idle (new, stopped, or the transfer failed and was
    // reset), ready to run, or the request was refused.
    NotStarted = 0,
    // Run has begun the transfer and it has not ended yet.
    Running = 1,
    // The transfer ended and the local file is in place.
    Done = 2,
    // The transfer ended without the local file (copy failed, wrong size, too large).
    Failed = 3,
};

constexpr std::uint32_t AD_IDLE = 0;
constexpr std::uint32_t AD_READY = 1;
constexpr std::uint32_t AD_BAD_REQUEST = 2;
constexpr std::uint32_t AD_RUNNING = 0x10000;
constexpr std::uint32_t AD_DONE = 0x20000;
constexpr std::uint32_t AD_FAILED = 0x30000;
constexpr std::uint32_t AD_COPY_FAILED = 0x30003;
constexpr std::uint32_t AD_SIZE_MISMATCH = 0x30004;
// The transfer brought (or announced) more bytes than the download may hold.
constexpr std::uint32_t AD_TOO_LARGE = 0x30005;

constexpr DownloadPhase AdPhase(std::uint32_t status) {
    return static_cast<DownloadPhase>(status >> 16);
}

class CAutoDownload {
public:
    CAutoDownload();
    virtual ~CAutoDownload();
    CAutoDownload(const CAutoDownload&) = delete;
    CAutoDownload& operator=(const CAutoDownload&) = delete;

    // 2 for the libcurl engine, 0 for the worker-pool engine.
    virtual int GetKind() = 0;
    virtual std::uint32_t GetStatus() = 0;
    // Total and downloaded bytes of the current transfer; false when nothing to report.
    virtual bool GetProgress(std::int64_t& total, std::int64_t& downloaded) = 0;
    // Bytes per second.
    virtual int GetSpeed() = 0;
    // Takes a download; true when the engine is ready to Run it.
    virtual bool Prepare(const std::string& url, const std::string& localPath, WindowHandle window, int id) = 0;
    // Stop, swallowing every failure.
    virtual void Reset() = 0;
    virtual void Run() = 0;
    // Ends the download: status AD_IDLE; a running transfer aborts soon after. Any thread.
    virtual void Stop() = 0;
    virtual bool Wait(bool block) = 0;

    // Whether status changes are sent as WM_DOWNLOAD_STATUS (default true). A caller
    // whose window ignores them turns them off: each is a synchronous cross-thread
    // send, and thousands of small files make that the larger part of their time.
    void SetStatusNotifications(bool enabled) { m_bNotifyStatus = enabled; }

    // The HTTP status code of the last finished transfer; 0 before the first.
    std::int32_t GetResponseCode() const { return m_nResponseCode.load(); }

protected:
    // Stores a status; sends WM_DOWNLOAD_STATUS when a window is set, status
    // notifications are on and it changed. Returns the status it replaced.
    std::uint32_t SetStatus(std::uint32_t status);
    // Stores status only while the status is still from, in one atomic step (so that
    // a Stop from another thread is never overwritten), with the same message; false
    // when the status was another.
    bool ChangeStatus(std::uint32_t from, std::uint32_t status);
    // Sends WM_DOWNLOAD_PROGRESS to the job's window.
    void NotifyProgress();

    std::atomic<std::int32_t> m_nResponseCode{0};
    std::atomic<bool> m_bNotifyStatus{true};
    std::unique_ptr<DownloadJob> m_pJob;

private:
    void NotifyStatus();
};
