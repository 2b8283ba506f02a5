/*
 * Adapts one CDownManager to the common download interface by translating its state and events
 * into AD_ codes. Prepare hands the settings and a callback to the manager, Run claims the start,
 * and the manager's events come back through OnManagerEvent, which stores the status or notifies
 * progress. GetStatus reads the manager afresh, so the status stored through SetStatus is a copy
 * that StoreComputedStatus brings up to date.
 */
#include "download/CAutoDownload_Ferret.h"

#include <new>

using FERRET::CDownManager;

// A failed allocation of the manager leaves the pointer null instead of throwing, so the methods
// below must allow for null.
CAutoDownload_Ferret::CAutoDownload_Ferret() : m_pManager(new (std::nothrow) CDownManager) {}

CAutoDownload_Ferret::~CAutoDownload_Ferret() = default;

std::uint32_t CAutoDownload_Ferret::GetStatus() {
    if (!m_pManager) return AD_IDLE;
    switch (m_pManager->GetState()) {
    case CDownManager::DM_READY: return AD_READY;
    case CDownManager::DM_BAD_REQUEST: return AD_BAD_REQUEST;
    case CDownManager::DM_STARTED:
    case CDownManager::DM_RESOLVING: return AD_RUNNING;
    case CDownManager::DM_DONE: return AD_DONE;
    case CDownManager::DM_WRITE_FAILED: return AD_COPY_FAILED;
    case CDownManager::DM_TOO_LARGE: return AD_TOO_LARGE;
    case CDownManager::DM_SIZE_MISMATCH: return AD_SIZE_MISMATCH;
    default: return AD_IDLE; // constructed, or the transfer failed or was stopped
    }
}

bool CAutoDownload_Ferret::GetProgress(std::int64_t& total, std::int64_t& downloaded) {
    if (AdPhase(GetStatus()) == DownloadPhase::NotStarted || !m_pManager) return false;
    // With a size of 0 and 4096 bytes received, both outputs are still written, but the result is
    // false.
    total = m_pManager->GetFileSize();
    downloaded = m_pManager->GetDownloaded();
    return total != 0;
}

int CAutoDownload_Ferret::GetSpeed() {
    return m_pManager ? m_pManager->GetSpeed() : 0;
}

void CAutoDownload_Ferret::StoreComputedStatus() {
    SetStatus(GetStatus());
}

// Kinds 1 to 3 (request created, step text, response) are dropped.
void CAutoDownload_Ferret::OnManagerEvent(int kind) {
    if (kind == 0) {
        StoreComputedStatus();
    } else if (kind == 4) {
        NotifyProgress();
    }
}

bool CAutoDownload_Ferret::Prepare(const std::string& url, const std::string& localPath, WindowHandle window, int id) {
    if (AdPhase(GetStatus()) == DownloadPhase::Running || !m_pManager) return false;
    m_pJob->url = url;
    m_pJob->localPath = localPath;
    m_pJob->window = window;
    m_pJob->id = id;
    m_pManager->SetMaxFileSize(m_nMaxBytes);
    m_pManager->SetReceiveBudget(m_budget);
    // Must come before Init, since a prefix set later would only hold from the following Init.
    m_pManager->SetTempPrefix(m_strTempPrefix);
    m_pManager->SetLowSpeed(m_nLowSpeedLimit, m_nLowSpeedSeconds);
    const bool ok = m_pManager->Init(url, localPath, this, [](void* owner, int kind, std::int64_t, std::intptr_t) {
        static_cast<CAutoDownload_Ferret*>(owner)->OnManagerEvent(kind);
    });
    StoreComputedStatus();
    return ok;
}

void CAutoDownload_Ferret::Run() {
    // Ready, and the manager's claim of the start (one atomic step) decides which of
    // two Runs at once begins the transfer.
    if (GetStatus() != AD_READY || !m_pManager->Begin()) return;
    StoreComputedStatus();
}

void CAutoDownload_Ferret::Stop() {
    if (AdPhase(GetStatus()) == DownloadPhase::Running) m_pManager->Abort();
    SetStatus(AD_IDLE);
}

void CAutoDownload_Ferret::Reset() {
    try {
        Stop();
        // The old manager goes first, so if making the new one throws, the pointer stays null and
        // GetStatus reports AD_IDLE.
        m_pManager.reset();
    } catch (...) {}
    m_pManager = std::make_unique<CDownManager>();
    StoreComputedStatus();
}

bool CAutoDownload_Ferret::Wait(bool block) {
    return m_pManager ? m_pManager->WaitDone(block) : true;
}
