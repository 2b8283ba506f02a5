// The skinned message box as a real modal window: this thread runs it while a second
// thread plays the player, with real clicks and keys, and notes what it saw.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "TestWindows.h"
#include "controls/win32/KTMsgBox.h"
#include "controls/win32/SkinDpi.h"

namespace {

// Sleeps without serving messages, which suits the player thread: the windows belong to the test's
// own thread.
void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls every 10 ms, 500 times, so it gives up with null after about five seconds.
HWND WaitForBox() {
    for (int i = 0; i < 500; ++i) {
        if (HWND box = FindOpenMessageBox()) return box;
        SleepMs(10);
    }
    return nullptr;
}

// The zeroed buffer gives an empty string when nothing can be read. Texts longer than 511
// characters come back cut.
std::wstring TextOf(HWND window) {
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, 512);
    return buffer;
}

// Runs the box on this thread while act plays the player on another; the box is
// closed by the system after act if act left it open, so that a failing test ends.
struct BoxRun {
    int result = 0;
    // False means that act never ran and the values it was to note still hold their starting ones,
    // so tests check this before anything else.
    bool found = false;
};

// The player has to start first, because the box call keeps this thread until the box is answered.
// The act callback runs on the player thread and may only note values. The caller reads them after
// the return.
BoxRun RunBox(const std::wstring& text, const std::wstring& title, HWND parent, int form, double scale,
              const std::function<void(HWND)>& act) {
    BoxRun run;
    std::thread player([&] {
        HWND box = WaitForBox();
        run.found = box != nullptr;
        if (box == nullptr) return;
        SleepMs(100);
        act(box);
        // Gives the box up to three seconds to go away by act's own doing. The close is posted,
        // not sent, so the player doesn't wait for the box's thread to handle it.
        for (int i = 0; i < 300 && IsWindow(box); ++i) SleepMs(10);
        if (IsWindow(box)) PostMessageW(box, WM_CLOSE, 0, 0);
    });
    run.result = RunSkinnedMessageBoxScaled(text, title, parent, form, scale);
    // The player writes to run and to the caller's locals by reference, so it must have ended
    // before either is read or goes out of scope.
    player.join();
    return run;
}

// For the player thread. The pauses give the box's loop, on the other thread, time to handle the
// move, the press and the release one by one.
void ClickOn(HWND window) {
    MoveMouseTo(ScreenPointInside(window));
    SleepMs(60);
    PressLeft();
    SleepMs(60);
    ReleaseLeft();
}

// The box's buttons that are visible, by number.
std::set<int> VisibleButtons(HWND box) {
    std::set<int> visible;
    for (int id : {IDC_MSGBOX_OK, IDC_MSGBOX_CANCEL, IDC_MSGBOX_THIRD, IDC_MSGBOX_MIN_TO_TRAY, IDC_MSGBOX_QUIT}) {
        HWND button = GetDlgItem(box, id);
        // A button may exist and still be hidden, so both are asked. IsWindowVisible also needs
        // the box itself to be shown.
        if (button != nullptr && IsWindowVisible(button)) visible.insert(id);
    }
    return visible;
}

// Top left corner of the child in the box's client coordinates, so the result doesn't depend on
// where the box stands on the screen.
POINT PlaceInBox(HWND box, HWND child) {
    RECT rc;
    GetWindowRect(child, &rc);
    POINT p{rc.left, rc.top};
    ScreenToClient(box, &p);
    return p;
}

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The centring tests calculate with this place and size, so changing them means changing
        // those expectations too. The pointer is then parked outside the parent.
        parent = std::make_unique<TestWindow>(200, 150, 1280, 720);
        MoveMouseTo(POINT{5, 5});
    }
    std::unique_ptr<TestWindow> parent;
};

} // namespace

