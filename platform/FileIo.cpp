/*
 * Owns file descriptors and wraps raw reads and writes so that an interrupting signal does not
 * surface as an error. ReadFileLimited opens and checks a file, then leaves the loop to ReadToEnd,
 * which takes its blocks from ReadSome.
 */
#include "platform/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/FileSystem.h"

UniqueFd::~UniqueFd() {
    Close();
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and lose it.
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

int UniqueFd::Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool CloseFile(UniqueFile& file) {
    // Released first, so the owner cannot close the stream a second time. fclose flushes, so its
    // result can reveal a late write error.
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
        // write may take fewer bytes than asked; the loop goes on with the rest.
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
        // The first test keeps the subtraction from wrapping. With maxBytes 10, 8 bytes held and 3
        // read, 8 > 7 refuses the block.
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
    // This refuses an oversized file before reading; ReadToEnd applies the limit again because the
    // file can grow meanwhile.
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
