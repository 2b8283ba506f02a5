// The launcher's start with a plain window in place of the skinned one: the same main
// as Launcher.exe, and a top-level window titled "Launcher" that ends the trial of a
// new release when it shows, comes to the front when another start asks, and closes
// after VQ_LAUNCHER_EXIT_AFTER_MS. It appends what it does to "standin.log" in its
// folder ("window <pid> <command line>", "raised <pid>"). A file "restart-once" put in
// the folder while the window runs makes it end for the restart after a self-update
// (it deletes the file). A copy that finds a file "hang-once" in the folder deletes it
// and hangs before its window, holding the launcher's lock.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <string>

#include "app/start/LauncherStart.h"
#include "app/start/RaiseWatch.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "util/PreviousLauncher.h"

namespace {

const UINT kRaiseMessage = WM_APP + 1;
const UINT_PTR kCloseTimer = 1;
const UINT_PTR kRestartTimer = 2;
const UINT kRestartPollMs = 100;
const wchar_t* const kClassName = L"VqStandInLauncher";

void Record(const std::string& line) {
    HANDLE file = CreateFileW(L"standin.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string Pid() {
    return std::to_string(GetCurrentProcessId());
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kRaiseMessage:
        SetForegroundWindow(hwnd);
        Record("raised " + Pid());
        return 0;
    case WM_TIMER:
        if (wParam == kCloseTimer) DestroyWindow(hwnd);
        if (wParam == kRestartTimer && DeleteExistingFile("restart-once")) {
            RequestRestartAfterWindow(g_bRepaire);
            DestroyWindow(hwnd);
        }
        return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

int RunStandInWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&windowClass);
    HWND hwnd = CreateWindowExW(0, kClassName, L"Launcher", WS_OVERLAPPEDWINDOW, 100, 100, 640, 360, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
    if (hwnd == nullptr) return 1;
    const char* exitAfter = std::getenv("VQ_LAUNCHER_EXIT_AFTER_MS");
    SetTimer(hwnd, kCloseTimer, exitAfter != nullptr ? static_cast<UINT>(std::atoi(exitAfter)) : 3000, nullptr);
    RaiseWatch raise([hwnd] { PostMessageW(hwnd, kRaiseMessage, 0, 0); });
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    ConfirmLauncherWindow();
    Record("window " + Pid() + " " + GetOwnCommandLine());
    SetTimer(hwnd, kRestartTimer, kRestartPollMs, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return WindowEndCode();
}

} // namespace

int main() {
    EnterLauncherFolder();
    if (!StartLauncher()) return 0;
    if (DeleteExistingFile("hang-once")) Sleep(INFINITE);
    return FinishLauncher(RunStandInWindow());
}
