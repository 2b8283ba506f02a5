#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/FileIo.h"
#include "platform/FileSystem.h"

namespace {

// A function-local static is built on first use, so the lock and the hook below work even when
// called during another file's static initialisation.
std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}
ReplacementHook& Hook() {
    static ReplacementHook hook;
    return hook;
}

std::string RandomSuffix() {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        static std::uint64_t counter = 0;
        bits = (static_cast<std::uint64_t>(getpid()) << 32) ^ ++counter;
    }
    char text[24];
    std::snprintf(text, sizeof text, ".vq%012llx", static_cast<unsigned long long>(bits & 0xFFFFFFFFFFFFull));
    return text;
}

} // namespace

AtomicFileWriter::~AtomicFileWriter() {
    Abort();
}

bool AtomicFileWriter::Open(const std::string& target) {
    Abort();
    m_target = ToNativePath(target);
    m_failed = false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_temp = m_target + RandomSuffix();
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd >= 0) return true;
        if (errno != EEXIST) break;
    }
    m_temp.clear();
    return false;
}

bool AtomicFileWriter::Write(const void* data, std::size_t length) {
    if (m_fd < 0 || m_failed) return false;
    if (!WriteAll(m_fd, data, length)) {
        m_failed = true;
        return false;
    }
    return true;
}

bool AtomicFileWriter::SetMode(unsigned mode) {
    // Unlike the mode given to open, fchmod's bits are not reduced by the umask.
    return m_fd >= 0 && ::fchmod(m_fd, static_cast<mode_t>(mode & 07777)) == 0;
}

bool AtomicFileWriter::Commit(bool sync) {
    if (m_fd < 0) return false;
    // The data must be on the disk before the rename, or a power cut could leave the target's name
    // on incomplete content.
    bool ok = !m_failed && (!sync || ::fsync(m_fd) == 0);
    // close stands first in the condition so that it runs even after a failure; it can also report
    // a late write error.
    ok = ::close(m_fd) == 0 && ok;
    m_fd = -1;
    if (ok) {
        AtReplacement(m_target);
        ok = ::rename(m_temp.c_str(), m_target.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
        return false;
    }
    m_temp.clear();
    if (sync) SyncParentFolder(m_target);
    return true;
}

void AtomicFileWriter::Abort() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

bool SyncParentFolder(const std::string& nativePath) {
    std::string folder = nativePath;
    auto slash = folder.find_last_of('/');
    // "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool WriteFileAtomically(const std::string& target, const void* data, std::size_t length, unsigned mode, bool sync) {
    AtomicFileWriter out;
    // The chain stops at the first failure, and the destructor of out then removes the temporary.
    // With length 0 Write is skipped, so data may be null and the target becomes an empty file.
    return out.Open(target) && out.SetMode(mode) && (length == 0 || out.Write(data, length)) && out.Commit(sync);
}

bool SyncFile(const std::string& nativePath) {
    int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void SetReplacementHook(ReplacementHook hook) {
    std::lock_guard<std::mutex> guard(HookLock());
    Hook() = std::move(hook);
}

void AtReplacement(const std::string& nativeTarget) {
    ReplacementHook hook;
    {
        // The hook is copied under the lock and called after its release, so a hook may itself
        // call SetReplacementHook without deadlock.
        std::lock_guard<std::mutex> guard(HookLock());
        hook = Hook();
    }
    if (hook) hook(nativeTarget);
}
