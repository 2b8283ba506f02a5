/*
 * Answers questions about volumes and permission bits through POSIX calls, once backslashes have
 * become slashes. The functions that change permissions read the current mode, work out the new
 * one and call chmod only when the two differ. Both stat and chmod follow links, so a link's
 * target is what is read and changed.
 */
#include "platform/FileSystem.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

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
            // f_blocks counts units of f_frsize: 1000 blocks of 4096 give 4096000 bytes.
            return static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return -1;
        }
        // Trailing slashes go first so that each round drops a real name: "a/b/" becomes "a", then
        // ".". An absolute path ends at "/" instead; when that last candidate fails too, the
        // answer is -1.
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

std::string GetTempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder;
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
        // Only the owner's bit comes back, so 0664 made read-only (0444) and then writable again
        // ends as 0644.
        mode |= S_IWUSR;
    }
    if (mode == (st.st_mode & 07777)) {
        return true;
    }
    return chmod(native.c_str(), mode) == 0;
}

bool MakeExecutable(const std::string& path) {
    const std::string native = ToNativePath(path);
    struct stat st {};
    if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    mode |= S_IXUSR;
    // Execute follows read for group and others: 0640 becomes 0750, and 0644 becomes 0755.
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
    if (mode == (st.st_mode & 07777)) {
        return true;
    }
    return chmod(native.c_str(), mode) == 0;
}
