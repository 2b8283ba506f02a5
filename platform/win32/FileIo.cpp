#include "platform/FileIo.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/win32/FileOps.h"

bool UniqueFd::Close() {
    if (m_fd < 0) return true;
    const bool ok = _close(m_fd) == 0;
    m_fd = -1;
    return ok;
}

bool CloseFile(UniqueFile& file) {
    std::FILE* stream = file.release();
    return stream == nullptr || std::fclose(stream) == 0;
}

namespace {

// The most one _read or _write moves: their counts are unsigned int, their results int.
constexpr std::size_t kMaxTransfer = 1u << 30;

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
    // No signal interrupts a read here.
    return _read(fd, buffer, static_cast<unsigned>(std::min(size, kMaxTransfer)));
}

bool WriteAll(int fd, const void* bytes, std::size_t length) {
    const char* data = static_cast<const char*>(bytes);
    while (length > 0) {
        const int n = _write(fd, data, static_cast<unsigned>(std::min(length, kMaxTransfer)));
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadToEnd(int fd, std::size_t maxBytes, std::string& content) {
    std::unique_ptr<char[]> buffer(new char[65536]);
    for (;;) {
        const ssize_t n = ReadSome(fd, buffer.get(), 65536);
        if (n <= 0) return n == 0;
        if (static_cast<std::size_t>(n) > maxBytes || content.size() > maxBytes - static_cast<std::size_t>(n)) {
            return false;
        }
        content.append(buffer.get(), static_cast<std::size_t>(n));
    }
}

bool ReadFileLimited(const std::string& path, std::size_t maxBytes, std::string& content) {
    content.clear();
    UniqueFd fd = OpenFile(path, kOpenRead);
    if (!fd) return false;
    const std::int64_t size = FdFileSize(fd.Get());
    bool ok = size >= 0 && static_cast<std::uint64_t>(size) <= maxBytes;
    if (ok) {
        content.reserve(static_cast<std::size_t>(size));
        ok = ReadToEnd(fd.Get(), maxBytes, content);
    }
    if (!ok) content.clear();
    return ok;
}

namespace {

// The write rights without FILE_WRITE_DATA: every write then goes to the end of the
// file, also when other programs append at the same time.
constexpr DWORD kAppendAccess = FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL | SYNCHRONIZE;

bool Truncate(HANDLE file, std::int64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// A handle of what path names, on POSIX terms: a folder opens for reading (and
// reads fail), kOpenNoFollow refuses a link.
HANDLE OpenHandle(const std::wstring& path, unsigned flags, unsigned mode) {
    const bool write = (flags & kOpenWrite) != 0;
    const bool read = (flags & kOpenRead) != 0 || !write;
    DWORD access = read ? GENERIC_READ : 0;
    if (write) {
        access |= (flags & kOpenAppend) && !(flags & kOpenTruncate) ? kAppendAccess : GENERIC_WRITE;
    }
    DWORD disposition = OPEN_EXISTING;
    if (flags & kOpenCreate) disposition = (flags & kOpenExclusive) ? CREATE_NEW : OPEN_ALWAYS;
    // A new file without the owner's write bit is read-only for every later opener,
    // as its mode would make it; this handle may still write.
    DWORD attributes = (flags & kOpenCreate) && !(mode & 0200) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    if (!write) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
    if (flags & kOpenNoFollow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;

    HANDLE h = CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = ErrnoOf(error);
        if (error == ERROR_ACCESS_DENIED && write) {
            const DWORD existing = GetFileAttributesW(path.c_str());
            if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) errno = EISDIR;
        }
        return INVALID_HANDLE_VALUE;
    }
    if (flags & kOpenNoFollow) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
            const DWORD error = GetLastError();
            CloseHandle(h);
            errno = ErrnoOf(error);
            return INVALID_HANDLE_VALUE;
        }
        if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            CloseHandle(h);
            if (IsLinkTag(tag.ReparseTag)) {
                errno = ELOOP;
                return INVALID_HANDLE_VALUE;
            }
            // Not a link but a file a filter keeps (a cloud placeholder): opened as
            // such, through its filter.
            return OpenHandle(path, flags & ~kOpenNoFollow, mode);
        }
    }
    if ((flags & kOpenTruncate) && write && !Truncate(h, 0)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        errno = ErrnoOf(error);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

} // namespace

UniqueFd OpenFile(const std::string& path, unsigned flags, unsigned mode) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) {
        errno = ENOENT;
        return UniqueFd();
    }
    HANDLE h = OpenHandle(wide, flags, mode);
    if (h == INVALID_HANDLE_VALUE) return UniqueFd();
    int crtFlags = _O_BINARY;
    if (!(flags & kOpenWrite)) crtFlags |= _O_RDONLY;
    if (flags & kOpenAppend) crtFlags |= _O_APPEND;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return UniqueFd(fd);
}