TEST_F(MessageBoxTest, EachFormShowsItsButtonsAndAnswersByAClick) {
    struct Case {
        int form;
        std::set<int> visible;
        int click;
        int result;
    };
    // Each row needs a box of its own, since the click ends it. Form 1's third button answers 2,
    // just as Cancel does in form 0, and form 2 has answers of its own, 3 and 4.
    const Case cases[] = {
        {0, {IDC_MSGBOX_OK, IDC_MSGBOX_CANCEL}, IDC_MSGBOX_OK, 1},
        {0, {IDC_MSGBOX_OK, IDC_MSGBOX_CANCEL}, IDC_MSGBOX_CANCEL, 2},
        {1, {IDC_MSGBOX_OK, IDC_MSGBOX_CANCEL, IDC_MSGBOX_THIRD}, IDC_MSGBOX_THIRD, 2},
        {2, {IDC_MSGBOX_QUIT, IDC_MSGBOX_MIN_TO_TRAY}, IDC_MSGBOX_QUIT, 4},
        {2, {IDC_MSGBOX_QUIT, IDC_MSGBOX_MIN_TO_TRAY}, IDC_MSGBOX_MIN_TO_TRAY, 3},
        {3, {IDC_MSGBOX_OK, IDC_MSGBOX_CANCEL}, IDC_MSGBOX_OK, 1},
        {7, {IDC_MSGBOX_OK}, IDC_MSGBOX_OK, 1},
    };
    for (const Case& c : cases) {
        std::set<int> visible;
        POINT left{-1, -1}, right{-1, -1};
        // Starts as true so that the check for a disabled parent can't pass unless the value was
        // really read while the box was open.
        bool parentEnabled = true;
        BoxRun run = RunBox(L"\r\n是否確認退出?", L"提示", parent->Hwnd(), c.form, 1.0, [&](HWND box) {
            visible = VisibleButtons(box);
            // Form 2 has Quit and the tray button in the places where the other forms have OK and
            // Cancel. In form 7 Cancel is hidden, but its place is still checked, so the control
            // must exist there.
            left = PlaceInBox(box, GetDlgItem(box, c.form == 2 ? IDC_MSGBOX_QUIT : IDC_MSGBOX_OK));
            right = PlaceInBox(box, GetDlgItem(box, c.form == 2 ? IDC_MSGBOX_MIN_TO_TRAY : IDC_MSGBOX_CANCEL));
            parentEnabled = IsWindowEnabled(parent->Hwnd()) != FALSE;
            // Has to come last: the click closes the box, and the readings above need its windows
            // alive.
            ClickOn(GetDlgItem(box, c.click));
        });
        ASSERT_TRUE(run.found) << c.form;
        EXPECT_EQ(visible, c.visible) << c.form;
        EXPECT_EQ(run.result, c.result) << "form " << c.form << " click " << c.click;
        EXPECT_EQ(left.x, 94) << c.form;
        EXPECT_EQ(left.y, 220) << c.form;
        EXPECT_EQ(right.x, 384) << c.form;
        EXPECT_EQ(right.y, 220) << c.form;
        EXPECT_FALSE(parentEnabled) << c.form;
        EXPECT_TRUE(IsWindowEnabled(parent->Hwnd()));
        // A box left over here would be picked up by the next case's WaitForBox.
        EXPECT_EQ(FindOpenMessageBox(), nullptr);
    }
}

TEST_F(MessageBoxTest, EscapeIsSwallowedAndTheSystemCloseAnswersCancel) {
    // Closed by a close request, and by Alt+F4 typed.
    for (bool typed : {false, true}) {
        bool openAfterEscape = false;
        bool closed = false;
        BoxRun run = RunBox(L"text", L"title", parent->Hwnd(), 2, 1.0, [&](HWND box) {
            // Typed keys go to the foreground window, so the box must be in front for Escape here
            // and for Alt+F4 below.
            SetForegroundWindow(box);
            TapKey(VK_ESCAPE);
            // Escape is also posted straight to a button and to the box, so these two tries don't
            // depend on where the focus is.
            PostMessageW(GetDlgItem(box, IDC_MSGBOX_QUIT), WM_KEYDOWN, VK_ESCAPE, 0);
            PostMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0);
            SleepMs(400);
            openAfterEscape = IsWindow(box) && IsWindowVisible(box);
            if (typed) {
                INPUT keys[4]{};
                for (INPUT& key : keys) key.type = INPUT_KEYBOARD;
                // Pressed and released in nested order: Alt down, F4 down, F4 up, Alt up.
                keys[0].ki.wVk = keys[3].ki.wVk = VK_MENU;
                keys[1].ki.wVk = keys[2].ki.wVk = VK_F4;
                keys[2].ki.dwFlags = keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
                SendInput(4, keys, sizeof(INPUT));
            } else {
                PostMessageW(box, WM_CLOSE, 0, 0);
            }
            // Waits up to two seconds and notes the outcome here, because RunBox afterwards posts
            // a close of its own that would hide a failure.
            for (int i = 0; i < 200 && IsWindow(box); ++i) SleepMs(10);
            closed = !IsWindow(box);
        });
        ASSERT_TRUE(run.found);
        EXPECT_TRUE(openAfterEscape) << typed;
        EXPECT_TRUE(closed) << typed;
        // Cancel, which form 2 never answers from a button.
        EXPECT_EQ(run.result, 2) << typed;
    }
}

