#include "download/CAutoDownload.h"

#include "platform/Window.h"

CAutoDownload::CAutoDownload() : m_pJob(std::make_unique<DownloadJob>()) {}

CAutoDownload::~CAutoDownload() = default;

std::uint32_t CAutoDownload::SetStatus(std::uint32_t status) {
    // One atomic step, so two racing callers each get the exact value they replaced; the curl
    // engine's Stop relies on it.
    std::uint32_t previous = m_pJob->status.exchange(status);
    if (previous != status) NotifyStatus();
    return previous;
}

bool CAutoDownload::ChangeStatus(std::uint32_t from, std::uint32_t status) {
    // If Stop stored AD_IDLE first, AD_READY to AD_RUNNING fails here and sends nothing.
    if (!m_pJob->status.compare_exchange_strong(from, status)) return false;
    if (from != status) NotifyStatus();
    return true;
}

void CAutoDownload::NotifyStatus() {
    WindowHandle window = m_pJob->window.load();
    if (window && m_bNotifyStatus)
        SendWindowMessage(window, WM_DOWNLOAD_STATUS, static_cast<WPARAM>(m_pJob->id.load()),
                          reinterpret_cast<LPARAM>(this));
}

void CAutoDownload::NotifyProgress() {
    WindowHandle window = m_pJob->window.load();
    if (window)
        SendWindowMessage(window, WM_DOWNLOAD_PROGRESS, static_cast<WPARAM>(m_pJob->id.load()),
                          reinterpret_cast<LPARAM>(this));
}
