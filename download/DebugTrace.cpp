/*
 * Sends trace messages as datagrams to a viewer that listens on a Unix socket in the temporary
 * folder. DebugTrace connects on demand, formats the text, frames it with TraceRecord and sends
 * it. The threads share one connection, kept between calls and used under its lock. With no viewer
 * the message is dropped silently.
 */
#include "download/DebugTrace.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/FileIo.h"
#include "platform/FileSystem.h"

namespace FERRET {

namespace {

constexpr std::size_t kTraceBufferBytes = 2048;

struct Viewer {
    std::mutex lock;
    UniqueFd fd;
};

Viewer& TheViewer() {
    static Viewer* viewer = new Viewer; // never destroyed: traced from any thread until exit
    return *viewer;
}

// A datagram socket connected to the viewer's, or none when no viewer listens.
UniqueFd Connect() {
    const std::string path = TraceSocketPath();
    sockaddr_un address{};
    // The path needs room for its closing zero: with Linux's 108-byte sun_path, 107 characters fit
    // and 108 are refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) return {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

} // namespace

std::string TraceSocketPath() {
    const std::string folder = GetTempFolder();
    return folder.empty() ? std::string() : folder + "vqtrace.sock";
}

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
    if (!viewer.fd) {
        viewer.fd = Connect();
        if (!viewer.fd) return;
    }
    char buffer[kTraceBufferBytes];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 2047 characters and a zero; only a negative result, a formatting
    // error, drops the message.
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return;
    const std::string record = TraceRecord(source, level, buffer);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A full queue loses this record but keeps the connection, as waiting would stall the
        // traced thread. Another error reconnects and resends once; a second one closes the
        // socket, so the next call connects afresh.
        if (::send(viewer.fd.Get(), record.data(), record.size(), MSG_NOSIGNAL) >= 0 || errno == EAGAIN ||
            errno == EWOULDBLOCK)
            return;
        // The viewer went away: a new one may listen at the name already.
        viewer.fd = attempt == 0 ? Connect() : UniqueFd();
        if (!viewer.fd) return;
    }
}

} // namespace FERRET
