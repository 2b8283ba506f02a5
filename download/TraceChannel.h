#pragma once
// The system's side of the trace channel (download/DebugTrace.h): a connection to the
// viewer that listens at TraceSocketPath, over which a record never waits.
#include <cstdint>
#include <string>

namespace FERRET {

class TraceChannel {
public:
    TraceChannel() = default;
    ~TraceChannel();
    TraceChannel(const TraceChannel&) = delete;
    TraceChannel& operator=(const TraceChannel&) = delete;

    // Connects to the viewer that listens now (closing any earlier connection); false
    // when none listens.
    bool Connect();
    bool Connected() const { return m_handle != kNone; }
    // Sends one record: true when it went, or was dropped because the viewer does not
    // keep up; false when the viewer has gone away (the channel is closed then).
    bool Send(const std::string& record);
    void Close();

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone; // a descriptor, or a Windows handle
};

} // namespace FERRET
