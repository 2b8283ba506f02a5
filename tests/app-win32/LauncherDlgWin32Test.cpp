// The main window on Windows: skin and outline, layout, buttons and their commands,
// the close prompts, the tray icon and its menu, keys, dragging, links, and sends to
// its handle, on real windows with real input.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "AppWin32TestSupport.h"
#include "app/win32/CKTLauncherDlg.h"
#include "app/win32/SkinnedMessageBoxHost.h"
#include "app/win32/Win32MessageLoop.h"
#include "controls/win32/KTMsgBox.h"
#include "controls/win32/SkinPictures.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "support/TestServers.h"

namespace {

// Supplies windows that are already shown and clicks made with the real cursor. Link addresses are
// recorded in m_opened instead of being opened.
class LauncherDlgWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        // A file left behind by another test would change the links; when there is none, the
        // failed delete does not matter.
        DeleteFileW(L"launcher.ini");
        m_loop = std::make_shared<Win32MessageLoop>();
        InstallSkinnedMessageBox(m_loop);
    }
    void TearDown() override {
        SetMessageBoxHandler({});
        DeleteFileW(L"launcher.ini");
    }
    std::unique_ptr<CKTLauncherDlg> MakeDlg() {
        auto dlg = std::make_unique<CKTLauncherDlg>(*m_loop);
        // Reports success, so the window sees an opened link although no browser starts.
        dlg->SetLinkOpener([this](const std::string& url) {
            m_opened.push_back(url);
            return true;
        });
        dlg->Show();
        EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(dlg->Hwnd()) != FALSE; }));
        // Gives the window time to paint before a test reads the screen or clicks.
        PumpFor(100);
        return dlg;
    }
    // A real click on the button, from an input thread while this thread serves the
    // window; then answer (a box button's id, 0 for none) is clicked in the box that
    // the click opened.
    bool Click(CKTLauncherDlg& dlg, int controlId, int answer = 0, const std::function<void(HWND)>& seeBox = {}) {
        // Looked up here, on the window's own thread, before the input thread starts.
        HWND button = dlg.Button(controlId)->Hwnd();
        // When no box is expected this is true from the start, and only the click and the absence
        // of an open box decide.
        std::atomic<bool> answered{answer == 0};
        bool ok = WithInput(
            [&] {
                ClickAt(CenterOf(button));
                if (answer == 0) return;
                HWND box = WaitForBox();
                // Without a box, answered stays false and Click reports failure after its timeout.
                if (box == nullptr) return;
                // Runs on the input thread while the box is open. WithInput joins that thread, so
                // the caller may read what seeBox stored once Click has returned.
                if (seeBox) seeBox(box);
                ClickAt(CenterOf(GetDlgItem(box, answer)));
                answered = true;
            },
            [&] { return answered.load() && FindOpenMessageBox() == nullptr; }, 20000, &dlg);
        PumpFor(100, &dlg);
        return ok;
    }
    static RECT ClientRectOf(HWND child, HWND parent) {
        RECT r = {};
        GetWindowRect(child, &r);
        // A null source window means screen coordinates. The rectangle is converted as its two
        // corner points.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    std::shared_ptr<Win32MessageLoop> m_loop;
    std::vector<std::string> m_opened;
};

// From an input thread, while this thread's window is in some modal loop: a worker's
// send to the window; true when it was served within 5 s (it is served at the latest
// once the modal loop has ended, so the worker is joined by then).
struct SendDuringLoop {
    explicit SendDuringLoop(WindowHandle window)
        : worker([this, window] {
              // Blocks until the window's thread has answered. AddingHooks turns 5 and 2 into 7,
              // the result the tests look for.
              result = SendWindowMessage(window, 18743, 5, 2);
              done = true;
          }) {}
    bool ServedSoon() {
        // 250 rounds of 20 ms make the 5 s; a late answer is still stored by the worker
        // afterwards.
        for (int i = 0; i < 250 && !done.load(); ++i) Sleep(20);
        return done.load();
    }
    std::atomic<LRESULT> result{-1};
    std::atomic<bool> done{false};
    // Declared last because members are initialised in this order: the thread writes result and
    // done, which must exist before it starts.
    std::thread worker;
};

