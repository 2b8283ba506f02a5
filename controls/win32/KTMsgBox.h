#pragma once
// The launcher's skinned question and notice box on Win32: a picture background with a
// title, a centred message and two picture buttons, in one of four forms.
#include <windows.h>

#include <string>

// Control numbers of its parts (child windows of the box).
enum : int {
    IDC_MSGBOX_TITLE = 1010,
    IDC_MSGBOX_TEXT = 1008,
    IDC_MSGBOX_OK = 1005,
    IDC_MSGBOX_CANCEL = 1006,
    IDC_MSGBOX_THIRD = 1007,
    IDC_MSGBOX_MIN_TO_TRAY = 1032,
    IDC_MSGBOX_QUIT = 1033,
};

// The box's window class; its window text is the title.
inline constexpr wchar_t kMessageBoxClass[] = L"VqSkinnedMessageBox";

// Shows the box modally over parent (centred over it, or over the screen without one;
// scaled by the parent's DPI scale) and returns the answer: 1 OK, 2 cancel (or the
// third button, or the box closed by the system), 3 minimise to tray, 4 quit. Forms:
// 0 OK and cancel; 1 the same plus the third button; 2 quit and minimise-to-tray;
// 3 like 0; any other value OK alone. The parent is disabled while the box is open
// and the calling thread runs the box's message loop, which also serves the thread's
// other windows. Call on a thread that has no other modal loop running.
int RunSkinnedMessageBox(const std::wstring& text, const std::wstring& title, HWND parent, int form);

// The same at a scale chosen by the caller instead of the parent's.
int RunSkinnedMessageBoxScaled(const std::wstring& text, const std::wstring& title, HWND parent, int form,
                               double scale);

// The box of this process that is open now, or null.
HWND FindOpenMessageBox();
