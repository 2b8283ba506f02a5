#pragma once
// Helpers of the Windows window tests: serving the test thread's windows while real
// input (the system's cursor, mouse and keyboard input) is given from a second thread,
// and reading the screen.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CKTLauncherDlg;

// Serves the thread's messages (through the window's own filter when dlg is given)
// until pred() holds or timeoutMs passed; the final value of pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000, CKTLauncherDlg* dlg = nullptr);
void PumpFor(int ms, CKTLauncherDlg* dlg = nullptr);

// Real input, as the player gives it.
void MoveMouseTo(POINT screen);
void MouseButton(bool down);
void ClickAt(POINT screen);
void PressKey(WORD vk);
// The middle of a window, in screen coordinates.
POINT CenterOf(HWND window);

// Runs input on a thread of its own while this thread serves its windows (the input
// may start modal loops here: a box, a drag, the tray menu); returns once input has
// returned and pred holds, false after timeoutMs.
bool WithInput(
    const std::function<void()>& input, const std::function<bool()>& pred = [] { return true; }, int timeoutMs = 15000,
    CKTLauncherDlg* dlg = nullptr);

// From an input thread: the skinned box once it is shown, or the tray's pop-up menu
// window; null after timeoutMs.
HWND WaitForBox(int timeoutMs = 10000);
HWND WaitForMenuWindow(int timeoutMs = 10000);
// The text of a child window of the box.
std::wstring ChildText(HWND parent, int id);
bool ChildVisible(HWND parent, int id);

// The screen's pixels in rect (screen coordinates), 0x00RRGGBB, row by row.
std::vector<std::uint32_t> GrabScreen(const RECT& rect);
// Writes them as a 24-bit BMP file.
bool SaveBmp(const std::string& path, const std::vector<std::uint32_t>& pixels, int width, int height);

// The folder every test runs in: a fresh temporary folder's "launcher" folder, so
// that "..\GameInfo.ini" lies in the temporary folder too.
std::string TestFolder();
