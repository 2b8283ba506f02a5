#include "app/win32/Win32MessageLoop.h"

#include "util/Log.h"

namespace {

const wchar_t kWakeClass[] = L"VqMessageLoopWake";
// Private to the wake window's class.
const UINT kWakeMessage = WM_APP + 1;

bool RegisterWakeClass(WNDPROC proc) {
    static const bool registered = [proc] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWakeClass;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

} // namespace

Win32MessageLoop::Win32MessageLoop() {
    BindToCurrentThread();
    if (!RegisterWakeClass(&Win32MessageLoop::WakeProc)) {
        VQ_LOG("the wake window's class could not be registered: %lu", GetLastError());
        return;
    }
    m_hwnd =
        CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (m_hwnd == nullptr) {
        VQ_LOG("the wake window could not be made: %lu", GetLastError());
        return;
    }
    // Wakes come only once the window knows its loop: none is posted before this returns.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32MessageLoop::~Win32MessageLoop() {
    // Close first: no Wake is called from here on, so the window can go.
    Close();
    if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
}

void Win32MessageLoop::Wake() {
    // A wake lost (the queue full) is made up by the next one; the calls stay queued.
    if (m_hwnd != nullptr) PostMessageW(m_hwnd, kWakeMessage, 0, 0);
}

LRESULT CALLBACK Win32MessageLoop::WakeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kWakeMessage) {
        auto* loop = reinterpret_cast<Win32MessageLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (loop != nullptr) loop->ProcessPending();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
