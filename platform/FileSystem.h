#pragma once
// The file-system boundary: paths inside the launcher keep backslashes; every call
// here turns them into slashes.
#include <cstdint>
#include <string>

// "a\b\c" -> "a/b/c".
std::string ToNativePath(const std::string& path);
// Total bytes of the volume holding path (or, when it does not exist, its nearest
// existing parent folder); -1 when it cannot be asked.
std::int64_t GetVolumeTotalBytes(const std::string& path);
// The temporary folder, ending with a separator ("/tmp/"): $TMPDIR or /tmp.
std::string GetTempFolder();
// Read-only means: no owner write permission bit (false for a missing file).
// Setting it clears every write bit; clearing it gives the owner write permission.
bool IsReadOnly(const std::string& path);
bool SetReadOnly(const std::string& path, bool readOnly);
// Packages, deltas and downloads carry no permission bits, so a program that arrived
// through them is not runnable. Gives a regular file the execute bit for its owner and
// for whoever may read it. True when it is runnable afterwards (also when it was).
bool MakeExecutable(const std::string& path);
