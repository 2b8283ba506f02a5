#include "download/CAutoDownload.h"

#include "platform/Window.h"

CAutoDownload::CAutoDownload() : m_pJob(std::make_unique<DownloadJob>()) {}

CAutoDownload::~CAutoDownload() = default;

void CAutoDownload::SetStatus(std::uint32_t status) {
    std::uint32_t previous = m_pJob->status.exchange(status);
    HWND window = m_pJob->window.load();
    if (window && m_bNotifyStatus && previous != status)
        SendMessage(window, WM_DOWNLOAD_STATUS, static_cast<WPARAM>(m_pJob->id.load()), reinterpret_cast<LPARAM>(this));
}

void CAutoDownload::NotifyProgress() {
    HWND window = m_pJob->window.load();
    if (window)
        SendMessage(window, WM_DOWNLOAD_PROGRESS, static_cast<WPARAM>(m_pJob->id.load()),
                    reinterpret_cast<LPARAM>(this));
}
