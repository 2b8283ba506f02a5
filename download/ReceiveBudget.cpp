#include "download/ReceiveBudget.h"

#include <algorithm>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What an idle budget saves up: the first blocks after a pause pass at once, but
// a pause never buys more than this much of a burst.
constexpr Clock::duration kSavedUp = std::chrono::milliseconds(100);
constexpr Clock::duration kStopLook = std::chrono::milliseconds(100);

} // namespace

void ReceiveBudget::SetRate(std::int64_t bytesPerSecond) {
    m_rate = bytesPerSecond > 0 ? bytesPerSecond : 0;
}

bool ReceiveBudget::Take(std::int64_t bytes, const std::function<bool()>& stopped) {
    const std::int64_t rate = m_rate.load();
    if (rate <= 0 || bytes <= 0) return true;
    Clock::time_point due;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const Clock::time_point now = Clock::now();
        m_due = std::max(m_due, now - kSavedUp);
        m_due += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate)));
        due = m_due;
    }
    for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
        if (stopped && stopped()) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kStopLook));
    }
    return true;
}
