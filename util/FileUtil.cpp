#include "util/FileUtil.h"

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxDirPath = 260; // the fixed buffer of CreateDirRecursive, zero included

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Lists the entries of a folder ("." and ".." left out). False when it cannot be listed.
template <typename F>
bool ForEachEntry(const std::string& nativeFolder, F&& visit) {
    DIR* dir = ::opendir(nativeFolder.c_str());
    if (!dir) return false;
    bool ok = true;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!visit(std::string(e->d_name))) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

// Copies the rest of in to out; the kernel copies where it can.
bool CopyContents(int in, int out, std::int64_t size) {
    std::int64_t left = size;
    while (left > 0) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break; // not supported here: fall back to read and write
        }
        if (n == 0) return true; // the source got shorter meanwhile
        left -= n;
    }
    if (left <= 0) return true;
    constexpr std::size_t kChunk = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        ssize_t n = ReadSome(in, buffer.get(), kChunk);
        if (n <= 0) return n == 0;
        if (!WriteAll(out, buffer.get(), static_cast<std::size_t>(n))) return false;
    }
}

} // namespace

bool CreateFileDir(const std::string& path, bool parentOnly) {
    if (path.size() < 2) return false;
    std::string p = path;
    for (char& c : p)
        if (c == '/') c = '\\';
    if (!p.empty() && p.back() == '\\') p.pop_back();
    if (parentOnly) {
        std::size_t last = p.rfind('\\');
        if (last != std::string::npos) p.resize(last);
    }
    return CreateDirRecursive(p);
}

bool CreateDirRecursive(const std::string& path) {
    std::string native = ToNativePath(path);
    struct stat st;
    // Only a folder will do: a file standing on the path fails it, here or at the
    // step that needs it as a parent.
    if (!native.empty() && ::stat(native.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!native.empty() && ::mkdir(native.c_str(), 0755) == 0) return true;

    std::string parent = path.substr(0, kMaxDirPath - 1);
    // Remove the last component (and the separator before it; a leading one stays).
    while (!parent.empty() && IsSeparator(parent.back()) && parent.size() > 1) parent.pop_back();
    std::size_t last = parent.find_last_of("\\/");
    if (last == std::string::npos) return false;
    parent.resize(last == 0 ? 1 : last);
    if (parent.size() >= path.size()) return false;
    if (!CreateDirRecursive(parent)) return false;
    if (::mkdir(native.c_str(), 0755) == 0) return true;
    // A path with a trailing separator names the folder its parent step just made.
    return errno == EEXIST && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteDir(const std::string& folder) {
    std::string native = ToNativePath(folder);
    if (native.empty()) return false;
    bool ok = ForEachEntry(native, [&](const std::string& name) {
        std::string child = native + "/" + name;
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) return DeleteDir(child);
        // A read-only file stops the deletion; its attribute is left alone. Links are
        // removed themselves and never followed.
        if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return false;
        return ::unlink(child.c_str()) == 0;
    });
    if (!ok) return false;
    return ::rmdir(native.c_str()) == 0;
}

bool FileExist(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    return ::stat(ToNativePath(path).c_str(), &st) == 0;
}

bool CopyFileOver(const std::string& source, const std::string& target) {
    std::string src = ToNativePath(source);
    std::string dst = ToNativePath(target);
    struct stat srcSt;
    if (src.empty() || dst.empty() || ::stat(src.c_str(), &srcSt) != 0) return false;
    struct stat dstSt;
    // Copying a file over itself would only make a second copy of it; refused as before.
    if (::stat(dst.c_str(), &dstSt) == 0 && dstSt.st_dev == srcSt.st_dev && dstSt.st_ino == srcSt.st_ino) return false;

    UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    struct stat inSt;
    if (::fstat(in.Get(), &inSt) != 0 || !S_ISREG(inSt.st_mode)) return false;
    // The target is replaced whole by a rename (a read-only one too): a crash or a
    // full disk leaves it as it was, never truncated. The copy takes the source's
    // permissions, read-only included.
    AtomicFileWriter out;
    bool ok = out.Open(target) && CopyContents(in.Get(), out.Fd(), inSt.st_size) && out.SetMode(inSt.st_mode & 0777);
    in.Close();
    if (!ok) {
        out.Abort();
        return false;
    }
    return out.Commit(true);
}

std::int64_t GetFileLength64(const std::string& path) {
    if (path.empty()) return -1;
    UniqueFd fd(::open(ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    struct stat st;
    // A folder opens for reading here, but it is no file: a folder standing where a
    // file of size 0 belongs must not pass for that file.
    return ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::int32_t GetFileLength(const std::string& path) {
    std::int64_t size = GetFileLength64(path);
    if (size < 0) return -1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(size & 0xFFFFFFFF));
}

bool WriteWholeFile(const std::string& path, const void* bytes, std::size_t length) {
    std::string native = ToNativePath(path);
    struct stat st;
    if (native.empty() || ::stat(native.c_str(), &st) != 0 || (length > 0 && !bytes)) return false;
    // Replaced whole, keeping the file's permissions; a read-only file loses that
    // attribute (the owner may write it), as when it was cleared before writing.
    return WriteFileAtomically(path, bytes, length, (st.st_mode & 0777) | S_IWUSR, false);
}

bool ListSubFolders(const std::string& folder, std::set<std::string>& names) {
    if (folder.empty()) return false;
    std::string native = ToNativePath(folder);
    return ForEachEntry(native, [&](const std::string& name) {
        struct stat st;
        if (::stat((native + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.insert(name);
        return true;
    });
}

bool ListFilesRecursive(const std::string& root, const std::string& prefix, std::set<std::string>& paths) {
    if (root.empty()) return false;
    std::string folder = prefix.empty() ? root : root + "\\" + prefix;
    std::string native = ToNativePath(folder);
    return ForEachEntry(native, [&](const std::string& name) {
        std::string relative = prefix.empty() ? name : prefix + "\\" + name;
        std::string child = native + "/" + name;
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0) return true;
        if (S_ISLNK(st.st_mode)) {
            // A link to a file counts as that file; a link to a folder is not
            // followed, so a loop of links cannot make the walk endless.
            if (::stat(child.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return true;
        }
        if (S_ISDIR(st.st_mode))
            ListFilesRecursive(root, relative, paths); // unlistable subfolders are skipped
        else
            paths.insert(relative);
        return true;
    });
}

std::unique_ptr<ProcessHandle> FindProcessByName(const std::string& name) {
    return FindProcessByNamePrefix(name);
}
