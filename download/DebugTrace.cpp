#include "download/DebugTrace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "download/TraceChannel.h"

namespace FERRET {

namespace {

constexpr std::size_t kTraceBufferBytes = 2048;

struct Viewer {
    std::mutex lock;
    TraceChannel channel;
};

Viewer& TheViewer() {
    static Viewer* viewer = new Viewer; // never destroyed: traced from any thread until exit
    return *viewer;
}

} // namespace

std::string TraceRecord(unsigned char source, unsigned char level, const std::string& message) {
    std::string record;
    // Four bytes go before the message and five after it, so "ab" makes a record of 11 bytes.
    record.reserve(message.size() + 9);
    record.push_back('\1');
    record.push_back(static_cast<char>(source));
    record.push_back(static_cast<char>(level));
    record.push_back('\0');
    record += message;
    record.append(5, '\0'); // the message's zero, then four zero bytes
    return record;
}

void DebugTrace(unsigned char source, unsigned char level, const char* format, ...) {
    Viewer& viewer = TheViewer();
    std::lock_guard<std::mutex> guard(viewer.lock);
    if (!viewer.channel.Connected() && !viewer.channel.Connect()) return;
    char buffer[kTraceBufferBytes];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return;
    const std::string record = TraceRecord(source, level, buffer);
    // The viewer went away: a new one may listen at the name already.
    if (viewer.channel.Send(record) || !viewer.channel.Connect()) return;
    if (!viewer.channel.Send(record)) viewer.channel.Close();
}

} // namespace FERRET