LauncherDlgHooks AddingHooks() {
    LauncherDlgHooks hooks;
    // Answering with the sum shows that both parameters reached the handler and that its result
    // found the way back to the sender.
    hooks.onMessage = [](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        return msg == 18743 ? static_cast<LRESULT>(w + l) : 0;
    };
    return hooks;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string RectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

TEST_F(LauncherDlgWin32Test, SkinOutlineAndPlace) {
    auto dlg = MakeDlg();
    RECT r = {};
    GetWindowRect(dlg->Hwnd(), &r);
    EXPECT_TRUE(SameRect(RECT{0, 0, 1280, 720}, r)) << RectText(r);
    wchar_t title[64] = {};
    GetWindowTextW(dlg->Hwnd(), title, 64);
    EXPECT_STREQ(L"Launcher", title);
    EXPECT_NE(0, SendMessageW(dlg->Hwnd(), WM_GETICON, ICON_BIG, 0));
    EXPECT_NE(0, SendMessageW(dlg->Hwnd(), WM_GETICON, ICON_SMALL, 0));
    // Neither a caption nor a sizing frame: the skin is the whole window.
    EXPECT_EQ(0, GetWindowLongW(dlg->Hwnd(), GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));

    // White pixels of the skin are holes: exactly the pixels the window leaves out.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // Copies the window's region into one that must already exist, and returns ERROR when the
    // window has none.
    ASSERT_NE(ERROR, GetWindowRgn(dlg->Hwnd(), region));
    SkinPixels skin = FindSkinBitmap(130);
    ASSERT_NE(nullptr, skin.pixels);
    int mismatches = 0, holes = 0;
    for (int y = 0; y < skin.height; ++y) {
        for (int x = 0; x < skin.width; ++x) {
            // The top byte of a pixel is not colour and is masked off before the comparison.
            bool white = (skin.pixels[y * skin.width + x] & 0xFFFFFF) == 0xFFFFFF;
            holes += white;
            // A white pixel must lie outside the region and any other inside it, so equal truth
            // values are a mismatch.
            if (white == (PtInRegion(region, x, y) != FALSE)) ++mismatches;
        }
    }
    EXPECT_EQ(0, mismatches);
    // A skin without white pixels and a plain rectangular region would also give no mismatches, so
    // some holes are demanded.
    EXPECT_GT(holes, 0);
    EXPECT_FALSE(PtInRegion(region, 0, 0));
    EXPECT_FALSE(PtInRegion(region, 1279, 719));
    EXPECT_TRUE(PtInRegion(region, 640, 360));
    DeleteObject(region);
    // A corner hole lets the point through to whatever lies beneath.
    EXPECT_NE(dlg->Hwnd(), WindowFromPoint(POINT{0, 0}));
    EXPECT_EQ(dlg->Hwnd(), WindowFromPoint(POINT{640, 360}));

    // Painted at (0, 0) at its own size.
    std::vector<std::uint32_t> shot = GrabScreen(RECT{0, 0, 1280, 720});
    // These points lie clear of the labels, the bar and the buttons, so the bare skin must show
    // there.
    for (POINT p : {POINT{300, 100}, POINT{640, 360}, POINT{1100, 600}, POINT{700, 40}}) {
        std::uint32_t want = skin.pixels[p.y * skin.width + p.x] & 0xFFFFFF;
        std::uint32_t got = shot[p.y * 1280 + p.x];
        for (int shift : {0, 8, 16}) {
            int d = static_cast<int>((want >> shift) & 0xFF) - static_cast<int>((got >> shift) & 0xFF);
            // Each colour channel may differ by 2 steps from the skin's own value.
            EXPECT_LE(std::abs(d), 2) << p.x << "," << p.y;
        }
    }
}

TEST_F(LauncherDlgWin32Test, LabelsProgressAndButtonsInTheirPlaces) {
    auto dlg = MakeDlg();
    const struct {
        int id;
        RECT rect;
    } labels[] = {
        {1021, {33, 625, 430, 645}},  {1019, {430, 625, 530, 645}}, {1020, {530, 625, 985, 645}},
        {1011, {33, 678, 140, 698}},  {1012, {140, 678, 430, 698}}, {1013, {430, 678, 530, 698}},
        {1014, {530, 678, 985, 698}}, {1015, {33, 735, 150, 755}},  {1016, {150, 735, 430, 755}},
        {1017, {430, 735, 530, 755}}, {1018, {530, 735, 985, 755}},
    };
    for (const auto& l : labels) {
        EXPECT_TRUE(SameRect(l.rect, dlg->LabelRect(l.id))) << l.id << " " << RectText(dlg->LabelRect(l.id));
        // A fresh window has empty labels until something sets their texts.
        EXPECT_TRUE(dlg->GetItemText(l.id).empty()) << l.id;
    }
    LOGFONTW font = {};
    ASSERT_NE(0, GetObjectW(dlg->Font(), sizeof font, &font));
    // Windows gives the height as a negative number when it means the character height, so only
    // the size is compared.
    EXPECT_EQ(18, std::abs(font.lfHeight));
    EXPECT_EQ(FW_NORMAL, font.lfWeight);

    CProgressCtrlST* bar = dlg->Progress();
    ASSERT_NE(nullptr, bar);
    EXPECT_TRUE(SameRect(RECT{33, 645, 875, 660}, ClientRectOf(bar->Hwnd(), dlg->Hwnd())));
    EXPECT_EQ(1, bar->GetLower());
    EXPECT_EQ(100, bar->GetUpper());
    // The position equals the lower bound, so the bar starts out empty.
    EXPECT_EQ(1, bar->GetPos());

    const struct {
        int id;
        RECT rect;
        // The number of the picture shown at rest; the start button has 143 while it is disabled.
        int shown;
    } buttons[] = {
        {IDC_BTN_START, {985, 633, 1232, 689}, 143},      {IDC_BTN_CLOSE, {1218, 23, 1260, 65}, 148},
        {IDC_BTN_MINIMIZE, {1157, 23, 1199, 65}, 151},    {IDC_BTN_REPAIR, {1208, 120, 1255, 167}, 163},
        {IDC_BTN_COMMUNITY, {1208, 177, 1255, 224}, 154}, {IDC_BTN_FORUM, {1208, 234, 1255, 281}, 157},
        {IDC_BTN_VIDEO, {1208, 290, 1255, 337}, 166},
    };
    for (const auto& b : buttons) {
        CxSkinButton* button = dlg->Button(b.id);
        ASSERT_NE(nullptr, button) << b.id;
        RECT r = ClientRectOf(button->Hwnd(), dlg->Hwnd());
        EXPECT_TRUE(SameRect(b.rect, r)) << b.id << " " << RectText(r);
        EXPECT_TRUE(IsWindowVisible(button->Hwnd())) << b.id;
        // Only the start button begins disabled.
        EXPECT_EQ(b.id != IDC_BTN_START, IsWindowEnabled(button->Hwnd()) != FALSE) << b.id;
        // The disabled start button shows its disabled picture.
        EXPECT_EQ(b.shown, button->ShownBitmap()) << b.id;
    }
}

// Moved to a monitor of 144 DPI, the window is drawn half as large again as a whole;
// back at 96 DPI it is as before.
TEST_F(LauncherDlgWin32Test, DpiChangeRescalesTheWholeWindow) {
    auto dlg = MakeDlg();
    // Both the button and the status text are changed from their first state, so a rescale that
    // rebuilt the controls without carrying the state over would be noticed.
    dlg->Button(IDC_BTN_START)->Enable(true);
    dlg->SetItemText(IDC_STATUS, L"正在檢查版本更新.......");
    // The second step goes back on the same window, so rounding from the first must leave no
    // trace.
    const struct {
        int dpi;
        double scale;
    } steps[] = {{144, 1.5}, {96, 1.0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.dpi);
        // The rectangle the system would propose: 1920 by 1080 for 144 DPI and 1280 by 720 for 96.
        RECT suggested = {0, 0, static_cast<LONG>(1280 * step.scale), static_cast<LONG>(720 * step.scale)};
        // The message carries the DPI in both halves of the first parameter and a pointer in the
        // second. Sent on the window's own thread, it is handled before the call returns, while
        // the rectangle still exists.
        SendMessageW(dlg->Hwnd(), WM_DPICHANGED, MAKEWPARAM(step.dpi, step.dpi), reinterpret_cast<LPARAM>(&suggested));
        PumpFor(100, dlg.get());
        EXPECT_DOUBLE_EQ(step.scale, dlg->Scale());
        RECT r = {};
        GetWindowRect(dlg->Hwnd(), &r);
        EXPECT_TRUE(SameRect(suggested, r)) << RectText(r);
        // Rounds to the nearest pixel, halves upwards: at 1.5, 33 becomes 50 and 985 becomes 1478.
        auto at = [&](int v) { return static_cast<LONG>(v * step.scale + 0.5); };
        // Places and sizes are scaled each on their own.
        RECT start = ClientRectOf(dlg->Button(IDC_BTN_START)->Hwnd(), dlg->Hwnd());
        // At 1.5 the right edge is 1478 + 371 = 1849, while scaling the edge 1232 directly would
        // give 1848. The sum has to be kept for this to match.
        EXPECT_TRUE(SameRect(RECT{at(985), at(633), at(985) + at(247), at(633) + at(56)}, start)) << RectText(start);
        RECT bar = ClientRectOf(dlg->Progress()->Hwnd(), dlg->Hwnd());
        EXPECT_EQ(at(33), bar.left) << RectText(bar);
        EXPECT_EQ(at(645), bar.top) << RectText(bar);
        EXPECT_NEAR(at(842), bar.right - bar.left, 1) << RectText(bar);
        EXPECT_NEAR(at(15), bar.bottom - bar.top, 1) << RectText(bar);
        // A label's edges are scaled directly instead: at 1.5 the right edge is 645, whereas left
        // plus scaled width would be 50 + 596 = 646.
        EXPECT_TRUE(SameRect(RECT{at(33), at(625), at(430), at(645)}, dlg->LabelRect(IDC_STATUS)));
        // The state survives: the start button stays enabled, the texts stay.
        EXPECT_TRUE(IsWindowEnabled(dlg->Button(IDC_BTN_START)->Hwnd()));
        EXPECT_EQ(L"正在檢查版本更新.......", dlg->GetShownText(IDC_STATUS));
        EXPECT_EQ(1, dlg->Progress()->GetLower());
        LOGFONTW font = {};
        GetObjectW(dlg->Font(), sizeof font, &font);
        // 18 grows to 27 at 144 DPI.
        EXPECT_EQ(at(18), std::abs(font.lfHeight));
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        ASSERT_NE(ERROR, GetWindowRgn(dlg->Hwnd(), region));
        RECT box = {};
        GetRgnBox(region, &box);
        // The outline must be made anew for the new size: its bounds fill the whole window, and
        // the corner is still a hole.
        EXPECT_TRUE(SameRect(RECT{0, 0, at(1280), at(720)}, box)) << RectText(box);
        EXPECT_FALSE(PtInRegion(region, 0, 0));
        DeleteObject(region);
    }
}

// Every text shows whole up to the next control; a file name too long for the status
// line loses its middle, never its end.
TEST_F(LauncherDlgWin32Test, TextsShowWholeOrLoseTheirMiddle) {
    auto dlg = MakeDlg();
    const std::wstring progress = L"100.00%(1023.9MB/1023.9MB)";
    const std::wstring status = L"正在解壓縮遊戲包體中.......";
    dlg->SetItemText(IDC_PROGRESS_PERCENT, progress);
    dlg->SetItemText(IDC_STATUS, status);
    // GetShownText gives what is drawn after any shortening, GetItemText the text as it was set.
    EXPECT_EQ(progress, dlg->GetShownText(IDC_PROGRESS_PERCENT));
    EXPECT_EQ(status, dlg->GetShownText(IDC_STATUS));

    // The forty letters in the middle make the line far wider than the status label.
    const std::wstring line = L"修復檔案:  StreamingAssets_very_long_folder_name_of_the_client_" +
                              std::wstring(40, L'x') + L"_bundle_end.pak";
    dlg->SetItemText(IDC_STATUS, line);
    EXPECT_EQ(line, dlg->GetItemText(IDC_STATUS));
    const std::wstring shown = dlg->GetShownText(IDC_STATUS);
    // Searching backwards from position 0 can match only at the beginning, so this is a test of
    // the prefix.
    EXPECT_EQ(0u, shown.rfind(L"修復檔案:  Stream", 0));
    // The ending has 15 characters and must be the very last ones of the shown text.
    EXPECT_EQ(shown.size() - 15, shown.rfind(L"_bundle_end.pak"));
    // The ellipsis character marks where the middle was cut out.
    EXPECT_NE(std::wstring::npos, shown.find(L'\u2026'));
    HDC dc = GetDC(dlg->Hwnd());
    HGDIOBJ old = SelectObject(dc, dlg->Font());
    SIZE size = {};
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(dlg->Hwnd(), dc);
    // The status label runs from 33 to 430, which leaves 397 pixels. The lower bound of 300
    // catches a cut that removes much more than it has to.
    EXPECT_LE(size.cx, 397);
    EXPECT_GT(size.cx, 300);
}

// A command message has room for 16 bits of the control's number, so larger numbers arrive
// reduced: 400000 - 6 * 65536 = 6784. Handlers must compare with the reduced value.
TEST_F(LauncherDlgWin32Test, CommandsArriveWithTheLow16BitsOfTheirControlNumbers) {
    auto dlg = MakeDlg();
    std::vector<int> toFlow;
    LauncherDlgHooks hooks;
    hooks.onCommand = [&](int command) { toFlow.push_back(command); };
    dlg->SetHooks(hooks);
    // Disabled, the start button gives nothing.
    EXPECT_TRUE(Click(*dlg, IDC_BTN_START));
    EXPECT_TRUE(toFlow.empty());
    dlg->Button(IDC_BTN_START)->Enable(true);
    EXPECT_TRUE(Click(*dlg, IDC_BTN_START));
    EXPECT_TRUE(Click(*dlg, IDC_BTN_REPAIR));
    EXPECT_EQ((std::vector<int>{1024, 41252}), toFlow);

    // 400000 arrives as 6784, which minimises.
    EXPECT_TRUE(Click(*dlg, IDC_BTN_MINIMIZE));
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(dlg->Hwnd()) != FALSE; }, 3000, dlg.get()));
    EXPECT_FALSE(dlg->IsEnded());
    // Minimising is done by the window itself and is not passed on to the flow, so the count stays
    // at two.
    EXPECT_EQ(2u, toFlow.size());
    // A minimised window would take no further clicks; restoring it shows the way back works as
    // well.
    dlg->BringToFront();
    EXPECT_TRUE(PumpUntil([&] { return !IsIconic(dlg->Hwnd()) && IsWindowVisible(dlg->Hwnd()); }, 3000));
}

