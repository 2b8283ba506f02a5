#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/win32/FileOps.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

std::string ToNativePath(const std::string& path) {
    std::string native = path;
    std::replace(native.begin(), native.end(), '/', '\\');
    return native;
}

namespace {

// The attributes a caller may set; the others (folder, reparse point...) only the
// system sets.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle Hold(HANDLE h) {
    return UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// A handle for the attributes of what path names: the link itself (followLinks false)
// or what it leads to. Folders open too.
UniqueHandle OpenForAttributes(const std::wstring& path, bool followLinks, DWORD access = FILE_READ_ATTRIBUTES) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return Hold(CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

bool SetAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic{}; // times of zero stay as they are
    basic.FileAttributes = attributes & kSettableAttributes;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool SetAttributesByPath(const std::wstring& path, DWORD attributes) {
    attributes &= kSettableAttributes;
    return SetFileAttributesW(path.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes) != 0;
}

// Sets the disposition that deletes the open file when its handle closes. The
// system's POSIX way takes the name away at once even while others hold the file
// open, and ignores the read-only attribute; systems or file systems without it get
// the older way, the read-only attribute cleared first (and put back on failure).
bool MarkDeleted(HANDLE file, DWORD attributes) {
    FILE_DISPOSITION_INFO_EX posix{};
    posix.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                  FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    if (SetFileInformationByHandle(file, kFileDispositionInfoEx, &posix, sizeof posix)) return true;
    const bool cleared = (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                         SetAttributes(file, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    FILE_DISPOSITION_INFO classic{};
    classic.DeleteFile = TRUE;
    if (SetFileInformationByHandle(file, FileDispositionInfo, &classic, sizeof classic)) return true;
    const DWORD error = GetLastError();
    if (cleared) SetAttributes(file, attributes);
    SetLastError(error);
    return false;
}

bool ReparseTagOf(const std::wstring& path, DWORD* tag) {
    UniqueHandle h = OpenForAttributes(path, false);
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!h || !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info)) return false;
    *tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0;
    return true;
}

// What the path names, as its attributes, size and write time tell; a link is followed
// when followLinks is set (a broken one is then missing). *link: the path itself is a
// link (and was not followed).
bool Describe(const std::wstring& path, bool followLinks, WIN32_FILE_ATTRIBUTE_DATA* data, bool* link) {
    *link = false;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, data)) return false;
    if (!(data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    DWORD tag = 0;
    if (!ReparseTagOf(path, &tag) || !IsLinkTag(tag)) return true;
    if (!followLinks) {
        *link = true;
        return true;
    }
    UniqueHandle h = OpenForAttributes(path, true);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h || !GetFileInformationByHandle(h.get(), &info)) return false;
    data->dwFileAttributes = info.dwFileAttributes;
    data->ftCreationTime = info.ftCreationTime;
    data->ftLastAccessTime = info.ftLastAccessTime;
    data->ftLastWriteTime = info.ftLastWriteTime;
    data->nFileSizeHigh = info.nFileSizeHigh;
    data->nFileSizeLow = info.nFileSizeLow;
    return true;
}

bool IsFolderAttribute(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---------------------------------------------------------------------------
// The private folders.

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// The token's user and the owner it gives new objects (the Administrators group for
// an elevated administrator), as SIDs.
struct OwnIdentity {
    std::vector<unsigned char> user, owner;
};

bool TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS what, std::vector<unsigned char>& sid) {
    DWORD size = 0;
    GetTokenInformation(token, what, nullptr, 0, &size);
    if (size == 0) return false;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, what, buffer.data(), size, &size)) return false;
    PSID found = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                   : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (!IsValidSid(found)) return false;
    const DWORD length = GetLengthSid(found);
    sid.resize(length);
    return CopySid(length, sid.data(), found) != 0;
}

bool GetOwnIdentity(OwnIdentity& identity) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const bool ok = TokenSid(token, TokenUser, identity.user) && TokenSid(token, TokenOwner, identity.owner);
    CloseHandle(token);
    return ok;
}

