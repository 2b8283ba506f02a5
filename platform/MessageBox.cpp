#include "platform/MessageBox.h"

#include <mutex>

namespace {

std::mutex& HandlerMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

MessageBoxHandler& Handler() {
    static MessageBoxHandler* handler = new MessageBoxHandler;
    return *handler;
}

} // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    Handler() = std::move(handler);
}

int ShowMessageBoxEx(std::wstring text, std::wstring title, WindowHandle parent, int form) {
    MessageBoxHandler handler;
    {
        // A copy, called outside the lock: the box blocks for as long as the player
        // takes, and other threads may ask meanwhile.
        std::lock_guard<std::mutex> lock(HandlerMutex());
        handler = Handler();
    }
    if (!handler) {
        return 1;
    }
    try {
        return handler(text, title, parent, form);
    } catch (...) {
        return 1;
    }
}

int ShowMessageBox(std::wstring text, std::wstring title, WindowHandle parent) {
    return ShowMessageBoxEx(std::move(text), std::move(title), parent, 0);
}