TEST_F(LauncherDlgWin32Test, LinksOpenOnlyWebAddressesFromTheConfiguration) {
    // One web address, one script and one local file. The first also has blanks around its equals
    // sign and further equals signs in its value, which must survive reading.
    ASSERT_TRUE(WriteTestFile("launcher.ini", "[link]\r\ncommunity = https://community.example.org/page?a=1&b=2\r\n"
                                              "forum=javascript:alert(1)\r\nvideo=file:///c:/windows/win.ini\r\n"));
    auto dlg = MakeDlg();
    for (int id : {IDC_BTN_COMMUNITY, IDC_BTN_FORUM, IDC_BTN_VIDEO}) EXPECT_TRUE(Click(*dlg, id));
    // All three buttons were clicked, but only the web address may reach the opener.
    EXPECT_EQ((std::vector<std::string>{"https://community.example.org/page?a=1&b=2"}), m_opened);
    // The link buttons show the hand over them, the others the arrow.
    const HCURSOR hand = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND));
    const HCURSOR arrow = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    for (int id : {IDC_BTN_FORUM, IDC_BTN_MINIMIZE, IDC_BTN_VIDEO, IDC_BTN_REPAIR}) {
        HWND button = dlg->Button(id)->Hwnd();
        WithInput([&] { MoveMouseTo(CenterOf(button)); }, [] { return true; }, 5000, dlg.get());
        // The forum and video buttons have refused addresses here and must still show the hand:
        // the cursor depends on the button, not on its link.
        const bool link = id == IDC_BTN_FORUM || id == IDC_BTN_VIDEO;
        // The cursor changes when this thread handles the mouse message, so the check goes on
        // serving messages until it does.
        EXPECT_TRUE(PumpUntil([&] { return GetCursor() == (link ? hand : arrow); }, 2000, dlg.get())) << id;
    }

    DeleteFileW(L"launcher.ini");
    // The first window is gone before the second is made, which then finds no launcher.ini and has
    // to use its built-in links.
    dlg.reset();
    auto defaults = MakeDlg();
    m_opened.clear();
    for (int id : {IDC_BTN_COMMUNITY, IDC_BTN_FORUM, IDC_BTN_VIDEO}) EXPECT_TRUE(Click(*defaults, id));
    ASSERT_EQ(3u, m_opened.size());
    // Position 0 restricts the search to the start, so each built-in address must begin with
    // https.
    for (const std::string& url : m_opened) EXPECT_EQ(0u, url.rfind("https://", 0)) << url;
}

