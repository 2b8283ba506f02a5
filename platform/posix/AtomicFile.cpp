#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/FileIo.h"
#include "platform/FileSystem.h"

namespace {

#ifdef VQ_TEST_SEAMS
std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}
ReplacementHook& Hook() {
    static ReplacementHook hook;
    return hook;
}
#endif

// The writer's temporary names (see the header).
constexpr char kTempPrefix[] = ".~vq";
constexpr std::size_t kTempPrefixLength = sizeof kTempPrefix - 1;
constexpr std::size_t kTempDigits = 16;
constexpr char kOldTempMarker[] = ".vq";
constexpr std::size_t kOldTempMarkerLength = sizeof kOldTempMarker - 1;
constexpr std::size_t kOldTempDigits = 12;
// A bound on the folders open at once while sweeping; no game nests this deep.
constexpr int kMaxSweepDepth = 64;

std::uint64_t RandomBits() {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        static std::atomic<std::uint64_t> counter{0};
        bits = (static_cast<std::uint64_t>(getpid()) << 32) ^ ++counter ^
               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return bits;
}

// A fresh temporary name in the folder of the native path target. Its length does
// not depend on the target's name, so any name a folder holds can be written.
std::string TemporaryPathFor(const std::string& target) {
    char name[kTempPrefixLength + kTempDigits + 1];
    std::snprintf(name, sizeof name, "%s%016llx", kTempPrefix, static_cast<unsigned long long>(RandomBits()));
    const std::size_t slash = target.find_last_of('/');
    return slash == std::string::npos ? std::string(name) : target.substr(0, slash + 1) + name;
}

bool AllLowerHex(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Whether a folder entry's name has one of the writer's temporary forms, this one's or
// the earlier one's (a target's name, at least one byte, then ".vq" and 12 digits).
bool IsTemporaryName(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length == kTempPrefixLength + kTempDigits && std::memcmp(name, kTempPrefix, kTempPrefixLength) == 0 &&
        AllLowerHex(name + kTempPrefixLength, kTempDigits))
        return true;
    const std::size_t suffix = kOldTempMarkerLength + kOldTempDigits;
    return length > suffix && std::memcmp(name + length - suffix, kOldTempMarker, kOldTempMarkerLength) == 0 &&
           AllLowerHex(name + length - kOldTempDigits, kOldTempDigits);
}

// Sweeps the open folder fd (which it closes), whose native path is path, and the
// folders below it. Every name is taken relative to an open folder and never through
// a link, so a link swapped in meanwhile cannot lead the sweep elsewhere.
int SweepFolder(int fd, const std::string& path, std::time_t cutoff, int depth,
                const std::function<void(const std::string&)>& removed) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    // Listed first and acted on afterwards: the folder is not changed under its listing.
    std::vector<std::string> folders, candidates;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) folders.emplace_back(name);
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && IsTemporaryName(name))
            candidates.emplace_back(name);
    }
    const int dfd = ::dirfd(dir);
    int count = 0;
    for (const std::string& name : candidates) {
        struct stat st;
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_mtime > cutoff)
            continue;
        if (::unlinkat(dfd, name.c_str(), 0) != 0) continue;
        ++count;
        if (removed) removed(path + "/" + name);
    }
    if (depth < kMaxSweepDepth) {
        for (const std::string& name : folders) {
            const int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) count += SweepFolder(sub, path + "/" + name, cutoff, depth + 1, removed);
        }
    }
    ::closedir(dir);
    return count;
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
        m_temp = TemporaryPathFor(m_target);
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
    return m_fd >= 0 && ::fchmod(m_fd, static_cast<mode_t>(mode & 07777)) == 0;
}

bool AtomicFileWriter::Commit(bool sync) {
    if (m_fd < 0) return false;
    bool ok = !m_failed && (!sync || ::fsync(m_fd) == 0);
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
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool WriteFileAtomically(const std::string& target, const void* data, std::size_t length, unsigned mode, bool sync) {
    AtomicFileWriter out;
    return out.Open(target) && out.SetMode(mode) && (length == 0 || out.Write(data, length)) && out.Commit(sync);
}

bool SyncFile(const std::string& nativePath) {
    int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

int SweepStaleTemporaries(const std::string& folder, long long minAgeSeconds,
                          const std::function<void(const std::string& nativePath)>& removed) {
    std::string root = ToNativePath(folder);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty()) return 0;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(std::max(0LL, minAgeSeconds));
    return SweepFolder(fd, root, cutoff, 0, removed);
}

#ifdef VQ_TEST_SEAMS
void SetReplacementHook(ReplacementHook hook) {
    std::lock_guard<std::mutex> guard(HookLock());
    Hook() = std::move(hook);
}

void AtReplacement(const std::string& nativeTarget) {
    ReplacementHook hook;
    {
        std::lock_guard<std::mutex> guard(HookLock());
        hook = Hook();
    }
    if (hook) hook(nativeTarget);
}
#endif
