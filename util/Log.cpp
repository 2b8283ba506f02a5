#include "util/Log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kLogFileName = "Launch.log";
constexpr std::size_t kMessageSize = 1024; // message bytes + terminating zero

// One write() call per line so that lines of concurrent callers never mix: with
// O_APPEND the kernel places each write at the end of the file as a whole.
void WriteAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

} // namespace

void WriteLog(const char* format, ...)
{
    char message[kMessageSize];
    message[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        // vsnprintf cuts the message after kMessageSize - 1 bytes.
        int n = std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        if (n < 0)
            message[0] = '\0';
    }

    std::printf("%s\n", message);
    std::fflush(stdout);

    // Opened and closed for every line: nothing is lost when the process dies, and
    // nothing stays open between calls. A file that cannot be appended to is
    // emptied by the second attempt rather than losing every later line.
    int fd = ::open(kLogFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fd = ::open(kLogFileName, O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;

    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);

    // Stamp (at most a few dozen bytes) + message + line feed.
    char line[kMessageSize + 64];
    int length = std::snprintf(line, sizeof line, "[%02d_%02d:%02d:%02d]: %s\n", local.tm_mday,
                               local.tm_hour, local.tm_min, local.tm_sec, message);
    if (length > 0) {
        std::size_t size = static_cast<std::size_t>(length);
        if (size >= sizeof line)
            size = sizeof line - 1;
        WriteAll(fd, line, size);
    }
    ::close(fd);
}