TEST_F(LauncherDlgWin32Test, EscapeLeavesTheWindowOpen) {
    auto dlg = MakeDlg();
    std::vector<int> commands;
    LauncherDlgHooks hooks;
    hooks.onCommand = [&](int command) { commands.push_back(command); };
    dlg->SetHooks(hooks);
    // With the focus on the window, then on a button.
    SetFocus(dlg->Hwnd());
    // The window is passed along so that its own key filter sees the key before normal dispatch
    // does.
    EXPECT_TRUE(WithInput([] { PressKey(VK_ESCAPE); }, [] { return true; }, 5000, dlg.get()));
    SetFocus(dlg->Button(IDC_BTN_CLOSE)->Hwnd());
    EXPECT_TRUE(WithInput([] { PressKey(VK_ESCAPE); }, [] { return true; }, 5000, dlg.get()));
    // Leaves time for a late prompt or close to appear before their absence is checked.
    PumpFor(300, dlg.get());
    EXPECT_TRUE(IsWindowVisible(dlg->Hwnd()));
    EXPECT_FALSE(dlg->IsEnded());
    EXPECT_EQ(nullptr, FindOpenMessageBox());
    EXPECT_TRUE(commands.empty());
}

TEST_F(LauncherDlgWin32Test, DraggingTheBodyMovesTheWindow) {
    auto dlg = MakeDlg();
    // On a label too: the labels are the window's own drawing.
    dlg->SetItemText(IDC_STATUS, L"x");
    dlg->SetHooks(AddingHooks());
    bool servedWhileDragged = false;
    std::unique_ptr<SendDuringLoop> send;
    bool moved = WithInput(
        [&] {
            // The point lies in the status label, which spans 33 to 430 across and 625 to 645
            // down.
            MoveMouseTo(POINT{50, 630});
            MouseButton(true);
            // The first half of the way in small steps; step 4 reaches (70, 645). The button stays
            // down, so the window is still being dragged during the send below.
            for (int step = 1; step <= 4; ++step) MoveMouseTo(POINT{50 + 5 * step, 630 + 30 * step / 8});
            // The system's move loop runs now; it serves the procedures' sends too.
            send = std::make_unique<SendDuringLoop>(dlg->GetSafeHwnd());
            // The button is still held while this waits, so a prompt answer can come only from the
            // move loop.
            servedWhileDragged = send->ServedSoon();
            for (int step = 5; step <= 8; ++step) MoveMouseTo(POINT{50 + 5 * step, 630 + 30 * step / 8});
            MoveMouseTo(POINT{90, 660});
            MouseButton(false);
        },
        [&] {
            RECT r = {};
            GetWindowRect(dlg->Hwnd(), &r);
            // The cursor went from (50, 630) to (90, 660), so a window that started at (0, 0) must
            // end at (40, 30).
            return r.left == 40 && r.top == 30;
        },
        10000, dlg.get());
    RECT r = {};
    GetWindowRect(dlg->Hwnd(), &r);
    EXPECT_TRUE(moved) << RectText(r);
    EXPECT_EQ(1280, r.right - r.left);
    // If the move loop did not serve the send, this does; joining a worker whose send is still
    // waiting would block the test.
    PumpUntil([&] { return send->done.load(); }, 5000, dlg.get());
    send->worker.join();
    EXPECT_TRUE(servedWhileDragged);
    EXPECT_EQ(7, send->result.load());
}

