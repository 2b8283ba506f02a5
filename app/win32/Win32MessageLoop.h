#pragma once
// The message loop of the Windows GUI thread: a call that another thread sends to the
// launcher's windows wakes a hidden message-only window of the GUI thread, whose
// window procedure runs it. So sends are served by every loop that dispatches the
// thread's messages: the window's own, a message box's, the tray menu's, the system's
// loop while the window is dragged.
#include <windows.h>

#include "platform/Window.h"

class Win32MessageLoop : public MessageLoop {
public:
    // Binds the loop to the calling thread, which must be the GUI thread.
    Win32MessageLoop();
    // Closes the loop (waiting and later sends return at once) and destroys the
    // message-only window; call on the GUI thread.
    ~Win32MessageLoop() override;

    // The hidden window the wakes are posted to (null when it could not be made).
    HWND WakeWindow() const { return m_hwnd; }

protected:
    void Wake() override;

private:
    static LRESULT CALLBACK WakeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd = nullptr;
};