TEST_F(MessageBoxTest, TextsAreReadableAndTheBoxIsCentredOverItsParent) {
    std::wstring windowText, title, message;
    RECT rect{};
    SIZE titleSize{}, messageSize{};
    BoxRun run = RunBox(L"\r\n直接退出會中斷遊戲資源下載", L"提示", parent->Hwnd(), 0, 1.0, [&](HWND box) {
        windowText = TextOf(box);
        title = TextOf(GetDlgItem(box, IDC_MSGBOX_TITLE));
        message = TextOf(GetDlgItem(box, IDC_MSGBOX_TEXT));
        GetWindowRect(box, &rect);
        RECT rc;
        GetWindowRect(GetDlgItem(box, IDC_MSGBOX_TITLE), &rc);
        titleSize = SIZE{rc.right - rc.left, rc.bottom - rc.top};
        GetWindowRect(GetDlgItem(box, IDC_MSGBOX_TEXT), &rc);
        messageSize = SIZE{rc.right - rc.left, rc.bottom - rc.top};
        PostMessageW(box, WM_CLOSE, 0, 0);
    });
    ASSERT_TRUE(run.found);
    EXPECT_EQ(windowText, L"提示");
    EXPECT_EQ(title, L"提示");
    EXPECT_EQ(message, L"\r\n直接退出會中斷遊戲資源下載");
    // Worked out: left is 200 + 581 / 2 = 490, top is 150 + 426 / 2 = 363.
    EXPECT_EQ(rect.left, 200 + (1280 - 699) / 2);
    EXPECT_EQ(rect.top, 150 + (720 - 294) / 2);
    EXPECT_EQ(rect.right - rect.left, 699);
    EXPECT_EQ(rect.bottom - rect.top, 294);
    EXPECT_EQ(titleSize.cx, 400);
    EXPECT_EQ(titleSize.cy, 68);
    EXPECT_EQ(messageSize.cx, 607);
    EXPECT_EQ(messageSize.cy, 110);

    // Empty texts leave the labels empty; without a parent the box is centred on the
    // screen's work area.
    MONITORINFO monitor{};
    // GetMonitorInfoW needs the structure's size filled in before the call.
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    run = RunBox(L"", L"", nullptr, 0, 1.0, [&](HWND box) {
        // Both strings still hold the first box's texts, so finding them empty later shows that
        // they were read anew.
        title = TextOf(GetDlgItem(box, IDC_MSGBOX_TITLE));
        message = TextOf(GetDlgItem(box, IDC_MSGBOX_TEXT));
        GetWindowRect(box, &rect);
        ClickOn(GetDlgItem(box, IDC_MSGBOX_CANCEL));
    });
    ASSERT_TRUE(run.found);
    EXPECT_EQ(run.result, 2);
    EXPECT_EQ(title, L"");
    EXPECT_EQ(message, L"");
    // The work area needn't start at 0,0, for instance with a taskbar at the left or top, so its
    // origin is added.
    const RECT& work = monitor.rcWork;
    EXPECT_EQ(rect.left, work.left + (work.right - work.left - 699) / 2);
    EXPECT_EQ(rect.top, work.top + (work.bottom - work.top - 294) / 2);
}

TEST_F(MessageBoxTest, DraggedByItsBody) {
    RECT before{}, after{};
    BoxRun run = RunBox(L"text", L"title", parent->Hwnd(), 0, 1.0, [&](HWND box) {
        GetWindowRect(box, &before);
        // Left of the OK button, below the message: the skin's body.
        POINT from{before.left + 40, before.top + 240};
        MoveMouseTo(from);
        SleepMs(60);
        PressLeft();
        SleepMs(60);
        for (int step = 1; step <= 10; ++step) {
            // Each step is counted from the fixed starting point, so the tenth ends exactly 60
            // right and 40 down, the distance the box must have moved.
            MoveMouseTo(POINT{from.x + 6 * step, from.y + 4 * step});
            SleepMs(30);
        }
        SleepMs(60);
        ReleaseLeft();
        // Lets the box's thread finish the last moves before its place is read.
        SleepMs(200);
        GetWindowRect(box, &after);
        PostMessageW(box, WM_CLOSE, 0, 0);
    });
    ASSERT_TRUE(run.found);
    EXPECT_EQ(run.result, 2);
    EXPECT_EQ(after.left - before.left, 60);
    EXPECT_EQ(after.top - before.top, 40);
}

