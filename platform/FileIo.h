#pragma once
// The small file primitives everything else reads and writes through: an owning
// descriptor, reads and writes that go on after a signal, a whole file read with a
// limit. (Replacing a file atomically is platform/AtomicFile.h.)
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Owns one descriptor and closes it when destroyed; -1 holds none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    explicit operator bool() const { return Valid(); }
    // Gives the descriptor up without closing it.
    int Release();
    // Closes the held descriptor now; false when close reports an error (a write
    // that did not reach the file). Holds none afterwards.
    bool Close();

private:
    int m_fd = -1;
};

// Owns one stdio stream and closes it when destroyed. A caller that must know
// whether the last buffered write reached the file closes it with CloseFile.
struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;
// Closes the stream now; false when its last buffered writes did not reach the
// file. Holds none afterwards.
bool CloseFile(UniqueFile& file);

// Opens a file (the launcher's path form) for the descriptor calls below; flags are
// the kOpen* bits. A new file gets mode (less the umask) where the system has modes.
// Other programs may read, write, rename and delete a file while it is open here.
// An invalid descriptor, with errno set, on failure.
enum : unsigned {
    kOpenRead = 1u << 0,
    kOpenWrite = 1u << 1,
    kOpenCreate = 1u << 2,    // make it when it is missing
    kOpenTruncate = 1u << 3,  // empty it
    kOpenAppend = 1u << 4,    // every write goes to the end
    kOpenExclusive = 1u << 5, // with kOpenCreate: fail when it exists
    kOpenNoFollow = 1u << 6,  // fail when the path is a link
};
UniqueFd OpenFile(const std::string& path, unsigned flags, unsigned mode = 0644);
// A stdio stream on a file (the launcher's path form), as std::fopen opens it with
// mode ("rb", "wb", "ab"...); null on failure.
UniqueFile OpenStream(const std::string& path, const char* mode);
// Moves a stream to offset bytes from the file's start (64-bit on every system);
// false on failure.
bool SeekStream(std::FILE* stream, std::int64_t offset);
// The size of the file under a stream, which is left at its end; -1 on failure.
std::int64_t StreamSize(std::FILE* stream);
// Flushes the file's data to the disk; false on failure.
bool SyncFd(int fd);
// Cuts the file to size bytes; false on failure.
bool TruncateFd(int fd, std::int64_t size);
// The open file's size, -1 when it is not a regular file or cannot be asked.
std::int64_t FdFileSize(int fd);
// Waits until this process holds the exclusive lock of the open file, which the
// system releases when the descriptor closes (or the process dies); false on failure.
bool LockFdExclusive(int fd);
// Copies in, from its position to its end, to out; sizeHint is what is expected to be
// left (0 when not known). A source that got shorter meanwhile is copied as it is.
// False on a failed read or write.
bool CopyFdToEnd(int in, int out, std::int64_t sizeHint);
// Tells the system that fd will be read from start to end once (a hint).
void AdviseSequentialRead(int fd);

// read(2) that goes on after a signal: bytes read, 0 at the end, -1 on an error.
ssize_t ReadSome(int fd, void* buffer, std::size_t size);
// Writes all bytes (a write cut short by a signal goes on); false on an error.
bool WriteAll(int fd, const void* bytes, std::size_t length);
// Reads from fd to its end, appending to content; false on an error or when more
// than maxBytes would be read in all.
bool ReadToEnd(int fd, std::size_t maxBytes, std::string& content);
// Reads a whole regular file of at most maxBytes; false (content empty) when it is
// missing, not a regular file, unreadable or larger. Paths may use backslashes.
bool ReadFileLimited(const std::string& path, std::size_t maxBytes, std::string& content);
