#include "download/NetSocket.h"

#include <winsock2.h>

// libcurl's curl_socket_t is Winsock's SOCKET here.
static_assert(sizeof(NetSocket) == sizeof(SOCKET) && kNoNetSocket == INVALID_SOCKET);

// Winsock is started by libcurl's process-wide set-up (curl_global_init), before any
// transfer asks for a socket.
// A stream socket's receive buffer: twice libcurl's block, so that a read finds a
// whole block waiting. (The system's choice is kept when it refuses this size.)
constexpr int kStreamReceiveBufferBytes = 2 * static_cast<int>(kCurlReceiveBlockBytes);

NetSocket OpenNetSocket(int family, int type, int protocol) {
    const SOCKET socket =
        ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return kNoNetSocket;
    if (type == SOCK_STREAM) {
        const int bytes = kStreamReceiveBufferBytes;
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    }
    return static_cast<NetSocket>(socket);
}

void ShutDownNetSocket(NetSocket socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

bool CloseNetSocket(NetSocket socket) {
    return ::closesocket(static_cast<SOCKET>(socket)) == 0;
}
