#include "util/Log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/FileIo.h"
#include "platform/Time.h"

namespace {

constexpr const char* kLogFileName = "Launch.log";
constexpr std::size_t kMessageSize = 1024; // message bytes + terminating zero

std::atomic<LogTarget> g_target{LogTarget::LaunchLog};

} // namespace

void SetLogTarget(LogTarget target) {
    g_target = target;
}

void WriteLog(const char* format, ...) {
    const LogTarget target = g_target;
    if (target == LogTarget::Nowhere) return;
    char message[kMessageSize];
    message[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        // vsnprintf cuts the message after kMessageSize - 1 bytes.
        int n = std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        if (n < 0) message[0] = '\0';
    }

    // The lines carry the device id, the hardware hash and the click id: they stay
    // in the player's own file unless a copy on standard output is asked for.
    const char* copy = target == LogTarget::LaunchLog ? std::getenv("VQ_LOG_STDOUT") : nullptr;
    if (copy != nullptr && copy[0] != '\0' && copy[0] != '0') {
        std::printf("%s\n", message);
        std::fflush(stdout);
    }

    // Opened and closed for every line: nothing is lost when the process dies, and
    // nothing stays open between calls. A file that cannot be appended to is
    // emptied by the second attempt rather than losing every later line.
    // One line at a time within the process as well: not every system's appends are
    // whole when two threads append to one file at the same moment.
    static std::mutex* lineMutex = new std::mutex;
    std::lock_guard<std::mutex> lineLock(*lineMutex);
    int fd = 2; // standard error
    UniqueFd file;
    if (target == LogTarget::LaunchLog) {
        file = OpenFile(kLogFileName, kOpenWrite | kOpenAppend | kOpenCreate);
        if (!file) file = OpenFile(kLogFileName, kOpenWrite | kOpenTruncate | kOpenCreate);
        if (!file) return;
        fd = file.Get();
    }

    std::time_t now = std::time(nullptr);
    std::tm local{};
    LocalTimeOf(now, local);

    // Stamp (at most a few dozen bytes) + message + line feed.
    char line[kMessageSize + 64];
    int length = std::snprintf(line, sizeof line, "[%02d_%02d:%02d:%02d]: %s\n", local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec, message);
    if (length > 0) {
        std::size_t size = static_cast<std::size_t>(length);
        if (size >= sizeof line) size = sizeof line - 1;
        // One write() call per line so that lines of concurrent callers never mix:
        // with O_APPEND the kernel places each write at the end of the file as a whole.
        WriteAll(fd, line, size);
    }
}
