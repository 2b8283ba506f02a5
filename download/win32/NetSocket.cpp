#include "download/NetSocket.h"

#include <winsock2.h>

// libcurl's curl_socket_t is Winsock's SOCKET here.
static_assert(sizeof(NetSocket) == sizeof(SOCKET) && kNoNetSocket == INVALID_SOCKET);

// Winsock is started by libcurl's process-wide set-up (curl_global_init), before any
// transfer asks for a socket.
NetSocket OpenNetSocket(int family, int type, int protocol) {
    const SOCKET socket =
        ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return socket == INVALID_SOCKET ? kNoNetSocket : static_cast<NetSocket>(socket);
}

void ShutDownNetSocket(NetSocket socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

bool CloseNetSocket(NetSocket socket) {
    return ::closesocket(static_cast<SOCKET>(socket)) == 0;
}
