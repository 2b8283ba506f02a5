#pragma once
// The file-system boundary: paths inside the launcher keep backslashes; every call
// here takes either separator and gives the system its own (slashes on Linux,
// backslashes on Windows).
#include <cstdint>
#include <string>
#include <vector>

// "a\b\c" -> "a/b/c" on Linux; "a/b/c" -> "a\b\c" on Windows.
std::string ToNativePath(const std::string& path);
// Total bytes of the volume holding path (or, when it does not exist, its nearest
// existing parent folder); -1 when it cannot be asked.
std::int64_t GetVolumeTotalBytes(const std::string& path);
// The name of the launcher's private folders below the user's base folders.
inline constexpr char kPrivateFolderName[] = "quorventide";
// The launcher's private folder for temporary files, ending with a separator:
// $XDG_RUNTIME_DIR/quorventide/, else $XDG_CACHE_HOME/quorventide/tmp/ (or
// ~/.cache/quorventide/tmp/). It is made with mode 0700 and used only when it is a
// real folder of this user's that no one else may enter, never a link; the shared
// /tmp is never used. Empty when no such folder can be had: names then fall in the
// current folder, the launcher's own.
std::string GetTempFolder();
// The player's cache folder for what the launcher remembers across runs and reboots:
// $XDG_CACHE_HOME/quorventide/ (or ~/.cache/quorventide/), with the same checks;
// empty when it cannot be had.
std::string GetCacheFolder();
// Read-only means: no owner write permission bit (false for a missing file).
// Setting it clears every write bit; clearing it gives the owner write permission.
bool IsReadOnly(const std::string& path);
bool SetReadOnly(const std::string& path, bool readOnly);
// Packages, deltas and downloads carry no permission bits, so a program that arrived
// through them is not runnable. Gives a regular file the execute bit for its owner and
// for whoever may read it. True when it is runnable afterwards (also when it was).
bool MakeExecutable(const std::string& path);
// Deletes the file or link at path, never a folder. True when no file stands there
// afterwards: one that was already gone counts as deleted.
bool DeleteFileEntry(const std::string& path);

// What a path holds, as one query tells it.
enum class PathKind { Missing, File, Folder, Other };
struct PathInfo {
    PathKind kind = PathKind::Missing;
    bool link = false;                // the path itself is a link (only when not followed)
    std::int64_t size = 0;            // of a file
    std::int64_t modifiedSeconds = 0; // since the epoch
    // The permission bits (0777 mask); where the system has none, 0666, or 0444 for a
    // read-only file.
    unsigned permissions = 0;
    bool IsFile() const { return kind == PathKind::File; }
    bool IsFolder() const { return kind == PathKind::Folder; }
};
// Describes path; followLinks: a link is described by what it points to, else the
// link itself is (kind Other, link true). A path that cannot be asked is Missing.
PathInfo QueryPath(const std::string& path, bool followLinks = true);
// True when something (of any kind, a broken link too) stands at path.
bool PathExists(const std::string& path);
// Renames from to to in one step, replacing a file that stands at to; false (both
// untouched) on failure. Both on one volume.
bool RenamePath(const std::string& from, const std::string& to);
// Makes one folder (its parent must exist): true when it was made, false when it
// could not be (errno EEXIST when something stands there already).
bool MakeFolder(const std::string& path);
// Removes a folder only when it is empty; true when it was removed.
bool RemoveEmptyFolder(const std::string& path);
// The names in folder (without "." and ".."), in no order; false when it cannot be
// listed.
bool ListFolder(const std::string& path, std::vector<std::string>& names);
// Deletes the file or link at path; true only when this call deleted one (false,
// with errno ENOENT, when none stood there): for a deletion that decides a race.
bool DeleteExistingFile(const std::string& path);
// Gives the file at existing a second name, newPath (same volume); false when the
// file system cannot, or newPath exists.
bool HardLinkFile(const std::string& existing, const std::string& newPath);
// The path with every link in it resolved (an absolute native path); the path as
// given when it cannot be resolved (it does not exist).
std::string ResolveLinks(const std::string& nativePath);
// Whether a failed call's errno says that another program holds the file, so that a
// later try may succeed: Windows refuses to rename or delete a file that is open
// without sharing its deletion (the game running, a scanner reading it).
bool IsFileInUse(int error);
// The programs that hold the file at path open, as the system names them
// ("QUORVENTIDE.exe (pid 4120)", comma separated); empty when it does not say.
std::string FileHolders(const std::string& path);
