#pragma once
// What a download service is built with: the low-speed floor of every attempt and
// how the disk check learns a volume's size. The defaults are the launcher's.
#include <cstdint>
#include <functional>
#include <string>

#include "procedure/DownloadRequest.h"

struct DownloadSettings {
    // An attempt that brings fewer than lowSpeedLimit bytes a second for
    // lowSpeedTime seconds on end fails.
    long lowSpeedLimit = kDownloadLowSpeedLimit;
    long lowSpeedTime = kDownloadLowSpeedTime;
    // The total bytes of the volume holding a path, as the disk check asks it
    // (-1: unknown). Empty: the platform's answer.
    std::function<std::int64_t(const std::string& path)> volumeSize;
};
