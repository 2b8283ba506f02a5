/*
 * Plain POSIX calls behind the NetSocket functions: opening sets close-on-exec atomically, and
 * shutting down leaves the descriptor allocated until CloseNetSocket releases it.
 */
#include "download/NetSocket.h"

#include <sys/socket.h>

#include "platform/FileIo.h"

NetSocket OpenNetSocket(int family, int type, int protocol) {
    const int socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
    return socket < 0 ? kNoNetSocket : socket;
}

void ShutDownNetSocket(NetSocket socket) {
    ::shutdown(socket, SHUT_RDWR);
}

bool CloseNetSocket(NetSocket socket) {
    // UniqueFd's Close reports the result.
    return UniqueFd(socket).Close();
}
