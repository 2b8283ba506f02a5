#pragma once
// The launcher's question and notice boxes. The front end installs the handler
// (the skinned box in the app, scripted answers in tests); any thread may ask and
// blocks until the answer.
#include <functional>
#include <string>

#include "platform/Types.h"

// Results of a box. Forms 0 to 3.
enum : int { MSGBOX_OK = 1, MSGBOX_CANCEL = 2, MSGBOX_MIN_TO_TRAY = 3, MSGBOX_QUIT = 4 };

using MessageBoxHandler =
    std::function<int(const std::wstring& text, const std::wstring& title, WindowHandle parent, int form)>;

// Installs the handler; an empty one restores the default, which answers 1 at once
// (nothing is shown). A handler that throws answers 1 as well.
void SetMessageBoxHandler(MessageBoxHandler handler);

int ShowMessageBox(std::wstring text, std::wstring title, WindowHandle parent);
int ShowMessageBoxEx(std::wstring text, std::wstring title, WindowHandle parent, int form);