// A folder that this user owns and only this user (and the system) may enter.
bool MakePrivateFolder(const std::wstring& path, const OwnIdentity& identity) {
    LPWSTR user = nullptr;
    if (!ConvertSidToStringSidW(const_cast<unsigned char*>(identity.user.data()), &user)) return false;
    const std::unique_ptr<wchar_t, LocalFreer> userHolder(user);
    const std::wstring sddl = L"O:" + std::wstring(user) + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    const std::unique_ptr<void, LocalFreer> descriptorHolder(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    return CreateDirectoryW(path.c_str(), &attributes) != 0;
}

bool OwnedByUs(HANDLE folder, const OwnIdentity& identity) {
    DWORD flags = 0;
    // A file system without permissions (FAT) has no owner to check.
    if (GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        !(flags & FILE_PERSISTENT_ACLS))
        return true;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, LocalFreer> holder(descriptor);
    return owner != nullptr && (EqualSid(owner, const_cast<unsigned char*>(identity.user.data())) ||
                                EqualSid(owner, const_cast<unsigned char*>(identity.owner.data())));
}

// Makes folder (a full path; missing folders above it too) and checks that it is a
// real folder of this user's, never a link or a junction someone put there. False
// when it cannot be made so.
bool EnsurePrivateFolder(const std::wstring& folder) {
    OwnIdentity identity;
    if (folder.empty() || !GetOwnIdentity(identity)) return false;
    const std::size_t root = RootLength(folder);
    if (root == 0) return false;
    // Only missing folders are made: making one that exists can be refused where
    // merely passing through it is allowed.
    for (std::size_t at = folder.find(L'\\', root); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
        const std::wstring part = LongForm(folder.substr(0, at));
        if (GetFileAttributesW(part.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(part.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    const std::wstring path = LongForm(folder);
    if (!MakePrivateFolder(path, identity) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    UniqueHandle h = OpenForAttributes(path, false, FILE_READ_ATTRIBUTES | READ_CONTROL);
    FILE_ATTRIBUTE_TAG_INFO info{};
    return h && GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info) &&
           IsFolderAttribute(info.FileAttributes) && !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           OwnedByUs(h.get(), identity);
}

std::wstring WithoutTrailingSeparators(std::wstring folder) {
    const std::size_t root = RootLength(folder);
    while (folder.size() > root && folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

// The private folder below base (a full path), as UTF-8 with a trailing separator;
// empty when it cannot be had.
std::string PrivateFolderBelow(const std::wstring& base) {
    if (base.empty()) return {};
    std::wstring folder = WithoutTrailingSeparators(base);
    if (folder.back() != L'\\') folder += L'\\';
    folder += Utf8ToWide(kPrivateFolderName);
    return EnsurePrivateFolder(folder) ? WideToUtf8(folder) + "\\" : std::string();
}

} // namespace

// ---------------------------------------------------------------------------

bool SetReadOnlyAttribute(HANDLE file, bool readOnly) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return false;
    const DWORD before = basic.FileAttributes;
    const DWORD after =
        readOnly ? before | FILE_ATTRIBUTE_READONLY : before & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    return after == before || SetAttributes(file, after);
}

bool DeleteEntry(const std::wstring& path, bool gone,
                 const std::function<bool(const BY_HANDLE_FILE_INFORMATION&)>& mayDelete) {
    if (path.empty()) {
        errno = ENOENT;
        return gone;
    }
    // The entry is opened itself (a link, never what it leads to) and deleted through
    // that handle, so what is checked is what goes.
    UniqueHandle h = OpenForAttributes(path, false, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!h) {
        SetErrnoFromLastError();
        return gone && errno == ENOENT;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        SetErrnoFromLastError();
        return false;
    }
    const bool link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(tag.ReparseTag);
    if (IsFolderAttribute(tag.FileAttributes) && !link) {
        errno = EISDIR;
        return false;
    }
    if (mayDelete) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h.get(), &info) || !mayDelete(info)) {
            errno = EPERM;
            return false;
        }
    }
    if (!MarkDeleted(h.get(), tag.FileAttributes)) {
        SetErrnoFromLastError();
        return false;
    }
    return true;
}

namespace {

// Renames through the source's handle in the system's POSIX way: a target that
// others hold open (allowing deletion) is replaced as well, and a read-only target
// too. Systems before Windows 10 1809 do not know these flags.
bool RenameByHandle(const std::wstring& from, const std::wstring& to) {
    constexpr DWORD kIgnoreReadOnly = 0x40; // FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE
    UniqueHandle h = OpenForAttributes(from, false, DELETE | SYNCHRONIZE);
    if (!h) return false;
    const std::size_t nameBytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS | kIgnoreReadOnly;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(to.begin(), to.end(), rename->FileName);
    return SetFileInformationByHandle(h.get(), kFileRenameInfoEx, rename, static_cast<DWORD>(buffer.size())) != 0;
}

} // namespace

bool MovePath(const std::wstring& from, const std::wstring& to) {
    if (from.empty() || to.empty()) {
        errno = ENOENT;
        return false;
    }
    if (RenameByHandle(from, to)) return true;
    // The older way, which cannot replace a read-only file: its attribute is cleared
    // for the rename and put back when the rename fails after all.
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(from.c_str(), to.c_str(), kFlags)) return true;
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(to.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !IsFolderAttribute(attributes) &&
            SetAttributesByPath(to, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
            if (MoveFileExW(from.c_str(), to.c_str(), kFlags)) return true;
            error = GetLastError();
            SetAttributesByPath(to, attributes);
        }
    }
    errno = ErrnoOf(error);
    return false;
}

std::int64_t GetVolumeTotalBytes(const std::string& path) {
    std::wstring full = FullWidePath(path.empty() ? std::string(".") : path);
    if (full.empty()) return -1;
    // A folder that does not exist yet (a download target) lies on the volume of its
    // nearest existing parent.
    for (;;) {
        std::wstring folder = LongForm(full);
        if (folder.back() != L'\\') folder += L'\\';
        ULARGE_INTEGER total{};
        if (GetDiskFreeSpaceExW(folder.c_str(), nullptr, &total, nullptr))
            return static_cast<std::int64_t>(total.QuadPart);
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIRECTORY &&
            error != ERROR_INVALID_NAME)
            return -1;
        const std::size_t root = RootLength(full);
        const std::size_t cut = full.find_last_of(L'\\');
        if (root == 0 || full.size() <= root || cut == std::wstring::npos) return -1;
        full.resize(std::max(cut, root));
    }
}

