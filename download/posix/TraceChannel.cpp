/*
 * Sends each trace record as one datagram, without waiting for the reader. Connect must succeed
 * before Send; a send that fails for good closes the channel, leaving m_handle at kNone until the
 * next Connect.
 */
#include "download/TraceChannel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "download/DebugTrace.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"

// A datagram socket connected to the viewer's Unix socket.

namespace FERRET {

std::string TraceSocketPath() {
    const std::string folder = GetTempFolder();
    return folder.empty() ? std::string() : folder + "vqtrace.sock";
}

TraceChannel::~TraceChannel() {
    Close();
}

bool TraceChannel::Connect() {
    Close();
    const std::string path = TraceSocketPath();
    sockaddr_un address{};
    // The terminating NUL must fit too: with a sun_path of 108 bytes, 107 characters pass and 108
    // are refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    m_handle = fd.Release();
    return true;
}

bool TraceChannel::Send(const std::string& record) {
    // A full queue drops the record but still returns true; other errors, such as a reader that
    // has gone, close the channel.
    if (::send(static_cast<int>(m_handle), record.data(), record.size(), MSG_NOSIGNAL) >= 0 || errno == EAGAIN ||
        errno == EWOULDBLOCK)
        return true;
    Close();
    return false;
}

void TraceChannel::Close() {
    if (m_handle == kNone) return;
    UniqueFd(static_cast<int>(m_handle)).Close();
    m_handle = kNone;
}

} // namespace FERRET
