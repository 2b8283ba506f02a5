/*
 * Gives the control tests a real top-level window and real mouse and keyboard input. Input goes
 * through SendInput into the system's queue, so it takes effect only once the thread owning the
 * target window serves its messages; PumpUntil does that for the calling thread. TestWindow's
 * procedure records the commands and application messages that arrive meanwhile, for tests to
 * check. The point helpers respect a window's region, so that a click lands on a shaped control.
 */
#include "TestWindows.h"

#include <chrono>

namespace {

const wchar_t kClass[] = L"VqControlsTestWindow";

void SendMouse(DWORD flags, LONG dx = 0, LONG dy = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
}

} // namespace

void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

// Messages are served before the condition is checked, and the condition before the time, so it is
// tested at least once even with 0 ms.
bool PumpUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // Wakes on input or after 10 ms, so a condition that changes without a message is noticed
        // too.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

TestWindow::TestWindow(int x, int y, int width, int height) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = kClass;
    // Fails harmlessly for later windows: the class is already registered with the same procedure.
    RegisterClassExW(&wc);
    m_hWnd = CreateWindowExW(0, kClass, L"test", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, x, y, width, height, nullptr,
                             nullptr, GetModuleHandleW(nullptr), this);
    SetForegroundWindow(m_hWnd);
    Pump(50);
}

TestWindow::~TestWindow() {
    if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
    Pump(20);
}

LRESULT CALLBACK TestWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Null for messages that come before WM_NCCREATE, which therefore go straight to the default
    // handling.
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
        if (message == WM_COMMAND) self->m_commands.push_back(Command{wParam, lParam});
        // From 0xC000 on are the registered system-wide messages, which aren't counted.
        if (message >= WM_APP && message < 0xC000) ++self->m_appMessages;
        // Keeps the destructor from destroying a window that is already gone.
        if (message == WM_NCDESTROY) self->m_hWnd = nullptr;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void MoveMouseTo(POINT screen) {
    SetCursorPos(screen.x, screen.y);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    // Absolute moves span 0 to 65535 across the primary screen. At a width of 1920, x = 1919
    // becomes 65535 and x = 960 becomes 32785.
    SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, (screen.x * 65535 + width / 2) / (width - 1),
              (screen.y * 65535 + height / 2) / (height - 1));
}

void PressLeft() {
    SendMouse(MOUSEEVENTF_LEFTDOWN);
}

void ReleaseLeft() {
    SendMouse(MOUSEEVENTF_LEFTUP);
}

void TapKey(WORD virtualKey) {
    INPUT inputs[2]{};
    inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = inputs[1].ki.wVk = virtualKey;
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
}

// The result is relative to the window's top left corner, as its region is. Without a region it is
// the plain middle.
POINT PointInsideWindow(HWND window) {
    RECT rc;
    GetWindowRect(window, &rc);
    POINT middle{(rc.right - rc.left) / 2, (rc.bottom - rc.top) / 2};
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (GetWindowRgn(window, region) == ERROR) {
        DeleteObject(region);
        return middle;
    }
    RECT box;
    GetRgnBox(region, &box);
    POINT best{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    // Outward from the middle in rings until a point of the region is found.
    for (int r = 0; r < 200 && !PtInRegion(region, best.x, best.y); ++r) {
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                if (PtInRegion(region, middle.x + dx, middle.y + dy)) {
                    best = POINT{middle.x + dx, middle.y + dy};
                    // Ends both inner loops; the outer one stops because best now lies in the
                    // region. If nothing is found, best stays the middle of the region's box.
                    dy = dx = r + 1;
                }
            }
        }
    }
    DeleteObject(region);
    return best;
}

POINT ScreenPointInside(HWND window) {
    POINT p = PointInsideWindow(window);
    RECT rc;
    GetWindowRect(window, &rc);
    return POINT{rc.left + p.x, rc.top + p.y};
}
