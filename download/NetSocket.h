#pragma once
// The sockets the download engines open for libcurl themselves, so that a transfer can
// be ended at once from another thread: shutting its socket down ends the wait for
// data. As the system names them (a descriptor on Linux, a Winsock SOCKET on
// Windows), and so as libcurl's curl_socket_t.
#include <cstdint>

#ifdef _WIN32
using NetSocket = std::uintptr_t;
#else
using NetSocket = int;
#endif
// libcurl's receive block. On Linux as large as the curl program's: fewer reads,
// writes and callbacks per file than libcurl's default of 16 KiB. On Windows each
// read costs several trips through the system (under wine, to its server), and a
// read brings no more than the socket holds: there the block is larger, and the
// stream sockets' receive buffer too (OpenNetSocket).
#ifdef _WIN32
inline constexpr long kCurlReceiveBlockBytes = 4 * 1024 * 1024;
#else
inline constexpr long kCurlReceiveBlockBytes = 100 * 1024;
#endif
// No socket (libcurl's CURL_SOCKET_BAD).
inline constexpr NetSocket kNoNetSocket = static_cast<NetSocket>(-1);

// A socket of the family, type and protocol that libcurl asks for, not inherited by
// the programs the launcher starts; kNoNetSocket on failure.
NetSocket OpenNetSocket(int family, int type, int protocol);
// Shuts both directions down: a transfer waiting on the socket ends at once.
void ShutDownNetSocket(NetSocket socket);
// Closes the socket; false when the system reports an error.
bool CloseNetSocket(NetSocket socket);
