#pragma once
#include <string>

// Whether a relative path taken from outside input (a server file, a manifest, an
// archive) may be used below a folder of ours: not empty, not absolute, no drive
// letter, no "." or ".." component with either separator, no NUL byte.
bool IsSafeRelativePath(const std::string& path);