// The close button's two prompts, answered in the real skinned box with real clicks.
TEST_F(LauncherDlgWin32Test, CloseWhileAProcedureMayRunOffersTheTray) {
    const struct {
        int answerButton;
        bool ended;
    } cases[] = {
        {IDC_MSGBOX_MIN_TO_TRAY, false},
        {IDC_MSGBOX_QUIT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answerButton);
        auto dlg = MakeDlg();
        // While a procedure may be running, the close button offers quitting or the tray; when
        // ready it asks for OK or cancel instead.
        dlg->Data().m_nCurProcedure = CUR_PROCEDURE_GAME_PATCH;
        // Both start with the opposite of what is expected, so a box that was not looked at fails
        // the test.
        bool quitAndTray = false, okOrCancel = true;
        std::wstring text, title;
        bool parentDisabled = false;
        EXPECT_TRUE(Click(*dlg, IDC_BTN_CLOSE, c.answerButton, [&](HWND box) {
            quitAndTray = ChildVisible(box, IDC_MSGBOX_QUIT) && ChildVisible(box, IDC_MSGBOX_MIN_TO_TRAY);
            okOrCancel = ChildVisible(box, IDC_MSGBOX_OK) || ChildVisible(box, IDC_MSGBOX_CANCEL);
            text = ChildText(box, IDC_MSGBOX_TEXT);
            title = ChildText(box, IDC_MSGBOX_TITLE);
            // The box is modal: its parent takes no input as long as it is open.
            parentDisabled = !IsWindowEnabled(dlg->Hwnd());
        }));
        EXPECT_TRUE(quitAndTray);
        EXPECT_FALSE(okOrCancel);
        EXPECT_NE(std::wstring::npos, text.find(L"直接退出會中斷遊戲資源下載"));
        EXPECT_NE(std::wstring::npos, title.find(L"提示"));
        EXPECT_TRUE(parentDisabled);
        EXPECT_EQ(c.ended, dlg->IsEnded());
        if (c.ended) {
            EXPECT_FALSE(IsWindowVisible(dlg->Hwnd()));
            EXPECT_EQ(IDCANCEL, dlg->Result());
            // The icon must be removed with the window, or a dead one would remain in the
            // notification area.
            EXPECT_FALSE(dlg->HasTrayIcon());
        } else if (dlg->HasTrayIcon()) {
            EXPECT_FALSE(IsWindowVisible(dlg->Hwnd()));
            // A left click on the tray icon (the shell's callback) brings it back.
            PostMessageW(dlg->Hwnd(), WM_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONDOWN);
            EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(dlg->Hwnd()) != FALSE; }, 3000, dlg.get()));
            EXPECT_FALSE(dlg->IsEnded());
        } else {
            ADD_FAILURE() << "no notification area under this wine";
            // Without a notification area the window is minimised instead, so that the player can
            // still reach it.
            EXPECT_TRUE(IsIconic(dlg->Hwnd()));
        }
    }
}

