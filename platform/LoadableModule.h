#pragma once
// Shared modules that the launcher carries inside itself rather than as files of
// their own, loaded when they are first needed: their bytes go into a file that no
// name reaches (an anonymous in-memory file, or, where the system forbids running
// those, an unnamed file in the current folder) and the dynamic loader opens that
// file through /proc/self/fd. The file stays open for as long as the module is loaded,
// which is the rest of the process.
#include <functional>
#include <string>

// Loads the module whose bytes fill(fd) writes into the file open on fd; fileName
// names the in-memory file (it shows in /proc/<pid>/maps), what names the module in
// reasons ("the window module"). Returns the loader's handle, or null with a reason in
// error when no file could be made or filled, or the loader refused the bytes. The
// module stays loaded for the rest of the process.
void* LoadModuleFromBytes(const char* fileName, const char* what, const std::function<bool(int fd)>& fill,
                          std::string& error);