UniqueFile OpenStream(const std::string& path, const char* mode) {
    // Opened as OpenFile opens, so that others may rename and delete the file while
    // the stream is open, then handed to stdio.
    if (mode == nullptr || std::strchr("rwa", mode[0]) == nullptr || mode[0] == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    const bool plus = std::strchr(mode, '+') != nullptr;
    unsigned flags = 0;
    switch (mode[0]) {
    case 'r': flags = kOpenRead | (plus ? unsigned{kOpenWrite} : 0u); break;
    case 'w': flags = kOpenWrite | kOpenCreate | kOpenTruncate | (plus ? unsigned{kOpenRead} : 0u); break;
    case 'a': flags = kOpenWrite | kOpenCreate | kOpenAppend | (plus ? unsigned{kOpenRead} : 0u); break;
    }
    if (std::strchr(mode, 'x') != nullptr) flags |= kOpenExclusive;
    UniqueFd fd = OpenFile(path, flags, 0666);
    if (!fd) return nullptr;
    std::string streamMode(1, mode[0]);
    if (plus) streamMode += '+';
    streamMode += std::strchr(mode, 't') != nullptr ? 't' : 'b';
    std::FILE* stream = _fdopen(fd.Get(), streamMode.c_str());
    if (stream == nullptr) return nullptr;
    fd.Release(); // the stream owns it now
    return UniqueFile(stream);
}

bool SyncFd(int fd) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    if (FlushFileBuffers(h)) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED) {
        SetErrnoFromLastError();
        return false;
    }
    // Flushing needs a right to write, which a file opened for reading lacks; a second
    // handle of the same file with it flushes the same data.
    HANDLE writable = ReOpenFile(h, FILE_APPEND_DATA, kShareAll, 0);
    if (writable == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return false;
    }
    const bool ok = FlushFileBuffers(writable) != 0;
    if (!ok) SetErrnoFromLastError();
    CloseHandle(writable);
    return ok;
}

bool TruncateFd(int fd, std::int64_t size) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE || size < 0) {
        errno = h == INVALID_HANDLE_VALUE ? EBADF : EINVAL;
        return false;
    }
    if (Truncate(h, size)) return true;
    SetErrnoFromLastError();
    return false;
}

std::int64_t FdFileSize(int fd) {
    HANDLE h = HandleOf(fd);
    // The standard information only: GetFileInformationByHandle also asks the volume
    // for its serial number, which under wine is a round trip to its mount manager on
    // every call (most of the time of a repair's check of a file's size).
    FILE_STANDARD_INFO info{};
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) || info.Directory)
        return -1;
    return info.EndOfFile.QuadPart;
}

bool LockFdExclusive(int fd) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    // Windows' locks are mandatory: a lock on the file's bytes would stop every other
    // handle from reading them. One byte far past any data is locked instead, which
    // serialises the lockers as flock does and leaves the content to everyone.
    constexpr std::uint64_t kLockOffset = 1ull << 62;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(kLockOffset);
    at.OffsetHigh = static_cast<DWORD>(kLockOffset >> 32);
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return true;
    SetErrnoFromLastError();
    return false;
}

bool CopyFdToEnd(int in, int out, std::int64_t sizeHint) {
    constexpr std::size_t kChunk = 256 * 1024;
    // A small file needs no large buffer; one read more than its size sees its end.
    const std::size_t size = sizeHint > 0 && static_cast<std::uint64_t>(sizeHint) < kChunk
                                 ? std::max<std::size_t>(static_cast<std::size_t>(sizeHint) + 1, 64 * 1024)
                                 : kChunk;
    std::unique_ptr<char[]> buffer(new char[size]);
    for (;;) {
        const ssize_t n = ReadSome(in, buffer.get(), size);
        if (n <= 0) return n == 0;
        if (!WriteAll(out, buffer.get(), static_cast<std::size_t>(n))) return false;
    }
}

void AdviseSequentialRead(int) {
    // Windows takes this hint (FILE_FLAG_SEQUENTIAL_SCAN) only when a file is opened;
    // its cache reads ahead of sequential reads by itself.
}
