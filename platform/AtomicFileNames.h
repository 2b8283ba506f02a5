#pragma once
// What the atomic writer of each system shares: the form of its temporary files'
// names (platform/AtomicFile.h says which), its opening and writes, and the test
// builds' replacement hook.
#include <string>
#include <string_view>

// A fresh temporary file name (no folder), ".~vq" and 16 random lower-case
// hexadecimal digits.
std::string NewTemporaryFileName();
// Whether a folder entry's name has one of the writer's temporary forms, this one's or
// the earlier one's (a target's name, at least one byte, then ".vq" and 12 digits).
bool IsTemporaryFileName(std::string_view name);
// A fresh temporary file's native path in the folder of the native path target (each
// system's own: its separators). Its length does not depend on the target's name.
std::string TemporaryPathFor(const std::string& target);
// A bound on the folders open at once while sweeping; no game nests this deep.
inline constexpr int kMaxSweepDepth = 64;
