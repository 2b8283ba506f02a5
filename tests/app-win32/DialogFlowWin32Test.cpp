// The procedure flow on the Windows window: the procedures' notifications, sent from
// worker threads while the window runs its own loop, become its Chinese texts, its
// bar and its start button; the repair button asks first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "AppWin32TestSupport.h"
#include "app/flow/FlowNotifications.h"
#include "app/flow/IProcedureLauncher.h"
#include "app/flow/LauncherFlow.h"
#include "app/win32/CKTLauncherDlg.h"
#include "app/win32/DialogFlowView.h"
#include "app/win32/SkinnedMessageBoxHost.h"
#include "app/win32/Win32MessageLoop.h"
#include "controls/win32/KTMsgBox.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "procedure/ProcedureManager.h"
#include "support/TestServers.h"

namespace {

// The manager's launches, recorded.
class RecordingLauncher : public IProcedureLauncher {
public:
    void Init(WindowHandle window) override { initWindow = window; }
    LaunchResult LaunchSelfPatch() override { return Record("self patch"); }
    LaunchResult LaunchGamePatch(const std::string&) override { return Record("game patch"); }
    LaunchResult LaunchGameRepair(const std::string&) override { return Record("repair"); }
    LaunchResult LaunchGameInstall(const std::string&) override { return Record("install"); }

    // Returns a copy made under the lock, so a test can compare it while the flow goes on
    // recording.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Atomic because the test's worker thread reads it while the flow sets it elsewhere.
    std::atomic<WindowHandle> initWindow{nullptr};

private:
    // Reports a start without starting anything, so the notifications a procedure would send must
    // come from the test itself.
    LaunchResult Record(const char* what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(what);
        return LaunchResult::Started;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Gives each test its own message loop and sends message boxes through the skinned box on that
// loop.
class DialogFlowWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        m_loop = std::make_shared<Win32MessageLoop>();
        InstallSkinnedMessageBox(m_loop);
        // An installed game: after the self-update the patch follows.
        ASSERT_TRUE(WriteTestFile("..\\GameInfo.ini", "[GameInfo]\r\n"));
    }
    void TearDown() override {
        // The handler is shared by the whole process, so it is taken away before the next test
        // installs one for its own loop.
        SetMessageBoxHandler({});
        DeleteFileW(L"..\\GameInfo.ini");
    }
    // On the GUI thread, from a worker, while the window's loop runs.
    template <typename F>
    void OnGui(F&& fn) {
        // A failed assertion here leaves only this helper and the worker carries on. Callers
        // therefore start their variables with values that fail the later checks, and read them
        // right after the call.
        ASSERT_TRUE(m_loop->Invoke([&] { fn(); }));
    }

