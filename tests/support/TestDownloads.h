#pragma once
// The download settings of tests that run whole procedures: the disk check sees a
// large volume wherever the temporary folder lies.
#include <cstdint>
#include <string>

#include "procedure/DownloadSettings.h"

inline DownloadSettings LargeVolumeDownloads() {
    DownloadSettings settings;
    settings.volumeSize = [](const std::string&) { return std::int64_t(500) << 30; };
    return settings;
}
