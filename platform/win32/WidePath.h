#pragma once
// The Win32 boundary of the platform layer's own files: text is UTF-8 inside and
// UTF-16 at every system call, paths reach the system in their long form, and the
// system's error numbers reach callers as errno values.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 -> UTF-16 and back. Bytes that are not UTF-8 become U+FFFD; a lone
// surrogate becomes U+FFFD too.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// The path (the launcher's form: either separator, relative or absolute) made
// absolute against the current folder, with backslashes, "." and ".." resolved and
// no trailing separator but a root's; empty for an empty path or one the system
// cannot make absolute.
std::wstring FullWidePath(const std::string& path);
// The same in the form that lifts the 260-character limit: "\\?\C:\..." or
// "\\?\UNC\server\share\...". A path already in that form ("\\?\", "\\.\") is kept.
std::wstring WidePath(const std::string& path);
// The long form of a path that is absolute already (as FullWidePath gives).
std::wstring LongForm(const std::wstring& full);
// How many leading characters of a full path are its root ("C:\", "\\server\share\").
std::size_t RootLength(const std::wstring& full);

// The errno value for a system error number; EIO for one with no closer match.
int ErrnoOf(DWORD error);
// Sets errno from GetLastError().
void SetErrnoFromLastError();

// 100-nanosecond intervals since 1601 -> since the Unix epoch.
std::int64_t UnixNanoseconds(std::int64_t fileTime);
std::int64_t UnixNanoseconds(const FILETIME& time);
std::int64_t UnixSeconds(const FILETIME& time);

// The classes of SetFileInformationByHandle for the POSIX ways of deleting and
// renaming (Windows 10 1607 on): the compiler's headers leave them out.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Whether a reparse point with this tag is a link (a symbolic link, a junction or a
// link of the Linux subsystem) rather than a file that a filter only stores elsewhere
// (a cloud placeholder, a deduplicated file), which stays a plain file to callers.
bool IsLinkTag(DWORD reparseTag);
