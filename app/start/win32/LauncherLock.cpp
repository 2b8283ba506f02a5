#include "app/start/LauncherLock.h"

#include <cstdint>
#include <cwchar>

#include "app/start/win32/LockObjects.h"
#include "platform/win32/WidePath.h"

namespace {

// The lock's memory. Its holder writes it; the handle values are those of the
// installed launcher's inheritable duplicates, which the copy finds under the same
// values in its own table.
struct HolderRecord {
    volatile DWORD pid;
    DWORD reserved;
    volatile std::uint64_t lockHandle;
    volatile std::uint64_t raiseHandle;
};

HANDLE g_lock = nullptr;
HANDLE g_raise = nullptr;
HolderRecord* g_record = nullptr;

// What a killed launcher exits with: as a SIGKILL reads on Linux.
constexpr UINT kKilledExitCode = 128 + 9;
constexpr DWORD kKillWaitMs = 5000;

struct OwnedHandle {
    HANDLE h = nullptr;
    explicit OwnedHandle(HANDLE handle) : h(handle) {}
    ~OwnedHandle() {
        if (h != nullptr) CloseHandle(h);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
};

// A folder's path in its final form (links, junctions and short names resolved) and
// in capitals, so that two spellings of one folder compare equal.
std::wstring FolderKey(const std::wstring& folder) {
    std::wstring path = folder;
    HANDLE dir =
        CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir != INVALID_HANDLE_VALUE) {
        std::wstring final(32768, L'\0');
        const DWORD n = GetFinalPathNameByHandleW(dir, final.data(), static_cast<DWORD>(final.size()), 0);
        if (n > 0 && n < final.size()) path.assign(final.data(), n);
        CloseHandle(dir);
    }
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    if (!path.empty()) CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

// The folder of a program's path.
std::wstring FolderOf(const std::wstring& program) {
    const std::size_t slash = program.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : program.substr(0, slash);
}

std::wstring OwnFolderKey() {
    std::wstring exe(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0 || n >= exe.size()) return {};
    exe.resize(n);
    return FolderKey(FolderOf(exe));
}

HANDLE HandleOf(std::uint64_t value) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

// Whether the handle value this process inherited refers to the object fresh refers
// to. The value is the installed launcher's: in a process that inherited nothing it
// names nothing, or something else.
bool IsInheritedHandleOf(std::uint64_t value, HANDLE fresh) {
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    static const Compare compare = reinterpret_cast<Compare>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
    const HANDLE inherited = HandleOf(value);
    DWORD flags = 0;
    if (value == 0 || inherited == fresh || compare == nullptr || !GetHandleInformation(inherited, &flags) ||
        !(flags & HANDLE_FLAG_INHERIT))
        return false;
    return compare(inherited, fresh) != FALSE;
}

// The handle this process keeps of an object: the inherited one when there is one
// (no longer inheritable, so the game never holds it), else fresh.
HANDLE Adopt(std::uint64_t inheritedValue, HANDLE fresh) {
    if (!IsInheritedHandleOf(inheritedValue, fresh)) return fresh;
    CloseHandle(fresh);
    const HANDLE inherited = HandleOf(inheritedValue);
    SetHandleInformation(inherited, HANDLE_FLAG_INHERIT, 0);
    return inherited;
}

// The record of the folder's holder as it stands; false when no one holds the lock.
bool ReadHolder(HolderRecord& record) {
    OwnedHandle lock(OpenFileMappingW(FILE_MAP_READ, FALSE, LauncherObjectName(L"lock").c_str()));
    if (lock.h == nullptr) return false;
    const void* view = MapViewOfFile(lock.h, FILE_MAP_READ, 0, 0, sizeof(HolderRecord));
    if (view == nullptr) return false;
    const auto* shared = static_cast<const HolderRecord*>(view);
    record.pid = shared->pid;
    record.lockHandle = shared->lockHandle;
    record.raiseHandle = shared->raiseHandle;
    UnmapViewOfFile(view);
    return true;
}

// Whether the process runs one of this folder's files (and has not ended).
bool RunsLauncherOfFolder(HANDLE process) {
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT) return false;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) return false;
    image.resize(size);
    const std::wstring own = OwnFolderKey();
    return !own.empty() && FolderKey(FolderOf(image)) == own;
}

