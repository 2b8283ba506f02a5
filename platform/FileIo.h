#pragma once
// The small file primitives everything else reads and writes through: an owning
// descriptor, reads and writes that go on after a signal, a whole file read with a
// limit. (Replacing a file atomically is platform/AtomicFile.h.)
#include <sys/types.h>

#include <cstddef>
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
