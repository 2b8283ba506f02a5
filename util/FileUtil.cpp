#include "util/FileUtil.h"

#include "platform/AtomicFile.h"
#include "platform/FileStamp.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

#include <cerrno>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kMaxDirPath = 260; // the fixed buffer of CreateDirRecursive, zero included

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Lists the entries of a folder ("." and ".." left out). False when it cannot be
// listed or visit returned false.
template <typename F>
bool ForEachEntry(const std::string& nativeFolder, F&& visit) {
    std::vector<std::string> names;
    if (!ListFolder(nativeFolder, names)) return false;
    for (const std::string& name : names)
        if (!visit(name)) return false;
    return true;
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
    // Only a folder will do: a file standing on the path fails it, here or at the
    // step that needs it as a parent.
    if (!native.empty()) {
        const PathInfo info = QueryPath(native);
        if (info.kind != PathKind::Missing) return info.IsFolder();
        if (MakeFolder(native)) return true;
    }

    std::string parent = path.substr(0, kMaxDirPath - 1);
    // Remove the last component (and the separator before it; a leading one stays).
    while (!parent.empty() && IsSeparator(parent.back()) && parent.size() > 1) parent.pop_back();
    std::size_t last = parent.find_last_of("\\/");
    if (last == std::string::npos) return false;
    parent.resize(last == 0 ? 1 : last);
    if (parent.size() >= path.size()) return false;
    if (!CreateDirRecursive(parent)) return false;
    if (MakeFolder(native)) return true;
    // A path with a trailing separator names the folder its parent step just made.
    return errno == EEXIST && QueryPath(native).IsFolder();
}

bool DeleteDir(const std::string& folder) {
    std::string native = ToNativePath(folder);
    if (native.empty()) return false;
    bool ok = ForEachEntry(native, [&](const std::string& name) {
        std::string child = native + "/" + name;
        const PathInfo info = QueryPath(child, false);
        if (info.kind == PathKind::Missing) return false;
        if (info.IsFolder()) return DeleteDir(child);
        // A read-only file stops the deletion; its attribute is left alone. Links are
        // removed themselves and never followed.
        if (info.IsFile() && (info.permissions & 0200) == 0) return false;
        return DeleteFileEntry(child);
    });
    if (!ok) return false;
    return RemoveEmptyFolder(native);
}

bool FileExist(const std::string& path) {
    if (path.empty()) return false;
    return QueryPath(path).kind != PathKind::Missing;
}

bool CopyFileOver(const std::string& source, const std::string& target) {
    std::string src = ToNativePath(source);
    std::string dst = ToNativePath(target);
    if (src.empty() || dst.empty()) return false;
    const FileStamp srcStamp = StampOfFile(src);
    if (!srcStamp.exists) return false;
    // Copying a file over itself would only make a second copy of it: refused.
    const FileStamp dstStamp = StampOfFile(dst);
    if (dstStamp.exists && dstStamp.device == srcStamp.device && dstStamp.inode == srcStamp.inode) return false;

    UniqueFd in = OpenFile(src, kOpenRead);
    if (!in) return false;
    const FileStamp inStamp = StampOfFd(in.Get());
    if (!inStamp.exists) return false;
    const unsigned permissions = QueryPath(src).permissions;
    // The target is replaced whole by a rename (a read-only one too): a crash or a
    // full disk leaves it as it was, never truncated. The copy takes the source's
    // permissions, read-only included.
    AtomicFileWriter out;
    bool ok = out.Open(target) && CopyFdToEnd(in.Get(), out.Fd(), inStamp.size) && out.SetMode(permissions);
    in.Close();
    if (!ok) {
        out.Abort();
        return false;
    }
    return out.Commit(true);
}

std::int64_t GetFileLength64(const std::string& path) {
    if (path.empty()) return -1;
    UniqueFd fd = OpenFile(path, kOpenRead);
    if (!fd) return -1;
    // A folder opens for reading here, but it is no file: a folder standing where a
    // file of size 0 belongs must not pass for that file.
    return FdFileSize(fd.Get());
}

std::int32_t GetFileLength(const std::string& path) {
    std::int64_t size = GetFileLength64(path);
    if (size < 0) return -1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(size & 0xFFFFFFFF));
}

bool WriteWholeFile(const std::string& path, const void* bytes, std::size_t length) {
    std::string native = ToNativePath(path);
    if (native.empty() || (length > 0 && !bytes)) return false;
    const PathInfo info = QueryPath(native);
    if (info.kind == PathKind::Missing) return false;
    // Replaced whole, keeping the file's permissions; a read-only file loses that
    // attribute (the owner may write it), as when it was cleared before writing.
    return WriteFileAtomically(path, bytes, length, info.permissions | 0200, false);
}

bool ListSubFolders(const std::string& folder, std::set<std::string>& names) {
    if (folder.empty()) return false;
    std::string native = ToNativePath(folder);
    return ForEachEntry(native, [&](const std::string& name) {
        if (QueryPath(native + "/" + name).IsFolder()) names.insert(name);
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
        PathInfo info = QueryPath(child, false);
        if (info.kind == PathKind::Missing) return true;
        if (info.link) {
            // A link to a file counts as that file; a link to a folder is not
            // followed, so a loop of links cannot make the walk endless.
            info = QueryPath(child);
            if (info.kind == PathKind::Missing || info.IsFolder()) return true;
        }
        if (info.IsFolder())
            ListFilesRecursive(root, relative, paths); // unlistable subfolders are skipped
        else
            paths.insert(relative);
        return true;
    });
}

std::unique_ptr<ProcessHandle> FindProcessByName(const std::string& name) {
    return FindProcessByNamePrefix(name);
}
