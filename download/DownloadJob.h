#pragma once
// What one download engine is working on: where to report and what to fetch.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Types.h"

struct DownloadJob {
    // Receives WM_DOWNLOAD_STATUS and WM_DOWNLOAD_PROGRESS; null: nothing is sent.
    // Atomic like the status: a Stop from another thread reads it while the next
    // download is prepared.
    std::atomic<WindowHandle> window{nullptr};
    // The status last stored (read and written from any thread without a lock).
    std::atomic<std::uint32_t> status{0};
    // The caller's id; the wParam of every notification.
    std::atomic<std::int32_t> id{0};
    std::string url;
    // The final file.
    std::string localPath;
};
