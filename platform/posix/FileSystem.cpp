#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

std::string ToNativePath(const std::string& path) {
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

std::int64_t GetVolumeTotalBytes(const std::string& path) {
    std::string p = ToNativePath(path);
    if (p.empty()) {
        p = ".";
    }
    // A folder that does not exist yet (a download target) lies on the volume of
    // its nearest existing parent.
    for (;;) {
        struct statvfs vfs {};
        if (statvfs(p.c_str(), &vfs) == 0) {
            return static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return -1;
        }
        while (p.size() > 1 && p.back() == '/') {
            p.pop_back();
        }
        auto slash = p.find_last_of('/');
        if (slash == std::string::npos) {
            if (p == ".") {
                return -1;
            }
            p = ".";
        } else if (slash == 0) {
            if (p == "/") {
                return -1;
            }
            p = "/";
        } else {
            p.erase(slash);
        }
    }
}

namespace {

// Makes folder (and the missing folders above it, all mode 0700) and checks that it
// is a real folder (not a link) of this user's that no one else may enter; a folder
// of ours with wider permissions is narrowed. False when it cannot be made so.
bool EnsurePrivateFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') {
        return false;
    }
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (at == std::string::npos) {
            break;
        }
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
              ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ok;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// $XDG_CACHE_HOME, else ~/.cache; empty when neither is known. Only absolute
// values count, as the base directory rules say.
std::string CacheHome() {
    std::string cache = Env("XDG_CACHE_HOME");
    if (!cache.empty() && cache[0] == '/') {
        return cache;
    }
    std::string home = Env("HOME");
    if (home.empty() || home[0] != '/') {
        return "";
    }
    return home + "/.cache";
}

std::string WithSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder + "/";
}

} // namespace

std::string GetTempFolder() {
    std::vector<std::string> candidates;
    std::string runtime = Env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime[0] == '/') {
        candidates.push_back(WithSlash(runtime) + kPrivateFolderName);
    }
    std::string cache = CacheHome();
    if (!cache.empty()) {
        candidates.push_back(WithSlash(cache) + kPrivateFolderName + "/tmp");
    }
    for (const std::string& folder : candidates) {
        if (EnsurePrivateFolder(folder)) {
            return folder + "/";
        }
    }
    return "";
}

std::string GetCacheFolder() {
    std::string cache = CacheHome();
    if (cache.empty()) {
        return "";
    }
    std::string folder = WithSlash(cache) + kPrivateFolderName;
    return EnsurePrivateFolder(folder) ? folder + "/" : "";
}

bool IsReadOnly(const std::string& path) {
    struct stat st {};
    if (stat(ToNativePath(path).c_str(), &st) != 0) {
        return false;
    }
    return (st.st_mode & S_IWUSR) == 0;
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    const std::string native = ToNativePath(path);
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    if (readOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    if (mode == (st.st_mode & 07777)) {
        return true;
    }
    return chmod(native.c_str(), mode) == 0;
}

bool DeleteFileEntry(const std::string& path) {
    return ::unlink(ToNativePath(path).c_str()) == 0 || errno == ENOENT;
}

bool MakeExecutable(const std::string& path) {
    const std::string native = ToNativePath(path);
    struct stat st {};
    if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
    if (mode == (st.st_mode & 07777)) {
        return true;
    }
    return chmod(native.c_str(), mode) == 0;
}

PathInfo QueryPath(const std::string& path, bool followLinks) {
    PathInfo info;
    struct stat st {};
    const std::string native = ToNativePath(path);
    if ((followLinks ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st)) != 0) {
        return info;
    }
    info.link = S_ISLNK(st.st_mode);
    info.kind = S_ISREG(st.st_mode) ? PathKind::File : S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
    info.size = static_cast<std::int64_t>(st.st_size);
    info.modifiedSeconds = static_cast<std::int64_t>(st.st_mtime);
    info.permissions = static_cast<unsigned>(st.st_mode & 0777);
    return info;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(ToNativePath(path).c_str(), &st) == 0;
}

bool RenamePath(const std::string& from, const std::string& to) {
    return std::rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()) == 0;
}

bool MakeFolder(const std::string& path) {
    return ::mkdir(ToNativePath(path).c_str(), 0755) == 0;
}

bool RemoveEmptyFolder(const std::string& path) {
    return ::rmdir(ToNativePath(path).c_str()) == 0;
}

bool ListFolder(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(ToNativePath(path).c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return true;
}

bool DeleteExistingFile(const std::string& path) {
    return ::unlink(ToNativePath(path).c_str()) == 0;
}

bool HardLinkFile(const std::string& existing, const std::string& newPath) {
    return ::link(ToNativePath(existing).c_str(), ToNativePath(newPath).c_str()) == 0;
}

std::string ResolveLinks(const std::string& nativePath) {
    char* real = ::realpath(nativePath.c_str(), nullptr);
    if (real == nullptr) {
        return nativePath;
    }
    std::string resolved = real;
    std::free(real);
    return resolved;
}

bool IsFileInUse(int error) {
    // Linux renames and deletes files that others hold open; a busy text file or
    // mount point is all that is refused for being in use.
    return error == EBUSY || error == ETXTBSY;
}

std::string FileHolders(const std::string&) {
    return {};
}