TEST_F(LauncherDlgWin32Test, CloseWhenReadyAsksToConfirm) {
    const struct {
        int answerButton;
        bool ended;
    } cases[] = {{IDC_MSGBOX_CANCEL, false}, {IDC_MSGBOX_OK, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answerButton);
        auto dlg = MakeDlg();
        dlg->Data().m_nCurProcedure = CUR_PROCEDURE_READY;
        bool okAndCancel = false;
        std::wstring text;
        EXPECT_TRUE(Click(*dlg, IDC_BTN_CLOSE, c.answerButton, [&](HWND box) {
            okAndCancel = ChildVisible(box, IDC_MSGBOX_OK) && ChildVisible(box, IDC_MSGBOX_CANCEL);
            text = ChildText(box, IDC_MSGBOX_TEXT);
        }));
        EXPECT_TRUE(okAndCancel);
        EXPECT_NE(std::wstring::npos, text.find(L"是否確認退出?"));
        EXPECT_EQ(c.ended, dlg->IsEnded());
        // The window stays visible after cancel and disappears after OK.
        EXPECT_EQ(!c.ended, IsWindowVisible(dlg->Hwnd()) != FALSE);
    }
}

TEST_F(LauncherDlgWin32Test, TrayMenuQuitEndsAtOnceWithoutAPrompt) {
    auto dlg = MakeDlg();
    int asked = 0;
    // Counts prompts instead of showing them; quitting from the tray menu must leave the count at
    // 0.
    SetMessageBoxHandler([&](const std::wstring&, const std::wstring&, WindowHandle, int) { return ++asked, 1; });
    // In this state the close button would ask first, so the test shows that the tray menu takes a
    // different way out.
    dlg->Data().m_nCurProcedure = CUR_PROCEDURE_INSTALL;
    const NOTIFYICONDATAW& nid = dlg->TrayIconData();
    EXPECT_STREQ(L"Launhcer", nid.szTip);
    EXPECT_EQ(0x466u, nid.uCallbackMessage);
    EXPECT_EQ(dlg->Hwnd(), nid.hWnd);
    // The flags tell the shell which fields are filled in: the callback message, the icon and the
    // tip.
    EXPECT_EQ(static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP), nid.uFlags);
    EXPECT_NE(nullptr, nid.hIcon);
    wchar_t name[64] = {};
    GetMenuStringW(dlg->TrayMenu(), 0, name, 64, MF_BYPOSITION);
    EXPECT_STREQ(L"游戏托盘", name);
    HMENU popup = GetSubMenu(dlg->TrayMenu(), 0);
    ASSERT_EQ(1, GetMenuItemCount(popup));
    EXPECT_EQ(static_cast<UINT>(ID_CMD_TRAY_QUIT), GetMenuItemID(popup, 0));
    GetMenuStringW(popup, 0, name, 64, MF_BYPOSITION);
    EXPECT_STREQ(L"退出", name);

    // A right click on the icon (the shell's callback) opens the menu at the cursor;
    // "退出" is clicked in it.
    SetCursorPos(600, 400);
    dlg->SetHooks(AddingHooks());
    // Carries the icon's number and the mouse message, as the shell does. It is posted, because a
    // send would open the menu here and block before the input thread below exists.
    PostMessageW(dlg->Hwnd(), WM_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONDOWN);
    bool servedInMenu = false;
    std::unique_ptr<SendDuringLoop> send;
    bool ended = WithInput(
        [&] {
            HWND menu = WaitForMenuWindow();
            // With no menu, send stays null and the assertion after the wait stops the test before
            // it is used.
            if (menu == nullptr) return;
            // The menu's loop serves the procedures' sends too.
            send = std::make_unique<SendDuringLoop>(dlg->GetSafeHwnd());
            servedInMenu = send->ServedSoon();
            RECT item = {};
            // A null window is allowed for a pop-up menu, and the rectangle comes in screen
            // coordinates, ready for the click.
            GetMenuItemRect(nullptr, popup, 0, &item);
            ClickAt(POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2});
        },
        [&] { return dlg->IsEnded(); }, 15000, dlg.get());
    EXPECT_TRUE(ended);
    ASSERT_NE(nullptr, send);
    // Lets a send that the menu's loop left waiting finish, so that the join cannot block.
    PumpUntil([&] { return send->done.load(); }, 5000, dlg.get());
    send->worker.join();
    EXPECT_TRUE(servedInMenu);
    EXPECT_EQ(7, send->result.load());
    EXPECT_EQ(IDCANCEL, dlg->Result());
    EXPECT_EQ(0, asked);
    EXPECT_FALSE(dlg->HasTrayIcon());
    EXPECT_FALSE(IsWindowVisible(dlg->Hwnd()));
}

