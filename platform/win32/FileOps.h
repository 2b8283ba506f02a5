#pragma once
// The file operations that the Win32 files of the platform layer share. Paths are in
// the long form (platform/win32/WidePath.h); failures set errno.
#include <functional>
#include <string>

#include "platform/win32/WidePath.h"

// Others may read, write, rename and delete what the layer has open, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file's attributes with the read-only one set or cleared (through a handle with
// FILE_WRITE_ATTRIBUTES); true when they are so afterwards.
bool SetReadOnlyAttribute(HANDLE file, bool readOnly);

// Deletes the file or link (never what it points to, never a folder) at path, a
// read-only one too. mayDelete, when given, sees the entry first and can keep it.
// gone: what to answer when nothing stands there (errno ENOENT either way).
bool DeleteEntry(const std::wstring& path, bool gone,
                 const std::function<bool(const BY_HANDLE_FILE_INFORMATION&)>& mayDelete = {});

// Renames from to to in one step, replacing a file (a read-only one too) that stands
// at to; false, both untouched, on failure.
bool MovePath(const std::wstring& from, const std::wstring& to);
