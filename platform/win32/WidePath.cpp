#include "platform/win32/WidePath.h"

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/FileSystem.h"

std::wstring Utf8ToWide(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), n);
    return wide;
}

std::string WideToUtf8(std::wstring_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

namespace {

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
    return s.compare(0, std::wstring::traits_type::length(prefix), prefix) == 0;
}

bool IsLongOrDeviceForm(const std::wstring& s) {
    return StartsWith(s, L"\\\\?\\") || StartsWith(s, L"\\\\.\\");
}

bool HasDriveRoot(const std::wstring& s) {
    return s.size() >= 3 && s[1] == L':' && s[2] == L'\\' &&
           ((s[0] >= L'A' && s[0] <= L'Z') || (s[0] >= L'a' && s[0] <= L'z'));
}

// The position just past the separator that ends the component starting at from
// (the end of the path when none does).
std::size_t PastComponent(const std::wstring& s, std::size_t from) {
    const std::size_t sep = s.find(L'\\', from);
    return sep == std::wstring::npos ? s.size() : sep + 1;
}

} // namespace

std::size_t RootLength(const std::wstring& full) {
    if (StartsWith(full, L"\\\\?\\UNC\\")) return PastComponent(full, PastComponent(full, 8));
    if (IsLongOrDeviceForm(full)) {
        const std::wstring rest = full.substr(4);
        if (rest.size() >= 2 && rest[1] == L':') return 4 + (rest.size() >= 3 && rest[2] == L'\\' ? 3 : 2);
        return PastComponent(full, 4);
    }
    if (full.size() >= 2 && full[1] == L':') return full.size() >= 3 && full[2] == L'\\' ? 3 : 2;
    if (StartsWith(full, L"\\\\")) return PastComponent(full, PastComponent(full, 2));
    return 0;
}

std::wstring FullWidePath(const std::string& path) {
    const std::wstring wide = Utf8ToWide(ToNativePath(path));
    if (wide.empty()) return {};
    std::wstring full;
    if (IsLongOrDeviceForm(wide)) {
        // The long form is taken as it is by the system too: no "." or ".." in it.
        full = wide;
    } else {
        std::vector<wchar_t> buffer(wide.size() + MAX_PATH);
        for (;;) {
            const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
            if (n == 0) return {};
            if (n < buffer.size()) {
                full.assign(buffer.data(), n);
                break;
            }
            buffer.resize(n + 1);
        }
    }
    // "a\" names what "a" names; without the separator every call below takes it the
    // same way (some refuse a file name that ends with one).
    const std::size_t root = RootLength(full);
    while (full.size() > root && full.size() > 1 && full.back() == L'\\') full.pop_back();
    return full;
}

std::wstring LongForm(const std::wstring& full) {
    if (full.empty() || IsLongOrDeviceForm(full)) return full;
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (HasDriveRoot(full)) return L"\\\\?\\" + full;
    return full;
}

std::wstring WidePath(const std::string& path) {
    return LongForm(FullWidePath(path));
}

namespace {
constexpr DWORD kErrorStoppedOnSymlink = 681; // ERROR_STOPPED_ON_SYMLINK
} // namespace

int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_MORE_FILES:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_DELETE_PENDING: // unlinked, its name goes with its last handle
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_FAIL_I24: return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NOT_OWNER: return EPERM;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
    case ERROR_PIPE_BUSY:
    case ERROR_USER_MAPPED_FILE: return EBUSY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_BAD_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_INVALID_EXE_SIGNATURE: return ENOEXEC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_CANT_RESOLVE_FILENAME:
    case kErrorStoppedOnSymlink: return ELOOP;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED: return ENOSYS;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_NEGATIVE_SEEK: return EINVAL;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT: return ETIMEDOUT;
    default: return EIO;
    }
}

void SetErrnoFromLastError() {
    errno = ErrnoOf(GetLastError());
}

namespace {
// 1970-01-01 in 100-nanosecond intervals since 1601-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr std::int64_t kFileTimePerSecond = 10000000LL;

std::int64_t FileTimeValue(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}
} // namespace

std::int64_t UnixNanoseconds(std::int64_t fileTime) {
    return (fileTime - kUnixEpochInFileTime) * 100;
}

std::int64_t UnixNanoseconds(const FILETIME& time) {
    return UnixNanoseconds(FileTimeValue(time));
}

std::int64_t UnixSeconds(const FILETIME& time) {
    const std::int64_t since = FileTimeValue(time) - kUnixEpochInFileTime;
    // Rounded down, as a time before the epoch is in the second it falls in.
    return since >= 0 ? since / kFileTimePerSecond : -((-since + kFileTimePerSecond - 1) / kFileTimePerSecond);
}

bool IsLinkTag(DWORD reparseTag) {
    constexpr DWORD kLinuxSymlinkTag = 0xA000001D; // IO_REPARSE_TAG_LX_SYMLINK
    return reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT ||
           reparseTag == kLinuxSymlinkTag;
}