// The window is not shown beforehand: DoModal itself runs onInitDialog while it is hidden and
// onShown once it is visible.
TEST_F(LauncherDlgWin32Test, DoModalRunsUntilTheWindowEnds) {
    auto dlg = std::make_unique<CKTLauncherDlg>(*m_loop);
    std::vector<std::string> steps;
    LauncherDlgHooks hooks;
    hooks.onInitDialog = [&] { steps.push_back(IsWindowVisible(dlg->Hwnd()) ? "init shown" : "init"); };
    hooks.onShown = [&] { steps.push_back(IsWindowVisible(dlg->Hwnd()) ? "flow shown" : "flow hidden"); };
    dlg->SetHooks(std::move(hooks));
    // Posted before DoModal and therefore run by its loop.
    dlg->Post([&] {
        // Hiding to the tray does not end the run; the tray menu's quit does.
        ShowWindow(dlg->Hwnd(), SW_HIDE);
        // The second post comes up only after the first has returned, so the loop has to go on
        // with the window hidden before it is told to quit.
        dlg->Post([&] { dlg->OnCommand(ID_CMD_TRAY_QUIT); });
    });
    EXPECT_EQ(IDCANCEL, dlg->DoModal());
    EXPECT_EQ((std::vector<std::string>{"init", "flow shown"}), steps);
}

