#include "app/start/LauncherProcess.h"

#include <cerrno>
#include <cwchar>

#include "app/start/win32/LockObjects.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/win32/WidePath.h"
#include "util/Log.h"

namespace {

// The command line's buffer, as the relaunch has always had it.
constexpr std::size_t kCommandLineChars = 260;
// Where the copy that watches a new launcher's trial moves its own file.
const char* const kSetAsideCopyName = "Launch.bin.old";

// Starts the file name of the launcher's folder with the command line, inheriting
// exactly the handles given (none: nothing), with the feedback cursor shown while it
// starts. The command line alone is what the program reads; the program is always
// the folder's own file, never one that a search of other folders finds.
std::unique_ptr<ProcessHandle> StartInFolder(const char* name, std::wstring commandLine,
                                             const std::vector<HANDLE>& inherited, int* error) {
    const std::wstring program = FullWidePath(name);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_FORCEONFEEDBACK;
    std::vector<unsigned char> attributeList;
    const bool inherit = !inherited.empty();
    if (inherit) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributeList.resize(size);
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeList.data());
        if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size)) {
            *error = ErrnoOf(GetLastError());
            return nullptr;
        }
        startup.StartupInfo.cb = sizeof startup;
        if (!UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       const_cast<HANDLE*>(inherited.data()), inherited.size() * sizeof(HANDLE),
                                       nullptr, nullptr)) {
            *error = ErrnoOf(GetLastError());
            DeleteProcThreadAttributeList(startup.lpAttributeList);
            return nullptr;
        }
    }
    PROCESS_INFORMATION info{};
    const BOOL started =
        program.empty()
            ? FALSE
            : CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                             inherit ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr, &startup.StartupInfo, &info);
    *error = started ? 0 : (program.empty() ? ENOENT : ErrnoOf(GetLastError()));
    if (inherit) DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!started) return nullptr;
    CloseHandle(info.hThread);
    // Opened by its pid while the creation's handle still holds the process.
    auto handle = std::make_unique<ProcessHandle>(static_cast<int>(info.dwProcessId));
    CloseHandle(info.hProcess);
    return handle;
}

std::wstring Joined(const wchar_t* first, const wchar_t* second) {
    wchar_t text[kCommandLineChars];
    std::swprintf(text, kCommandLineChars, L"%ls%ls", first, second);
    return text;
}

} // namespace

void StartCopy(bool bRepaire) {
    // A copy that watched the last self-update set its file aside; it has ended by now
    // (else the file stays for the next start).
    DeleteFileEntry(ToNativePath(std::string(".\\") + kSetAsideCopyName));
    std::wstring commandLine = Joined(L"Launch.bin", L" -runbin");
    if (bRepaire) commandLine = Joined(commandLine.c_str(), L" -repaire");
    // The copy inherits the lock's handles and nothing else.
    const std::vector<HANDLE> handed = HandOverLauncherLock();
    int error = 0;
    const std::unique_ptr<ProcessHandle> copy = StartInFolder(kLauncherCopyName, commandLine, handed, &error);
    if (!copy) {
        CancelLockHandOver();
        VQ_LOG("the copy could not be started: %s (error %d)", kLauncherCopyName, error);
    }
    for (HANDLE h : handed) CloseHandle(h);
}

std::unique_ptr<ProcessHandle> StartLauncherFile(const char* name, const std::vector<std::string>& args, int* error) {
    std::wstring commandLine = Utf8ToWide(name);
    for (const std::string& arg : args) commandLine = Joined(commandLine.c_str(), (L" " + Utf8ToWide(arg)).c_str());
    int ignored = 0;
    return StartInFolder(name, commandLine, {}, error != nullptr ? error : &ignored);
}

void FreeRunningCopyFile() {
    std::wstring own(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
    if (n == 0 || n >= own.size()) return;
    own.resize(n);
    const std::wstring copy = FullWidePath(kLauncherCopyName);
    if (CompareStringOrdinal(own.c_str(), -1, copy.c_str(), -1, TRUE) != CSTR_EQUAL) return;
    // A running program's file cannot be deleted, but it can be renamed. The one an
    // earlier watch set aside has ended by now, or stays.
    const std::string aside = ToNativePath(std::string(".\\") + kSetAsideCopyName);
    DeleteFileEntry(aside);
    if (!MoveFileExW(LongForm(copy).c_str(), WidePath(aside).c_str(), MOVEFILE_REPLACE_EXISTING))
        VQ_LOG("the running copy cannot be set aside: error %lu", static_cast<unsigned long>(GetLastError()));
}
