#pragma once
// The worker-pool download engine: Run hands the transfer to a worker thread of the
// engine's own pool and returns at once; Wait(true) waits for its end while it keeps
// serving the sends to the calling thread's windows. Every attempt (Reset) runs on a
// new manager, a new pool and a new worker. Its status is computed from the manager's
// state: a failed or stopped transfer reports AD_IDLE, a local file that cannot be
// written AD_COPY_FAILED, one over the size bound AD_TOO_LARGE, one that ended short
// of (or past) its announced length AD_SIZE_MISMATCH. The response code of the base stays 0.
#include <memory>

#include "download/CAutoDownload.h"
#include "download/Ferret.h"

class CAutoDownload_Ferret : public CAutoDownload {
public:
    // The pool's exception (it cannot make its semaphore or event) passes out.
    CAutoDownload_Ferret();
    ~CAutoDownload_Ferret() override;

    int GetKind() override { return 0; }
    std::uint32_t GetStatus() override;
    bool GetProgress(std::int64_t& total, std::int64_t& downloaded) override;
    int GetSpeed() override;
    bool Prepare(const std::string& url, const std::string& localPath, WindowHandle window, int id) override;
    // Stop, then a fresh manager; the pool's exception of the new one passes out.
    void Reset() override;
    void Run() override;
    void Stop() override;
    bool Wait(bool block) override;

    // The most bytes a download may hold (kNoSizeBound: any): more ends in
    // AD_TOO_LARGE. The budget of received bytes a second (null: no limit), shared
    // with the other engines. Both take effect at the next Prepare.
    void SetMaxFileSize(std::int64_t bytes) { m_nMaxBytes = bytes; }
    void SetReceiveBudget(std::shared_ptr<ReceiveBudget> budget) { m_budget = std::move(budget); }
    // The temporary name's prefix (as CAutoDownload_Curl::SetTempPrefix; the segment
    // file adds ".0"). Takes effect at the next Prepare.
    void SetTempPrefix(std::string prefix) { m_strTempPrefix = std::move(prefix); }
    // A transfer slower than bytesPerSecond for seconds on end fails (0 seconds, the
    // default: only the transport's own time-outs). Takes effect at the next Prepare.
    void SetLowSpeed(std::int64_t bytesPerSecond, int seconds) {
        m_nLowSpeedLimit = bytesPerSecond;
        m_nLowSpeedSeconds = seconds;
    }
    // The manager of the current attempt (null when none could be made).
    FERRET::CDownManager* GetManager() const { return m_pManager.get(); }

private:
    void OnManagerEvent(int kind);
    void StoreComputedStatus();

    std::unique_ptr<FERRET::CDownManager> m_pManager;
    std::int64_t m_nMaxBytes = kNoSizeBound;
    std::shared_ptr<ReceiveBudget> m_budget;
    std::string m_strTempPrefix;
    std::int64_t m_nLowSpeedLimit = 0;
    int m_nLowSpeedSeconds = 0;
};
