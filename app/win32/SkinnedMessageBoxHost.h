#pragma once
// The skinned box as the handler of ShowMessageBox / ShowMessageBoxEx on Windows, and
// which system window stands for a platform window (the parent a box is centred over
// and blocks). The main window registers itself.
#include <windows.h>

#include <memory>

#include "platform/Types.h"

class MessageLoop;

void RegisterWindowHwnd(WindowHandle window, HWND hwnd);
void UnregisterWindowHwnd(WindowHandle window);
// The registered system window, or null.
HWND HwndForWindow(WindowHandle window);

// Installs the skinned box as the handler. A call from another thread runs the box on
// the GUI thread through guiLoop and blocks the caller until the answer; once guiLoop
// is closed such a call answers 2 (cancel) at once.
void InstallSkinnedMessageBox(std::shared_ptr<MessageLoop> guiLoop);
