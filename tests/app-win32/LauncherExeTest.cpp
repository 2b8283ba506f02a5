// Launcher.exe as the player starts it: the installed launcher copies itself to
// Launch.bin and starts the copy, whose window comes up and, run unattended, closes
// by itself; nothing leaves the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AppWin32TestSupport.h"
#include "platform/Text.h"
#include "support/TestServers.h"

#ifdef VQ_LAUNCHER_EXE

namespace {

// Installs the launcher into a temporary folder, points its addresses at a local port picked as
// free, and follows two processes: the started program, which must end soon, and the one that owns
// the window. EnumWindows fills a FoundWindow through FindLauncherWindow; its window handle then
// serves the minimise and restore checks, its process number the wait for the end. The logs are
// read after that wait, and the folder is removed last.
struct FoundWindow {
    DWORD process = 0;
    HWND hwnd = nullptr;
};

BOOL CALLBACK FindLauncherWindow(HWND hwnd, LPARAM param) {
    auto* found = reinterpret_cast<FoundWindow*>(param);
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    // The test's own process is left out, and so is a window that is not visible yet, which a
    // later pass can still find. Returning FALSE ends the enumeration at the first match.
    if (std::wstring(name) == L"VqLauncherWindow" && process != GetCurrentProcessId() && IsWindowVisible(hwnd)) {
        found->process = process;
        found->hwnd = hwnd;
        return FALSE;
    }
    return TRUE;
}

TEST(LauncherExe, InstalledLauncherStartsTheCopyWhoseWindowShowsAndEnds) {
    const std::string folder = MakeTempDir("vqlauncherexe-") + "\\launcher";
    std::filesystem::create_directories(Utf8Path(folder));
    std::filesystem::copy_file(Utf8Path(VQ_LAUNCHER_EXE), Utf8Path(folder + "\\Launcher.exe"));
    const std::string closed = "http://127.0.0.1:" + std::to_string(PickFreePort()) + "/";
    ASSERT_TRUE(WriteTestFile(folder + "\\launcher.ini", "[launcher]\r\nlauncherUrl=" + closed +
                                                             "\r\nlauncherback1Url=" + closed +
                                                             "\r\nlauncherback2Url=" + closed + "\r\n"));
    SetTestEnv("VQ_LAUNCHER_EXIT_AFTER_MS", "15000");
    SetTestEnv("VQ_ANALYTICS_BASE_URL", closed.substr(0, closed.size() - 1));

    // CreateProcessW may write into its command line, so this string must stay changeable; the
    // quotes keep a path with spaces in one piece.
    std::wstring commandLine = L"\"" + std::filesystem::path(Utf8Path(folder + "\\Launcher.exe")).wstring() + L"\"";
    auto start = [&] {
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        // The null environment argument hands on this process's own environment, so the variables
        // have to be set before the first start.
        ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   Utf8Path(folder).wstring().c_str(), &si, &pi));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 30000));
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    };
    start();

    // The copy's window, in a process of its own.
    FoundWindow found;
    // Up to 600 passes with a 50 ms sleep after a miss give the copy about 30 seconds to show its
    // window.
    for (int i = 0; i < 600 && found.hwnd == nullptr; ++i) {
        EnumWindows(&FindLauncherWindow, reinterpret_cast<LPARAM>(&found));
        if (found.hwnd == nullptr) Sleep(50);
    }
    ASSERT_NE(nullptr, found.hwnd);
    wchar_t title[64] = {};
    GetWindowTextW(found.hwnd, title, 64);
    EXPECT_STREQ(L"Launcher", title);
    RECT r = {};
    GetWindowRect(found.hwnd, &r);
    EXPECT_EQ(1280, r.right - r.left);
    // A second start brings the running window back from the task bar and ends.
    ShowWindow(found.hwnd, SW_MINIMIZE);
    for (int i = 0; i < 100 && !IsIconic(found.hwnd); ++i) Sleep(20);
    ASSERT_TRUE(IsIconic(found.hwnd));
    start();
    for (int i = 0; i < 250 && IsIconic(found.hwnd); ++i) Sleep(20);
    EXPECT_FALSE(IsIconic(found.hwnd));
    EXPECT_TRUE(IsWindowVisible(found.hwnd));
    // SYNCHRONIZE is the right that a wait needs. The process is opened while its window is still
    // up, since a process number means nothing once its process is gone.
    HANDLE copy = OpenProcess(SYNCHRONIZE, FALSE, found.process);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(copy, 60000));
    CloseHandle(copy);
    UnsetTestEnv("VQ_LAUNCHER_EXIT_AFTER_MS");
    UnsetTestEnv("VQ_ANALYTICS_BASE_URL");

    EXPECT_TRUE(std::filesystem::exists(Utf8Path(folder + "\\Launch.bin")));
    EXPECT_NE(std::string::npos, ReadTestFile(folder + "\\Launch.log.bak").find("runbin: 0"));
    const std::string log = ReadTestFile(folder + "\\Launch.log");
    EXPECT_NE(std::string::npos, log.find("runbin: 1"));
    EXPECT_NE(std::string::npos, log.find("analytics address from VQ_ANALYTICS_BASE_URL"));
    EXPECT_NE(std::string::npos, log.find("another launcher runs in this folder"));
    EXPECT_NE(std::string::npos, log.find("the window is brought to the front"));
    // The self-update found no server and said so before the window closed.
    EXPECT_NE(std::string::npos, log.find("LE_UpdateSelfFail")) << log.substr(0, 2000);
    // The last nine characters are "\launcher", so this removes the temporary folder itself along
    // with the launcher's folder in it.
    RemoveTree(folder.substr(0, folder.size() - 9));
}

} // namespace

#endif