std::string GetTempFolder() {
    // GetTempPathW takes TMP, then TEMP, then the user's profile folder.
    std::vector<wchar_t> buffer(MAX_PATH + 2);
    for (;;) {
        const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0) return {};
        if (n < buffer.size()) {
            return PrivateFolderBelow(FullWidePath(WideToUtf8(std::wstring(buffer.data(), n))));
        }
        buffer.resize(n + 1);
    }
}

std::string GetCacheFolder() {
    // FOLDERID_LocalAppData
    static const GUID kLocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
    std::wstring base;
    PWSTR known = nullptr;
    if (SHGetKnownFolderPath(kLocalAppData, 0, nullptr, &known) == S_OK && known != nullptr) base = known;
    CoTaskMemFree(known);
    if (base.empty()) {
        if (const wchar_t* value = _wgetenv(L"LOCALAPPDATA"); value != nullptr) base = value;
    }
    return base.empty() ? std::string() : PrivateFolderBelow(FullWidePath(WideToUtf8(base)));
}

bool IsReadOnly(const std::string& path) {
    const std::wstring wide = WidePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    bool link = false;
    return !wide.empty() && Describe(wide, true, &data, &link) && (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) return false;
    UniqueHandle h = OpenForAttributes(wide, true, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!h) {
        SetErrnoFromLastError();
        return false;
    }
    return SetReadOnlyAttribute(h.get(), readOnly);
}

bool MakeExecutable(const std::string& path) {
    // Windows runs a program by what it holds, not by a permission bit: every
    // regular file is as runnable as it will get.
    return QueryPath(path).IsFile();
}

bool DeleteFileEntry(const std::string& path) {
    return DeleteEntry(WidePath(path), true);
}

bool DeleteExistingFile(const std::string& path) {
    return DeleteEntry(WidePath(path), false);
}

bool HardLinkFile(const std::string& existing, const std::string& newPath) {
    const std::wstring from = WidePath(existing);
    const std::wstring to = WidePath(newPath);
    if (from.empty() || to.empty()) {
        errno = ENOENT;
        return false;
    }
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return true;
    SetErrnoFromLastError();
    return false;
}

PathInfo QueryPath(const std::string& path, bool followLinks) {
    PathInfo info;
    const std::wstring wide = WidePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    bool link = false;
    if (wide.empty() || !Describe(wide, followLinks, &data, &link)) return info;
    info.link = link;
    info.kind = link ? PathKind::Other : IsFolderAttribute(data.dwFileAttributes) ? PathKind::Folder : PathKind::File;
    if (info.kind == PathKind::File)
        info.size =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    info.modifiedSeconds = UnixSeconds(data.ftLastWriteTime);
    info.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u;
    return info;
}

bool PathExists(const std::string& path) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) return false;
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // A file the system keeps open for itself (the paging file) cannot be asked, but
    // stands there.
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool RenamePath(const std::string& from, const std::string& to) {
    return MovePath(WidePath(from), WidePath(to));
}

bool MakeFolder(const std::string& path) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) {
        errno = ENOENT;
        return false;
    }
    if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
    SetErrnoFromLastError();
    return false;
}

bool RemoveEmptyFolder(const std::string& path) {
    const std::wstring wide = WidePath(path);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetErrnoFromLastError();
        return false;
    }
    DWORD tag = 0;
    // A link to a folder is no folder here, as rmdir does not remove one either.
    if (!IsFolderAttribute(attributes) ||
        ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && ReparseTagOf(wide, &tag) && IsLinkTag(tag))) {
        errno = ENOTDIR;
        return false;
    }
    if (RemoveDirectoryW(wide.c_str())) return true;
    DWORD error = GetLastError();
    // The read-only attribute of a folder guards nothing on Windows but its removal.
    if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) &&
        SetAttributesByPath(wide, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        if (RemoveDirectoryW(wide.c_str())) return true;
        error = GetLastError();
        SetAttributesByPath(wide, attributes);
    }
    errno = ErrnoOf(error);
    return false;
}

bool ListFolder(const std::string& path, std::vector<std::string>& names) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) {
        errno = ENOENT;
        return false;
    }
    const std::wstring pattern = wide + (wide.back() == L'\\' ? L"*" : L"\\*");
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The root folder of a volume has no "." and "..": empty, it lists nothing.
        if (error == ERROR_FILE_NOT_FOUND && QueryPath(path).IsFolder()) return true;
        errno = ErrnoOf(error);
        return false;
    }
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(WideToUtf8(name));
    } while (FindNextFileW(find, &entry));
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        errno = ErrnoOf(error);
        return false;
    }
    return true;
}