// The holder named by the lock's memory, opened with access, when it is another
// process that runs one of this folder's files; null otherwise. The check and what
// the caller does go through one handle, so a pid reused meanwhile is never touched.
HANDLE OpenHolder(DWORD access) {
    HolderRecord record{};
    if (!ReadHolder(record) || record.pid == 0 || record.pid == GetCurrentProcessId()) return nullptr;
    HANDLE process = OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, record.pid);
    if (process != nullptr && !RunsLauncherOfFolder(process)) {
        CloseHandle(process);
        return nullptr;
    }
    return process;
}

} // namespace

std::wstring LauncherObjectName(const wchar_t* kind) {
    const std::wstring folder = FolderKey(FullWidePath("."));
    // FNV-1a over the UTF-16 units.
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : folder) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t name[96];
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\quorventide-launcher-%ls-%016llx", kind,
                  static_cast<unsigned long long>(hash));
    return name;
}

LauncherLock TakeLauncherLock() {
    if (g_lock != nullptr) return LauncherLock::Taken;
    // Creating the object is the one atomic step: of two starts at once, one finds
    // it new and holds the lock.
    HANDLE lock = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(HolderRecord),
                                     LauncherObjectName(L"lock").c_str());
    if (lock == nullptr) return LauncherLock::Unavailable;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    auto* record = static_cast<HolderRecord*>(MapViewOfFile(lock, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (record == nullptr) {
        CloseHandle(lock);
        return LauncherLock::Unavailable;
    }
    // An object that exists already is ours only when the installed launcher handed
    // it to this process.
    const std::uint64_t raiseValue = record->raiseHandle;
    if (existed) {
        if (!IsInheritedHandleOf(record->lockHandle, lock)) {
            UnmapViewOfFile(record);
            CloseHandle(lock);
            return LauncherLock::HeldElsewhere;
        }
        lock = Adopt(record->lockHandle, lock);
    }
    HANDLE raise = CreateEventW(nullptr, FALSE, FALSE, LauncherObjectName(L"raise").c_str());
    if (raise != nullptr && existed) raise = Adopt(raiseValue, raise);
    record->lockHandle = 0;
    record->raiseHandle = 0;
    record->pid = GetCurrentProcessId();
    g_lock = lock;
    g_raise = raise;
    g_record = record;
    return LauncherLock::Taken;
}

void ReleaseLauncherLock() {
    if (g_lock == nullptr) return;
    UnmapViewOfFile(g_record);
    CloseHandle(g_lock);
    if (g_raise != nullptr) CloseHandle(g_raise);
    g_record = nullptr;
    g_lock = nullptr;
    g_raise = nullptr;
}

std::vector<HANDLE> HandOverLauncherLock() {
    std::vector<HANDLE> handed;
    if (g_lock == nullptr) return handed;
    for (HANDLE source : {g_lock, g_raise}) {
        HANDLE copy = nullptr;
        if (source != nullptr &&
            DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
            handed.push_back(copy);
        else
            handed.push_back(nullptr);
    }
    g_record->raiseHandle = reinterpret_cast<std::uintptr_t>(handed[1]);
    g_record->lockHandle = reinterpret_cast<std::uintptr_t>(handed[0]);
    if (handed[0] == nullptr) {
        CancelLockHandOver();
        for (HANDLE h : handed)
            if (h != nullptr) CloseHandle(h);
        handed.clear();
    } else if (handed[1] == nullptr) {
        handed.pop_back();
    }
    return handed;
}

void CancelLockHandOver() {
    if (g_record == nullptr) return;
    g_record->lockHandle = 0;
    g_record->raiseHandle = 0;
}

bool RaiseRunningLauncher() {
    // The holder may take the foreground from this start, which the player made.
    if (HANDLE holder = OpenHolder(0)) {
        AllowSetForegroundWindow(GetProcessId(holder));
        CloseHandle(holder);
    }
    OwnedHandle raise(OpenEventW(EVENT_MODIFY_STATE, FALSE, LauncherObjectName(L"raise").c_str()));
    return raise.h != nullptr && SetEvent(raise.h);
}

bool LauncherLockHeld() {
    if (g_lock != nullptr) return true;
    OwnedHandle lock(OpenFileMappingW(FILE_MAP_READ, FALSE, LauncherObjectName(L"lock").c_str()));
    return lock.h != nullptr;
}

int LauncherLockHolder() {
    OwnedHandle holder(OpenHolder(0));
    return holder.h != nullptr ? static_cast<int>(GetProcessId(holder.h)) : 0;
}

bool KillLauncherLockHolder() {
    OwnedHandle holder(OpenHolder(PROCESS_TERMINATE));
    if (holder.h == nullptr || !TerminateProcess(holder.h, kKilledExitCode)) return false;
    WaitForSingleObject(holder.h, kKillWaitMs);
    return true;
}
