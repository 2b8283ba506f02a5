/*
 * Keeps a mutex-guarded map from platform windows to system windows, and installs a message box
 * handler that looks up its parent there and runs the skinned box on the thread that owns the
 * loop.
 */
#include "app/win32/SkinnedMessageBoxHost.h"

#include <map>
#include <mutex>

#include "controls/win32/KTMsgBox.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "util/Log.h"

namespace {

std::mutex& RegistryMutex() {
    // Allocated once and never deleted, like the map below, so a window unregistering during
    // static destruction still finds both alive.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::map<WindowHandle, HWND>& Registry() {
    static auto* registry = new std::map<WindowHandle, HWND>;
    return *registry;
}

} // namespace

void RegisterWindowHwnd(WindowHandle window, HWND hwnd) {
    // Null never becomes a key, so looking up a null parent gives a null HWND.
    if (window == nullptr) return;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry()[window] = hwnd;
}

void UnregisterWindowHwnd(WindowHandle window) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().erase(window);
}

HWND HwndForWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(window);
    // The lock ends with this return and does not keep the window alive while the caller uses the
    // handle.
    return it == Registry().end() ? nullptr : it->second;
}

// The handler's copy of guiLoop keeps the loop object alive for as long as the handler exists.
void InstallSkinnedMessageBox(std::shared_ptr<MessageLoop> guiLoop) {
    SetMessageBoxHandler(
        [guiLoop](const std::wstring& text, const std::wstring& title, WindowHandle parent, int form) -> int {
            // The parent is looked up on the GUI thread, where the window is destroyed.
            auto run = [&] { return RunSkinnedMessageBox(text, title, HwndForWindow(parent), form); };
            if (guiLoop->IsOwnerThread()) return run();
            // Another thread: the box runs on the GUI thread and this thread waits for it.
            int result = MSGBOX_CANCEL;
            // The lambda borrows this frame's locals by reference, so Invoke must not return while
            // it can still run.
            if (!guiLoop->Invoke([&] { result = run(); })) {
                VQ_LOG("message box after the window closed: cancel");
                return MSGBOX_CANCEL;
            }
            return result;
        });
}
