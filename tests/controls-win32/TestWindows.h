#pragma once
// Real windows and real input for the skinned controls' tests: a top-level window
// that records the commands its children send, a message pump, and the mouse and
// keyboard driven through the system's input queue (SendInput), as a player's would.
#include <windows.h>

#include <atomic>
#include <functional>
#include <vector>

// Serves this thread's messages for about ms milliseconds.
void Pump(int ms);
// Serves messages until done() holds or ms milliseconds have passed; done()'s last
// answer.
bool PumpUntil(const std::function<bool()>& done, int ms = 3000);

// A visible pop-up window at (x, y) of width × height that keeps every command it gets.
class TestWindow {
public:
    struct Command {
        WPARAM wParam;
        LPARAM lParam;
    };
    TestWindow(int x, int y, int width, int height);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND Hwnd() const { return m_hWnd; }
    const std::vector<Command>& Commands() const { return m_commands; }
    // Messages of WM_APP and above that reached it.
    int AppMessages() const { return m_appMessages.load(); }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND m_hWnd = nullptr;
    std::vector<Command> m_commands;
    std::atomic<int> m_appMessages{0};
};

// The cursor moved to this screen point, the way a mouse moves it.
void MoveMouseTo(POINT screen);
void PressLeft();
void ReleaseLeft();
void TapKey(WORD virtualKey);
// A point of the window (window coordinates) inside its window region, nearest the
// middle of its region's bounding box; the middle of the window without a region.
POINT PointInsideWindow(HWND window);
// That point on the screen.
POINT ScreenPointInside(HWND window);
