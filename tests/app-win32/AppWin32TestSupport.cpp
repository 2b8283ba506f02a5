/*
 * Pumps the test thread's message queue, gives mouse and keyboard input through SendInput, and
 * copies screen pixels through GDI. WithInput joins the two sides: the input function runs on a
 * second thread while the calling thread keeps serving its windows. WaitForBox and
 * WaitForMenuWindow just sleep and poll, so they belong on that second thread; on the window's own
 * thread nothing would be served meanwhile. A global test environment sets the working folder
 * before the first test runs.
 */
#include "AppWin32TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/win32/CKTLauncherDlg.h"
#include "controls/win32/KTMsgBox.h"
#include "support/TestServers.h"

namespace {

std::string g_folder;

// Every test in a launcher folder of a temporary folder of its own.
class FolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The working directory belongs to the whole process, so relative paths such as
        // launcher.ini resolve in the launcher folder and ..\GameInfo.ini in m_root.
        m_root = MakeTempDir("vqappwin32-");
        g_folder = m_root + "\\launcher";
        std::filesystem::create_directories(Utf8Path(g_folder));
        std::filesystem::current_path(Utf8Path(g_folder));
    }
    void TearDown() override {
        // Windows does not remove a directory that is a process's current one, so the process
        // leaves it first.
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        RemoveTree(m_root);
    }

private:
    std::string m_root;
};

// Registered during static initialisation, before the tests are run; googletest takes ownership of
// the object and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new FolderEnvironment);

bool Serve(CKTLauncherDlg* dlg) {
    MSG msg;
    bool any = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        any = true;
        // A message the window's filter has taken must not be dispatched a second time.
        if (dlg != nullptr && dlg->PreTranslateMessage(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return any;
}

void SendMouse(DWORD flags) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
}

} // namespace

std::string TestFolder() {
    return g_folder;
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs, CKTLauncherDlg* dlg) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Serve(dlg);
        if (pred()) return true;
        // The condition is asked once more at the deadline, so a change during the last wait still
        // counts.
        if (std::chrono::steady_clock::now() > end) return pred();
        // Wakes early for new messages and after 10 ms at the latest, so a flag set by another
        // thread is noticed without any message.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void PumpFor(int ms, CKTLauncherDlg* dlg) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The limit lies a second beyond the wait, so that the condition ends the loop and not the
    // timeout.
    PumpUntil([&] { return std::chrono::steady_clock::now() > end; }, ms + 1000, dlg);
}

void MoveMouseTo(POINT screen) {
    SetCursorPos(screen.x, screen.y);
    // A move event too, so that the window under the cursor hears of it.
    INPUT input = {};
    input.type = INPUT_MOUSE;
    // Absolute moves span 0 to 65535 across the primary screen. On a screen 1280 wide, x 1279
    // gives 65535 and x 640 gives 32793.
    input.mi.dx = (screen.x * 65535) / (GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = (screen.y * 65535) / (GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof input);
    Sleep(30);
}

void MouseButton(bool down) {
    SendMouse(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
    Sleep(30);
}

void ClickAt(POINT screen) {
    MoveMouseTo(screen);
    MouseButton(true);
    MouseButton(false);
}

void PressKey(WORD vk) {
    INPUT inputs[2] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
    }
    // The first entry keeps zero flags, which means key down.
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof inputs[0]);
    Sleep(30);
}

POINT CenterOf(HWND window) {
    RECT r = {};
    GetWindowRect(window, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

bool WithInput(const std::function<void()>& input, const std::function<bool()>& pred, int timeoutMs,
               CKTLauncherDlg* dlg) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        input();
        done = true;
    });
    // The done flag is tested first, so pred is not asked before input has returned. It runs on
    // this thread and may touch the windows.
    bool held = PumpUntil([&] { return done.load() && pred(); }, timeoutMs, dlg);
    // The input thread may wait for a box that never came: serve until it returns.
    PumpUntil([&] { return done.load(); }, 60000, dlg);
    thread.join();
    // The result of the first wait counts: input that finishes late does not turn a timeout into
    // success.
    return held;
}

HWND WaitForBox(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (HWND box = FindOpenMessageBox()) {
            Sleep(100); // drawn and ready for input
            return box;
        }
        Sleep(20);
    }
    return nullptr;
}

HWND WaitForMenuWindow(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        // The class name the system gives its pop-up menu windows.
        HWND menu = FindWindowW(L"#32768", nullptr);
        if (menu != nullptr && IsWindowVisible(menu)) {
            Sleep(100);
            return menu;
        }
        Sleep(20);
    }
    return nullptr;
}

std::wstring ChildText(HWND parent, int id) {
    wchar_t text[512] = {};
    GetWindowTextW(GetDlgItem(parent, id), text, 512);
    return text;
}

bool ChildVisible(HWND parent, int id) {
    HWND child = GetDlgItem(parent, id);
    return child != nullptr && IsWindowVisible(child);
}

std::vector<std::uint32_t> GrabScreen(const RECT& rect) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from the top down, the order in which callers index the
    // pixels.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // GDI may batch drawing calls; the bitmap's memory is complete only after the flush.
    GdiFlush();
    const auto* source = static_cast<const std::uint32_t*>(bits);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = source[i] & 0xFFFFFF;
    // A bitmap must not be deleted while it is selected into a device context.
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return pixels;
}

bool SaveBmp(const std::string& path, const std::vector<std::uint32_t>& pixels, int width, int height) {
    // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes, and (15 + 3) & ~3
    // gives 16.
    const int stride = (width * 3 + 3) & ~3;
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = -height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + stride * height;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
    std::string row(stride, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
            // The file stores blue, green, red, so 0x112233 is written as 33 22 11. The padding at
            // the row's end stays zero.
            row[x * 3] = static_cast<char>(p & 0xFF);
            row[x * 3 + 1] = static_cast<char>((p >> 8) & 0xFF);
            row[x * 3 + 2] = static_cast<char>((p >> 16) & 0xFF);
        }
        bytes += row;
    }
    return WriteTestFile(path, bytes);
}
