#pragma once
// The progress of an engine's transfers as other threads see it: totals sampled at
// most once a second, the speed between two samples, and the pacing of progress
// messages. Sample is called from the transferring thread alone; the readers from
// any thread.
#include <atomic>
#include <cstdint>

class TransferMeter {
public:
    // A new file: its first progress with data samples at once. The speed keeps its
    // last value.
    void StartFile() { m_lastSample = 0; }
    // The transfer's totals at tick now (milliseconds); true when a progress message
    // is due.
    bool Sample(std::int64_t total, std::int64_t downloaded, std::uint32_t now);

    std::int64_t Total() const { return m_total.load(); }
    std::int64_t Downloaded() const { return m_downloaded.load(); }
    // Bytes per second between the last two samples.
    std::int32_t Speed() const { return m_speed.load(); }

private:
    std::atomic<std::int64_t> m_total{0};
    std::atomic<std::int64_t> m_downloaded{0};
    std::atomic<std::uint32_t> m_lastSample{0};
    std::atomic<std::int32_t> m_speed{0};
    // When the last progress message went out (0: none yet), across files.
    std::uint32_t m_lastMessage = 0;
};