// Procedures send to the window's handle from their threads; the handler answers on
// the GUI thread, in the window's loop and in a box's; once the window is gone,
// sends return 0 at once.
TEST_F(LauncherDlgWin32Test, SendsFromWorkersAreServedInEveryLoop) {
    auto dlg = MakeDlg();
    std::thread::id handledOn;
    LauncherDlgHooks hooks;
    hooks.onMessage = [&](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        handledOn = std::this_thread::get_id();
        return msg == 18743 ? static_cast<LRESULT>(w + l) : 0;
    };
    dlg->SetHooks(hooks);
    // -1 stands for no answer yet; the handler gives 42 for this message and 0 for others.
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] { result = SendWindowMessage(dlg->GetSafeHwnd(), 18743, 40, 2); });
    // The worker's send waits for this thread, so messages must be served until it is answered;
    // joining at once would block both.
    EXPECT_TRUE(PumpUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(42, result.load());
    EXPECT_EQ(std::this_thread::get_id(), handledOn);

    // A box asked for by a worker runs on this thread; while it is open, another
    // worker's send is served by the box's loop.
    std::atomic<int> answer{-1};
    std::atomic<LRESULT> during{-1};
    // The asking thread is blocked until the box is answered, while the box itself is shown by the
    // serving thread.
    std::thread asker([&] { answer = ShowMessageBox(L"?", L"t", dlg->GetSafeHwnd()); });
    bool served = WithInput(
        [&] {
            HWND box = WaitForBox();
            if (box == nullptr) return;
            std::thread sender([&] { during = SendWindowMessage(dlg->GetSafeHwnd(), 18743, 1, 1); });
            // The send has to be finished before OK is clicked, so nothing but the box's own loop
            // can have served it.
            sender.join();
            ClickAt(CenterOf(GetDlgItem(box, IDC_MSGBOX_OK)));
        },
        [&] { return answer.load() != -1; }, 20000, dlg.get());
    asker.join();
    EXPECT_TRUE(served);
    EXPECT_EQ(2, during.load());
    EXPECT_EQ(MSGBOX_OK, answer.load());

    // The handle is kept beyond the window, as a procedure still running at the end would have it.
    WindowHandle hwnd = dlg->GetSafeHwnd();
    dlg.reset();
    // Set back to -1 so that the 0 checked below must come from the late send.
    result = -1;
    std::thread late([&] { result = SendWindowMessage(hwnd, 18743, 40, 2); });
    // Nothing is served during this join, so it returns only if the send does not wait for the
    // loop.
    late.join();
    EXPECT_EQ(0, result.load());
    // Once the loop is closed, a worker's box is answered with cancel at once.
    m_loop->Close();
    std::thread closed([&] { answer = ShowMessageBox(L"?", L"t", nullptr); });
    // Again nothing is served here: the cancel has to come without the help of this thread.
    closed.join();
    EXPECT_EQ(MSGBOX_CANCEL, answer.load());
}

// Unattended runs end on time even when a box is waiting for an answer.
TEST_F(LauncherDlgWin32Test, EndDialogAfterAnswersAnOpenBoxWithCancel) {
    auto dlg = std::make_unique<CKTLauncherDlg>(*m_loop);
    std::atomic<int> answer{-1};
    std::thread worker;
    LauncherDlgHooks hooks;
    // The worker starts once the window is shown, so its box is waiting for an answer when the 500
    // ms are up.
    hooks.onShown = [&] { worker = std::thread([&] { answer = ShowMessageBox(L"?", L"t", dlg->GetSafeHwnd()); }); };
    dlg->SetHooks(hooks);
    dlg->EndDialogAfter(500);
    EXPECT_EQ(IDCANCEL, dlg->DoModal());
    // The worker may take its answer slightly after DoModal has returned, so it gets up to 3 s.
    PumpUntil([&] { return answer.load() != -1; }, 3000);
    // Read before the loop is closed: closing answers a waiting box with cancel too and would hide
    // a box that EndDialogAfter had missed.
    int got = answer.load();
    m_loop->Close(); // a worker still waiting would otherwise never return
    worker.join();
    EXPECT_EQ(MSGBOX_CANCEL, got);
}

} // namespace
