// vqtrace: listens where the downloader sends its trace records and prints each as
// "[source level] message", one line a record, until interrupted (or, with
// --count N, after N records).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "download/DebugTrace.h"
#include "platform/FileIo.h"

namespace {

// Written by the signal handler and read by the main loop, hence the type that allows this.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

int Usage() {
    std::fprintf(stderr, "Usage: vqtrace [--count N]\n"
                         "Prints the download engine's trace records as they arrive.\n");
    return 2;
}

// A record: 1, source, level, 0, the message and its zero, four zero bytes.
bool PrintRecord(const char* data, std::size_t size) {
    // The shortest record has 4 header bytes, an empty message's zero and 4 zero bytes, which
    // makes 9.
    if (size < 9 || data[0] != 1) return false;
    const char* message = data + 4;
    const std::size_t room = size - 4;
    // The search stays inside the record. For an 11-byte record holding "hi", room is 7 and length
    // 2; length equal to room means no zero was found.
    const std::size_t length = strnlen(message, room);
    if (length == room) return false;
    std::printf("[%u %u] %.*s\n", static_cast<unsigned char>(data[1]), static_cast<unsigned char>(data[2]),
                static_cast<int>(length), message);
    // Flushed for each record, so that a pipe or file gets it at once.
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Negative means no limit: the loop only stops at 0, and only positive counts are decremented.
    long count = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = std::strtol(argv[++i], nullptr, 10);
        } else {
            return Usage();
        }
    }
    const std::string path = FERRET::TraceSocketPath();
    sockaddr_un address{};
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // zero.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "vqtrace: no private runtime folder for the socket\n");
        return 1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Datagrams keep their boundaries, so one recv returns one record.
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socket.Get();
    if (!socket) {
        std::perror("vqtrace: socket");
        return 1;
    }
    ::unlink(path.c_str()); // a socket left by an earlier viewer
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "vqtrace: cannot listen at %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    struct sigaction action {};
    // The flags stay zero, without SA_RESTART, so a signal makes a waiting recv fail with EINTR
    // and the loop gets to test g_stop.
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::fprintf(stderr, "vqtrace: listening at %s\n", path.c_str());
    char buffer[4096];
    while (!g_stop && count != 0) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::perror("vqtrace: recv");
            break;
        }
        // Malformed records are skipped without using up the count.
        if (PrintRecord(buffer, static_cast<std::size_t>(got)) && count > 0) --count;
    }
    socket.Close();
    ::unlink(path.c_str());
    return 0;
}
