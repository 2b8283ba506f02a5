#pragma once
// Folder, file and process helpers. Paths keep backslashes; none of these logs.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "platform/FileIo.h" // WriteAll, ReadFileLimited

class ProcessHandle;

// False for a path shorter than 2 bytes. '/' -> '\', one trailing '\' removed,
// with parentOnly the path is cut at its last '\'; then CreateDirRecursive.
bool CreateFileDir(const std::string& path, bool parentOnly);
// True when the folder exists or could be created, parents first; false when
// anything that is not a folder (a file, a link to a file) stands on the path.
bool CreateDirRecursive(const std::string& path);
// Deletes everything below folder and the folder; false at the first failure.
bool DeleteDir(const std::string& folder);
bool FileExist(const std::string& path);
// Copies source over target atomically (a temporary file beside the target, synced,
// renamed over it), so the target is always the old or the whole new file; a
// read-only target is replaced too. The copy takes the source's permission bits.
bool CopyFileOver(const std::string& source, const std::string& target);
// The file's size (low 32 bits), -1 when the path is empty, names no regular file or
// the file cannot be opened.
std::int32_t GetFileLength(const std::string& path);
// The full 64-bit size, -1 as above.
std::int64_t GetFileLength64(const std::string& path);
// Replaces an existing file's content atomically with the bytes, keeping its
// permission bits but the read-only attribute; false when it does not exist or fails.
bool WriteWholeFile(const std::string& path, const void* bytes, std::size_t length);
// Adds the names of the direct subfolders of folder.
bool ListSubFolders(const std::string& folder, std::set<std::string>& names);
// Adds the paths (relative to root, '\' separated) of every file below root\prefix.
bool ListFilesRecursive(const std::string& root, const std::string& prefix, std::set<std::string>& paths);
// The first running process whose executable name begins with name; null when none.
std::unique_ptr<ProcessHandle> FindProcessByName(const std::string& name);