    std::shared_ptr<Win32MessageLoop> m_loop;
};

void Send(WindowHandle window, UINT msg, const char* wText = nullptr, const char* lText = nullptr) {
    // The text pointers travel unchanged as the message parameters, and a null pointer arrives as
    // 0. The texts must live until the send has returned; the callers pass string literals.
    SendWindowMessage(window, msg, reinterpret_cast<WPARAM>(wText), reinterpret_cast<LPARAM>(lText));
}

// The glyphs the font lacks in the text (boxes on the screen).
int MissingGlyphs(HWND window, HFONT font, const std::wstring& text) {
    if (text.empty()) return 0;
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    std::vector<WORD> glyphs(text.size());
    // With this flag GDI writes 0xFFFF for a character the font has no glyph for, which is what
    // the loop below counts.
    GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    int missing = 0;
    for (WORD g : glyphs) missing += g == 0xFFFF;
    return missing;
}

int WhitePixels(const RECT& rect) {
    int white = 0;
    for (std::uint32_t p : GrabScreen(rect)) {
        // All three channels must exceed 230, so nearly white pixels count too, while a strongly
        // coloured pixel does not.
        if ((p & 0xFF) > 230 && ((p >> 8) & 0xFF) > 230 && ((p >> 16) & 0xFF) > 230) ++white;
    }
    return white;
}

// The main thread runs the window in DoModal, while the worker plays the procedures and the
// player. The worker's last step quits the window, which is what lets DoModal return.
TEST_F(DialogFlowWin32Test, NotificationsFillTheWindowAndReadyEnablesStart) {
    auto dlg = std::make_unique<CKTLauncherDlg>(*m_loop);
    auto procedures = std::make_unique<RecordingLauncher>();
    // Ownership moves into the flow below. The reference stays good because the flow lives until
    // the test returns, after the worker is joined.
    RecordingLauncher& launched = *procedures;
    std::mutex eventsMutex;
    std::vector<std::wstring> events;
    DialogFlow flow(*dlg, std::move(procedures), [&](const std::wstring& name, const std::wstring&) {
        // The worker's sends and the GUI thread's work overlap, so the list of event names is
        // guarded.
        std::lock_guard<std::mutex> lock(eventsMutex);
        events.push_back(name);
    });
    WindowHandle window = dlg->GetSafeHwnd();

    std::thread worker([&] {
        // Waits up to 5 s (500 times 10 ms) for the flow's first launch, which shows that the flow
        // has begun and that Init has delivered the handle.
        for (int i = 0; i < 500 && launched.Calls().empty(); ++i) Sleep(10);
        EXPECT_EQ(window, launched.initWindow.load());
        // Starts as true, the wrong answer, so a closure that did not run fails the check.
        bool startBefore = true;
        OnGui([&] { startBefore = IsWindowEnabled(dlg->Button(IDC_BTN_START)->Hwnd()) != FALSE; });
        EXPECT_FALSE(startBefore);

        Send(window, NM_SELF_PATCH_START);
        // No self-update is needed, so the flow launches the game patch by itself; the
        // GameInfo.ini written in SetUp stands for the installed game.
        Send(window, NM_SELF_PATCH_NONEED);
        EXPECT_EQ((std::vector<std::string>{"self patch", "game patch"}), launched.Calls());
        // The patch begins with an empty display; its versions come first.
        Send(window, NM_VERSION_LOCAL, "1.0.0");
        Send(window, NM_VERSION_NEW, "1.0.7");
        Send(window, NM_GAME_PATCH_START);
        Send(window, NM_GAME_PATCH_STEP);
        // Byte counts arrive as decimal text. 209715200 is 200 times 1048576 and the 104857600
        // sent below is half of it, hence 50.00%.
        Send(window, NM_GAME_PATCH_TOTAL, nullptr, "209715200");
        SendWindowMessage(window, NM_GAME_PATCH_FILE_COUNT, 0, 3);
        Send(window, NM_GAME_PATCH_DONE_BYTES, nullptr, "104857600");
        // The speed comes as a number in the first parameter and as text in the second. 1572864 is
        // 1.5 times 1048576, shown as 1.5MB/s.
        SendWindowMessage(window, NM_DOWNLOAD_SPEED, 1572864, reinterpret_cast<LPARAM>("1.5M"));

        int filled = -1, barWidth = 0;
        std::wstring status, percent, speed, cur, next;
        OnGui([&] {
            filled = dlg->Progress()->FilledWidth();
            // A client rectangle starts at 0, so its right edge is the width.
            RECT r;
            GetClientRect(dlg->Progress()->Hwnd(), &r);
            barWidth = r.right;
            status = dlg->GetItemText(IDC_STATUS);
            percent = dlg->GetItemText(IDC_PROGRESS_PERCENT);
            speed = dlg->GetItemText(IDC_SPEED);
            // The caption and the value are separate labels; joined here, they are checked as the
            // player reads them.
            cur = dlg->GetItemText(IDC_CUR_VERSION_CAPTION) + dlg->GetItemText(IDC_CUR_VERSION);
            next = dlg->GetItemText(IDC_NEW_VERSION_CAPTION) + dlg->GetItemText(IDC_NEW_VERSION);
        });
        EXPECT_EQ(L"正在下載遊戲更新檔案...", status);
        EXPECT_EQ(L"50.00%", percent);
        EXPECT_EQ(L"1.5MB/s", speed);
        EXPECT_EQ(L"當前版本:1.0.0", cur);
        EXPECT_EQ(L"更新版本:1.0.7", next);
        // Half the bar, give or take its rounding and its border.
        EXPECT_GT(filled, barWidth * 45 / 100);
        EXPECT_LT(filled, barWidth * 56 / 100);

        // The bar is driven to its full length and then back to half, so it must be able to shrink
        // as well as grow.
        Send(window, NM_GAME_PATCH_DONE_BYTES, nullptr, "209715200");
        int full = -1;
        OnGui([&] { full = dlg->Progress()->FilledWidth(); });
        EXPECT_GT(full, barWidth * 95 / 100);
        Send(window, NM_GAME_PATCH_DONE_BYTES, nullptr, "104857600");

        // The window as the player sees it, with its Chinese texts drawn in glyphs.
        Sleep(300);
        // Starts at -1, so 0 can only come from the closure having run.
        int missing = -1;
        OnGui([&] {
            missing = 0;
            for (int id : {IDC_STATUS, IDC_PROGRESS_CAPTION, IDC_CUR_VERSION_CAPTION, IDC_NEW_VERSION_CAPTION})
                missing += MissingGlyphs(dlg->Hwnd(), dlg->Font(), dlg->GetItemText(id));
        });
        EXPECT_EQ(0, missing);
        // GrabScreen needs screen coordinates while LabelRect is relative to the window. The two
        // agree here only because the window sits at (0, 0) without a caption.
        EXPECT_GT(WhitePixels(dlg->LabelRect(IDC_STATUS)), 60);
        EXPECT_GT(WhitePixels(dlg->LabelRect(IDC_CUR_VERSION_CAPTION)), 40);
        // The picture is written only when this environment variable is set; its value is the path
        // of the file.
        if (const char* shot = std::getenv("VQ_APP_WIN32_SHOT")) {
            EXPECT_TRUE(SaveBmp(shot, GrabScreen(RECT{0, 0, 1280, 720}), 1280, 720));
        }

        Send(window, NM_GAME_PATCH_DONE);
        bool startAfter = false;
        int procedure = -1, shown = 0;
        Sleep(200); // the button's picture changes when it is drawn again
        OnGui([&] {
            startAfter = IsWindowEnabled(dlg->Button(IDC_BTN_START)->Hwnd()) != FALSE;
            shown = dlg->Button(IDC_BTN_START)->ShownBitmap();
            procedure = dlg->Data().m_nCurProcedure;
            status = dlg->GetItemText(IDC_STATUS);
        });
        EXPECT_TRUE(startAfter);
        EXPECT_EQ(145, shown);
        EXPECT_EQ(CUR_PROCEDURE_READY, procedure);
        EXPECT_EQ(L"遊戲更新完成...啟動遊戲中", status);

        // The repair button asks first: cancel starts nothing, OK the repair.
        HWND repair = dlg->Button(IDC_BTN_REPAIR)->Hwnd();
        std::wstring title, text;
        // Cancel comes first and must leave the two earlier launches as they are; OK then adds the
        // third.
        for (int answer : {IDC_MSGBOX_CANCEL, IDC_MSGBOX_OK}) {
            // The click comes from the worker, so the GUI thread is free to run the box's own
            // loop.
            ClickAt(CenterOf(repair));
            HWND box = WaitForBox();
            ASSERT_NE(nullptr, box);
            wchar_t boxTitle[64] = {};
            GetWindowTextW(box, boxTitle, 64);
            title = boxTitle;
            text = ChildText(box, IDC_MSGBOX_TEXT);
            EXPECT_TRUE(ChildVisible(box, IDC_MSGBOX_OK) && ChildVisible(box, IDC_MSGBOX_CANCEL));
            ClickAt(CenterOf(GetDlgItem(box, answer)));
            // Up to 3 s for the box to close, so the next round does not find the old one.
            for (int i = 0; i < 300 && FindOpenMessageBox() != nullptr; ++i) Sleep(10);
            // Read once the click's handling has returned on the GUI thread.
            std::vector<std::string> calls;
            OnGui([&] { calls = launched.Calls(); });
            EXPECT_EQ(answer == IDC_MSGBOX_OK ? 3u : 2u, calls.size());
        }
        EXPECT_EQ(L"修復提示", title);
        EXPECT_NE(std::wstring::npos, text.find(L"客戶端恢復可能需要一段時間"));
        EXPECT_EQ((std::vector<std::string>{"self patch", "game patch", "repair"}), launched.Calls());
        // The procedure number is read on the GUI thread, where the flow changes it.
        OnGui([&] { procedure = dlg->Data().m_nCurProcedure; });
        EXPECT_EQ(CUR_PROCEDURE_REPAIR, procedure);
        // The repair's start disables the start button again.
        Send(window, NM_REPAIR_START);
        OnGui([&] { startAfter = IsWindowEnabled(dlg->Button(IDC_BTN_START)->Hwnd()) != FALSE; });
        EXPECT_FALSE(startAfter);
        // Quitting from the tray asks nothing and ends the window with IDCANCEL, the result
        // DoModal is checked for below.
        OnGui([&] { dlg->OnCommand(ID_CMD_TRAY_QUIT); });
    });
    // The loop must run here before the join: the worker's sends and closures are served by it,
    // and joining first would leave both threads waiting.
    EXPECT_EQ(IDCANCEL, dlg->DoModal());
    worker.join();
    std::lock_guard<std::mutex> lock(eventsMutex);
    for (const wchar_t* name : {L"LE_UpdateSelfStart", L"LE_UpdateSelfNoNeed", L"LE_StartGamePatch",
                                L"LE_GamePatchDown", L"LE_GamePatchNoNeed", L"LE_StartRepire"}) {
        // Only the presence of each event is checked, not its order or how often it came.
        EXPECT_NE(events.end(), std::find(events.begin(), events.end(), name)) << name;
    }
}

// The same window driven by the real procedure manager: the self-update it starts
// against a server that is not there fails, the box says so, and the launcher ends.
TEST_F(DialogFlowWin32Test, RealManagerSelfUpdateFailureEndsTheLauncher) {
    // A port nobody listens on, so the connection fails without any outside network.
    const int port = PickFreePort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The main address and both fallbacks lead to the same dead port, so no fallback can rescue
    // the update.
    ASSERT_TRUE(WriteTestFile("launcher.ini", "[launcher]\r\nlauncherUrl=" + url + "\r\nlauncherback1Url=" + url +
                                                  "\r\nlauncherback2Url=" + url + "\r\n"));
    std::vector<std::wstring> asked;
    // Takes the place of the skinned box: it notes the text and answers OK at once, so no click is
    // needed.
    SetMessageBoxHandler([&](const std::wstring& text, const std::wstring&, WindowHandle, int) {
        asked.push_back(text);
        return MSGBOX_OK;
    });
    {
        // Declared before the window and the flow, so it is destroyed after them; the flow holds a
        // reference to it.
        ProcedureManager manager;
        auto dlg = std::make_unique<CKTLauncherDlg>(*m_loop);
        DialogFlow flow(*dlg, manager, [](const std::wstring&, const std::wstring&) {});
        dlg->EndDialogAfter(120000); // a bound, should the failure never come
        EXPECT_EQ(IDCANCEL, dlg->DoModal());
        // The window object still answers for its texts after DoModal has returned.
        EXPECT_EQ(L"檢查版本更新失敗！！！", dlg->GetItemText(IDC_STATUS));
    }
    // Three addresses failed, yet the player is asked just once.
    ASSERT_EQ(1u, asked.size());
    EXPECT_NE(std::wstring::npos, asked[0].find(L"檢查版本更新失敗"));
    DeleteFileW(L"launcher.ini");
}

} // namespace
