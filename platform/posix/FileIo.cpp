#include "platform/FileIo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/FileSystem.h"

bool CloseFile(UniqueFile& file) {
    std::FILE* stream = file.release();
    return stream == nullptr || std::fclose(stream) == 0;
}

bool UniqueFd::Close() {
    if (m_fd < 0) {
        return true;
    }
    // Linux releases the descriptor even when close is interrupted: never retry.
    bool ok = ::close(m_fd) == 0 || errno == EINTR;
    m_fd = -1;
    return ok;
}

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

bool WriteAll(int fd, const void* bytes, std::size_t length) {
    const char* data = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadToEnd(int fd, std::size_t maxBytes, std::string& content) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ReadSome(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return n == 0;
        }
        if (static_cast<std::size_t>(n) > maxBytes || content.size() > maxBytes - static_cast<std::size_t>(n)) {
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

bool ReadFileLimited(const std::string& path, std::size_t maxBytes, std::string& content) {
    content.clear();
    UniqueFd fd(::open(ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= maxBytes;
    if (ok) {
        content.reserve(static_cast<std::size_t>(st.st_size));
        ok = ReadToEnd(fd.Get(), maxBytes, content);
    }
    if (!ok) {
        content.clear();
    }
    return ok;
}

UniqueFd OpenFile(const std::string& path, unsigned flags, unsigned mode) {
    int how = O_CLOEXEC;
    if ((flags & kOpenRead) && (flags & kOpenWrite)) {
        how |= O_RDWR;
    } else if (flags & kOpenWrite) {
        how |= O_WRONLY;
    } else {
        how |= O_RDONLY;
    }
    if (flags & kOpenCreate) how |= O_CREAT;
    if (flags & kOpenTruncate) how |= O_TRUNC;
    if (flags & kOpenAppend) how |= O_APPEND;
    if (flags & kOpenExclusive) how |= O_EXCL;
    if (flags & kOpenNoFollow) how |= O_NOFOLLOW;
    for (;;) {
        const int fd = ::open(ToNativePath(path).c_str(), how, static_cast<mode_t>(mode));
        if (fd >= 0 || errno != EINTR) {
            return UniqueFd(fd);
        }
    }
}

UniqueFile OpenStream(const std::string& path, const char* mode) {
    return UniqueFile(std::fopen(ToNativePath(path).c_str(), mode));
}

bool SyncFd(int fd) {
    return ::fdatasync(fd) == 0;
}

bool TruncateFd(int fd, std::int64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

std::int64_t FdFileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool LockFdExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool CopyFdToEnd(int in, int out, std::int64_t sizeHint) {
    // The kernel copies without the data passing through here where it can.
    std::int64_t left = sizeHint;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break; // not supported here: read and write
        }
        if (n == 0) return true; // the source got shorter meanwhile
        left -= n;
    }
    if (sizeHint > 0 && left <= 0) return true;
    constexpr std::size_t kChunk = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        const ssize_t n = ReadSome(in, buffer.get(), kChunk);
        if (n <= 0) return n == 0;
        if (!WriteAll(out, buffer.get(), static_cast<std::size_t>(n))) return false;
    }
}

void AdviseSequentialRead(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool SeekStream(std::FILE* stream, std::int64_t offset) {
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t StreamSize(std::FILE* stream) {
    if (fseeko(stream, 0, SEEK_END) != 0) return -1;
    return static_cast<std::int64_t>(ftello(stream));
}
