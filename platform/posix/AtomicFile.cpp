#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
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

#include "platform/AtomicFileNames.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"

// A fresh temporary name in the folder of the native path target. Its length does
// not depend on the target's name, so any name a folder holds can be written.
std::string TemporaryPathFor(const std::string& target) {
    const std::string name = NewTemporaryFileName();
    const std::size_t slash = target.find_last_of('/');
    return slash == std::string::npos ? name : target.substr(0, slash + 1) + name;
}

namespace {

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
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && IsTemporaryFileName(name))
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
