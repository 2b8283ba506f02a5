#pragma once
// One rate of received bytes shared by every engine that draws from it: the player's
// bandwidth cap holds for all the transfers of the launcher together, however many
// run at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

class ReceiveBudget {
public:
    // Bytes a second; 0 or less: no limit. Any thread, at any time.
    void SetRate(std::int64_t bytesPerSecond);
    std::int64_t GetRate() const { return m_rate.load(); }
    // Accounts for bytes just received and holds the caller until they are due under
    // the rate, shared in arrival order with the other callers. False when stopped()
    // turned true while waiting (asked every 100 ms at most); true at once without a
    // limit.
    bool Take(std::int64_t bytes, const std::function<bool()>& stopped);

private:
    std::atomic<std::int64_t> m_rate{0};
    std::mutex m_lock;
    // When the bytes taken so far are all due.
    std::chrono::steady_clock::time_point m_due{};
};
