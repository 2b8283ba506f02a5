#include "platform/AtomicFile.h"

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/AtomicFileNames.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Random.h"
#include "platform/win32/FileOps.h"

// A fresh temporary name in the folder of the native path target. Its length does
// not depend on the target's name, so any name a folder holds can be written.
std::string TemporaryPathFor(const std::string& target) {
    const std::string name = NewTemporaryFileName();
    std::size_t cut = target.find_last_of("\\/");
    // "C:name" lies in the current folder of drive C.
    if (cut == std::string::npos && target.size() >= 2 && target[1] == ':') cut = 1;
    return cut == std::string::npos ? name : target.substr(0, cut + 1) + name;
}

namespace {

// folder\name; a root folder ("\\?\C:\") ends with its separator already.
std::wstring Join(const std::wstring& folder, std::wstring_view name) {
    std::wstring path = folder;
    if (path.back() != L'\\') path += L'\\';
    return path.append(name);
}

bool IsLink(const WIN32_FIND_DATAW& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(entry.dwReserved0);
}

// Sweeps the folder at the long path wide, whose native path is path, and the folders
// below it. Links are never followed and never removed: a folder that is a link is
// not entered, and each file is checked again through the handle that deletes it, so
// a link put in its place meanwhile stays.
int SweepFolder(const std::wstring& wide, const std::string& path, std::int64_t cutoff, int depth,
                const std::function<void(const std::string&)>& removed) {
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileExW(Join(wide, L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return 0;
    // Listed first and acted on afterwards: the folder is not changed under its listing.
    std::vector<std::wstring> folders, candidates;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L".." || IsLink(entry)) continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            folders.emplace_back(name);
        } else if (IsTemporaryFileName(WideToUtf8(name))) {
            candidates.emplace_back(name);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);

    int count = 0;
    const auto stale = [cutoff](const BY_HANDLE_FILE_INFORMATION& info) {
        return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
               UnixSeconds(info.ftLastWriteTime) <= cutoff;
    };
    for (const std::wstring& name : candidates) {
        if (!DeleteEntry(Join(wide, name), false, stale)) continue;
        ++count;
        if (removed) removed(path + "\\" + WideToUtf8(name));
    }
    if (depth < kMaxSweepDepth) {
        for (const std::wstring& name : folders) {
            count += SweepFolder(Join(wide, name), path + "\\" + WideToUtf8(name), cutoff, depth + 1, removed);
        }
    }
    return count;
}

} // namespace

bool AtomicFileWriter::SetMode(unsigned mode) {
    // Of the permission bits Windows keeps one: read-only, for a mode without the
    // owner's write bit. Set through the open handle, which may go on writing.
    return m_fd >= 0 && SetReadOnlyAttribute(reinterpret_cast<HANDLE>(_get_osfhandle(m_fd)), (mode & 0200) == 0);
}

bool AtomicFileWriter::Commit(bool sync) {
    if (m_fd < 0) return false;
    bool ok = !m_failed && (!sync || SyncFd(m_fd));
    ok = _close(m_fd) == 0 && ok;
    m_fd = -1;
    if (ok) {
        AtReplacement(m_target);
        // MovePath replaces a read-only target too, as rename does on POSIX.
        ok = MovePath(WidePath(m_temp), WidePath(m_target));
    }
    if (!ok) {
        const int error = errno;
        DeleteEntry(WidePath(m_temp), true);
        errno = error;
        m_temp.clear();
        return false;
    }
    m_temp.clear();
    if (sync) SyncParentFolder(m_target);
    return true;
}

void AtomicFileWriter::Abort() {
    if (m_fd >= 0) {
        _close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        DeleteEntry(WidePath(m_temp), true);
        m_temp.clear();
    }
}

bool SyncParentFolder(const std::string&) {
    // Windows has no flush of a folder's entries on their own: NTFS writes its entry
    // changes through its journal, and the renames here ask for write-through
    // (MOVEFILE_WRITE_THROUGH). Nothing is left to do.
    return true;
}

bool WriteFileAtomically(const std::string& target, const void* data, std::size_t length, unsigned mode, bool sync) {
    AtomicFileWriter out;
    return out.Open(target) && out.SetMode(mode) && (length == 0 || out.Write(data, length)) && out.Commit(sync);
}

bool SyncFile(const std::string& nativePath) {
    UniqueFd fd = OpenFile(nativePath, kOpenRead | kOpenNoFollow);
    return fd && SyncFd(fd.Get());
}

int SweepStaleTemporaries(const std::string& folder, long long minAgeSeconds,
                          const std::function<void(const std::string& nativePath)>& removed) {
    const std::wstring wide = WidePath(folder);
    // The native path the removed files are reported under ("C:" for the root "C:\").
    std::string root = ToNativePath(folder);
    while (root.size() > 1 && root.back() == '\\') root.pop_back();
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    const std::int64_t cutoff = static_cast<std::int64_t>(std::time(nullptr)) - std::max(0LL, minAgeSeconds);
    return SweepFolder(wide, root, cutoff, 0, removed);
}
