#include "download/TransferMeter.h"

#include <climits>

namespace {

// Values move, and messages go out, at most once in this many milliseconds.
constexpr std::uint32_t kSampleIntervalMs = 1000;

} // namespace

bool TransferMeter::Sample(std::int64_t total, std::int64_t downloaded, std::uint32_t now) {
    const std::uint32_t last = m_lastSample.load();
    if (last == 0) {
        m_lastSample = now;
        m_total = total;
        m_downloaded = downloaded;
        // A file's first values are sampled at once, but told only when no message
        // went out in the last second: a synchronous send to another thread for
        // every one of thousands of small files would cost more than their transfer.
        if (m_lastMessage != 0 && now - m_lastMessage <= kSampleIntervalMs) return false;
    } else if (now - last > kSampleIntervalMs) {
        const std::int64_t bytes = downloaded - m_downloaded.load();
        const double seconds = static_cast<double>(now - last) / 1000.0;
        double perSecond = static_cast<double>(bytes) / seconds;
        if (perSecond < 0) perSecond = 0;
        if (perSecond > static_cast<double>(INT_MAX)) perSecond = static_cast<double>(INT_MAX);
        m_speed = static_cast<std::int32_t>(perSecond);
        m_lastSample = now;
        m_total = total;
        m_downloaded = downloaded;
    } else {
        // The values move at most once a second: a message now would only repeat
        // the last one, at the price of a synchronous send.
        return false;
    }
    m_lastMessage = now == 0 ? 1 : now;
    return true;
}