TEST_F(MessageBoxTest, LoopServesTheThreadsOtherWindows) {
    // The launcher's wake-ups go to a hidden window of the thread that shows the box.
    TestWindow hidden(0, 0, 10, 10);
    ShowWindow(hidden.Hwnd(), SW_HIDE);
    bool served = false;
    BoxRun run = RunBox(L"text", L"title", parent->Hwnd(), 0, 1.0, [&](HWND box) {
        PostMessageW(hidden.Hwnd(), WM_APP + 1, 0, 0);
        for (int i = 0; i < 200 && hidden.AppMessages() == 0; ++i) SleepMs(10);
        // The box must still be visible at this moment; a message served only after it closed
        // wouldn't count.
        served = hidden.AppMessages() == 1 && IsWindowVisible(box);
        ClickOn(GetDlgItem(box, IDC_MSGBOX_OK));
    });
    ASSERT_TRUE(run.found);
    EXPECT_TRUE(served);
    EXPECT_EQ(run.result, 1);
}

TEST_F(MessageBoxTest, ScaledAsAWhole) {
    struct Seen {
        RECT box{}, ok{};
        POINT okAt{};
        LONG fontHeight = 0;
    };
    // Opens one box at the given scale, measures it while it is open and answers it with OK.
    auto look = [&](double scale) {
        Seen seen;
        BoxRun run = RunBox(L"message", L"title", parent->Hwnd(), 0, scale, [&](HWND box) {
            GetWindowRect(box, &seen.box);
            HWND ok = GetDlgItem(box, IDC_MSGBOX_OK);
            GetWindowRect(ok, &seen.ok);
            seen.okAt = PlaceInBox(box, ok);
            auto font = reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(box, IDC_MSGBOX_TEXT), WM_GETFONT, 0, 0));
            LOGFONTW logical{};
            GetObjectW(font, sizeof logical, &logical);
            // A positive height is the font's cell height, a negative one would be the character
            // height, so the sign matters to the checks below.
            seen.fontHeight = logical.lfHeight;
            ClickOn(ok);
        });
        // The ASSERT macros return without a value and can't be used in a lambda that returns
        // Seen.
        EXPECT_TRUE(run.found);
        EXPECT_EQ(run.result, 1) << scale;
        return seen;
    };
    const Seen plain = look(1.0);
    const Seen large = look(1.5);
    EXPECT_EQ(plain.box.right - plain.box.left, 699);
    EXPECT_EQ(plain.fontHeight, 25);
    // Halves round up: 699 × 1.5 = 1048.5 gives 1049, and the font's 37.5 gives 38.
    EXPECT_EQ(large.box.right - large.box.left, ScaleBy(699, 1.5));
    EXPECT_EQ(large.box.bottom - large.box.top, ScaleBy(294, 1.5));
    EXPECT_EQ(large.ok.right - large.ok.left, ScaleBy(218, 1.5));
    EXPECT_EQ(large.okAt.x, ScaleBy(94, 1.5));
    EXPECT_EQ(large.okAt.y, ScaleBy(220, 1.5));
    EXPECT_EQ(large.fontHeight, ScaleBy(25, 1.5));
    // Over the parent still.
    EXPECT_EQ(large.box.left, 200 + (1280 - ScaleBy(699, 1.5)) / 2);
}

// With VQ_CONTROLS_HOLD_MS set the box of form 2 stays open that long, so that its
// drawing can be looked at on the display.
TEST_F(MessageBoxTest, ChineseTextsShownForALook) {
    const char* hold = std::getenv("VQ_CONTROLS_HOLD_MS");
    if (hold == nullptr) GTEST_SKIP() << "VQ_CONTROLS_HOLD_MS not set";
    BoxRun run = RunBox(L"\r\n直接退出會中斷遊戲資源下載", L"提示", parent->Hwnd(), 2, 1.0, [&](HWND box) {
        MoveMouseTo(POINT{5, 5});
        // May last longer than RunBox's three seconds, as that wait begins only when act returns.
        // A value that isn't a number counts as 0 and the box is answered at once.
        SleepMs(std::atoi(hold));
        ClickOn(GetDlgItem(box, IDC_MSGBOX_MIN_TO_TRAY));
    });
    ASSERT_TRUE(run.found);
    EXPECT_EQ(run.result, 3);
}
