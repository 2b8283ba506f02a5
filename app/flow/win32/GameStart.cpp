// The game's start on Windows: the system's own process creation for the game and
// the shell for the runtime installer.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "app/flow/GameLaunch.h"
#include "util/Log.h"

namespace {

std::wstring CurrentFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (n == 0) return {};
        if (n < folder.size()) {
            folder.resize(n);
            return folder;
        }
        folder.resize(n);
    }
}

class ProcessOwner {
public:
    explicit ProcessOwner(HANDLE process) : m_process(process) {}
    ~ProcessOwner() {
        if (m_process != nullptr) CloseHandle(m_process);
    }
    ProcessOwner(const ProcessOwner&) = delete;
    ProcessOwner& operator=(const ProcessOwner&) = delete;
    HANDLE Get() const { return m_process; }

private:
    HANDLE m_process;
};

} // namespace

bool GameNeedsVcRuntime() {
    return true;
}

void RunVcRuntimeInstaller(int waitMs) {
    // Named by its full path in the launcher's folder, so that the shell looks for it
    // nowhere else. The shell (not CreateProcess) starts it: the installer asks for
    // administrator rights, which only the shell's start can request.
    const std::wstring folder = CurrentFolder();
    if (folder.empty()) return;
    const std::wstring file = folder + (folder.back() == L'\\' ? L"" : L"\\") + L"vcredist.exe";
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;

    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error box of the shell's own: a failing installer is silent.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = nullptr;
    info.lpFile = file.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL started = ShellExecuteExW(&info);
    if (SUCCEEDED(com)) CoUninitialize();
    if (!started || info.hProcess == nullptr) {
        VQ_LOG("the runtime installer did not start (%lu)", static_cast<unsigned long>(GetLastError()));
        return;
    }
    ProcessOwner installer(info.hProcess);
    WaitForSingleObject(installer.Get(), waitMs < 0 ? INFINITE : static_cast<DWORD>(waitMs));
    // Its exit code decides nothing: the game is started either way.
    DWORD code = 0;
    GetExitCodeProcess(installer.Get(), &code);
}

bool StartGameProcess(const std::wstring& commandLine, const std::wstring& workingDir, int* error) {
    // No application name: the system takes the executable from the command line,
    // which names it with a folder (relative to the current one), so no search path
    // is looked in. The game gets the system's default error mode, not the launcher's.
    std::wstring line = commandLine; // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                        workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info)) {
        if (error != nullptr) *error = static_cast<int>(GetLastError());
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (error != nullptr) *error = 0;
    return true;
}
