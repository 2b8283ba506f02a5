// The main window: skin and outline, layout, buttons and their commands, the close
// prompts, the tray menu, keys, dragging, links, and sends to its handle.
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AppTestSupport.h"
#include "app/CKTLauncherDlg.h"
#include "app/DialogFlowView.h"
#include "app/KTMsgBox.h"
#include "app/QtMessageLoop.h"
#include "app/flow/FlowNotifications.h"
#include "app/flow/LauncherFlow.h"
#include "controls/CProgressCtrlST.h"
#include "controls/CWebviewHtml.h"
#include "controls/CxSkinButton.h"
#include "controls/ElidedLabel.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "procedure/ProcedureManager.h"

namespace {

// Drives the real main window on the GUI thread and checks what it shows, which commands it passes
// on and how it ends. MakeDlg builds and shows a window whose links are recorded in m_opened
// instead of being opened, and Click presses its buttons as a mouse would. Prompts block inside a
// modal loop, so their answers are arranged before the click that raises them. Later tests install
// hooks or a whole flow and send messages to the window's handle, from this thread or from
// workers; a worker's send needs the GUI thread to run events until it is answered.
class LauncherDlgTest : public ::testing::Test {
protected:
    // A launcher.ini left over from another test would change the links, so it is removed first.
    // The message box handler is given the loop, which therefore has to exist before it.
    void SetUp() override {
        QFile::remove("launcher.ini");
        m_loop = std::make_shared<QtMessageLoop>();
        InstallSkinnedMessageBox(m_loop);
    }
    void TearDown() override {
        SetMessageBoxHandler({});
        QFile::remove("launcher.ini");
    }
    // The link opener captures the fixture, so the window must not outlive the test; the tests
    // keep it in a local variable. Returning true reports each link as opened.
    std::unique_ptr<CKTLauncherDlg> MakeDlg() {
        auto dlg = std::make_unique<CKTLauncherDlg>(*m_loop);
        dlg->SetLinkOpener([this](const std::string& url) {
            m_opened.push_back(url);
            return true;
        });
        dlg->show();
        return dlg;
    }
    void Click(CKTLauncherDlg& dlg, int controlId) {
        // The mask cuts holes into a button, so the click goes to a point the mask keeps rather
        // than to a corner or an assumed centre.
        CxSkinButton* b = dlg.Button(controlId);
        QTest::mouseClick(b, Qt::LeftButton, {}, InsideButton(b));
    }

    std::shared_ptr<QtMessageLoop> m_loop;
    std::vector<std::string> m_opened;
};

TEST_F(LauncherDlgTest, SkinOutlineAndPlace) {
    auto dlg = MakeDlg();
    QImage skin = SourceBitmap(130);
    EXPECT_EQ(QRect(0, 0, 1280, 720), dlg->geometry());
    EXPECT_EQ(QStringLiteral("Launcher"), dlg->windowTitle());
    // White pixels of the skin are holes: the rounded corners.
    EXPECT_EQ(0, RegionMismatches(dlg->WindowRegion(), skin));
    EXPECT_FALSE(dlg->WindowRegion().contains(QPoint(0, 0)));
    EXPECT_FALSE(dlg->WindowRegion().contains(QPoint(1279, 719)));
    EXPECT_TRUE(dlg->WindowRegion().contains(QPoint(640, 360)));
    // The exclusive-or of two regions is empty exactly when they are equal, so the mask set on the
    // widget must be the very region WindowRegion() reports.
    EXPECT_TRUE(dlg->mask().xored(dlg->WindowRegion()).isEmpty());
    // Painted at (0, 0) at its own size.
    QImage shot = dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (QPoint p : {QPoint(300, 100), QPoint(640, 360), QPoint(1100, 600), QPoint(5, 300)})
        EXPECT_EQ(skin.pixel(p), shot.pixel(p)) << p.x() << "," << p.y();
}

TEST_F(LauncherDlgTest, LabelsProgressAndButtonsInTheirPlaces) {
    auto dlg = MakeDlg();
    // The row at y 735 lies below the 720 pixel high window, so those four labels cannot be seen
    // but still have to exist with these rectangles.
    const struct {
        int id;
        QRect rect;
    } labels[] = {
        {1021, {33, 625, 397, 20}},  {1019, {430, 625, 100, 20}}, {1020, {530, 625, 455, 20}},
        {1011, {33, 678, 107, 20}},  {1012, {140, 678, 290, 20}}, {1013, {430, 678, 100, 20}},
        {1014, {530, 678, 455, 20}}, {1015, {33, 735, 117, 20}},  {1016, {150, 735, 280, 20}},
        {1017, {430, 735, 100, 20}}, {1018, {530, 735, 455, 20}},
    };
    for (const auto& l : labels) {
        QLabel* label = dlg->Label(l.id);
        ASSERT_NE(nullptr, label) << l.id;
        EXPECT_EQ(l.rect, label->geometry()) << l.id;
        EXPECT_EQ(QColor(Qt::white), label->palette().color(QPalette::WindowText)) << l.id;
        EXPECT_TRUE(label->text().isEmpty()) << l.id;
    }
    QFont font = dlg->Label(1021)->font();
    EXPECT_EQ(QStringLiteral("WenQuanYi Micro Hei"), QFontInfo(font).family());
    // Ascent plus descent must come to 16 to 18 pixels, which leaves the text room in the 20 pixel
    // high labels.
    EXPECT_LE(QFontMetrics(font).ascent() + QFontMetrics(font).descent(), 18);
    EXPECT_GE(QFontMetrics(font).ascent() + QFontMetrics(font).descent(), 16);

    EXPECT_EQ(QRect(33, 645, 842, 15), dlg->Progress()->geometry());
    EXPECT_TRUE(dlg->Progress()->HasBitmap());
    EXPECT_EQ(1, dlg->Progress()->GetLower());
    EXPECT_EQ(100, dlg->Progress()->GetUpper());
    EXPECT_EQ(1, dlg->Progress()->GetPos());
    EXPECT_EQ(1, dlg->Progress()->GetStep());

    const struct {
        int id;
        QRect rect;
    } buttons[] = {
        {IDC_BTN_START, {985, 633, 247, 56}},     {IDC_BTN_CLOSE, {1218, 23, 42, 42}},
        {IDC_BTN_MINIMIZE, {1157, 23, 42, 42}},   {IDC_BTN_REPAIR, {1208, 120, 47, 47}},
        {IDC_BTN_COMMUNITY, {1208, 177, 47, 47}}, {IDC_BTN_FORUM, {1208, 234, 47, 47}},
        {IDC_BTN_VIDEO, {1208, 290, 47, 47}},
    };
    for (const auto& b : buttons) {
        ASSERT_NE(nullptr, dlg->Button(b.id)) << b.id;
        EXPECT_EQ(b.rect, dlg->Button(b.id)->geometry()) << b.id;
        EXPECT_TRUE(dlg->Button(b.id)->isVisible()) << b.id;
        // Start is the one button expected to be disabled in a new window; the other six must be
        // enabled from the beginning.
        EXPECT_EQ(b.id != IDC_BTN_START, dlg->Button(b.id)->isEnabled()) << b.id;
    }
    // The disabled start button shows its disabled picture in the window.
    QImage shot = dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage disabled = SourceBitmap(143);
    // (123, 28) is the middle of the 247 by 56 button; with the button's place at (985, 633)
    // added, it is read at (1108, 661) in the window.
    EXPECT_EQ(disabled.pixel(123, 28), shot.pixel(985 + 123, 633 + 28));
}

TEST_F(LauncherDlgTest, ChineseStatusTextIsDrawnInWhiteGlyphs) {
    auto dlg = MakeDlg();
    const QString text = QString::fromUtf8("正在檢查版本更新");
    dlg->SetItemText(IDC_STATUS, text);
    // A glyph missing from the font could still paint a white placeholder box, so the characters
    // are checked apart from the pixel count.
    for (QChar c : text) EXPECT_TRUE(QFontMetrics(dlg->Label(IDC_STATUS)->font()).inFont(c));
    QImage shot = dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage skin = SourceBitmap(130);
    // The same 180 by 20 strip is counted in the window and in the bare skin. The skin must give
    // 0, so the white pixels counted in the window come from the text.
    int white = 0, skinWhite = 0;
    for (int y = 625; y < 645; ++y)
        for (int x = 33; x < 213; ++x) {
            if (qRed(shot.pixel(x, y)) > 230 && qBlue(shot.pixel(x, y)) > 230) ++white;
            if (qRed(skin.pixel(x, y)) > 230 && qBlue(skin.pixel(x, y)) > 230) ++skinWhite;
        }
    EXPECT_EQ(0, skinWhite);
    EXPECT_GT(white, 60);
}

// Every text of the procedures shows whole, up to the next control; a file name too
// long for the status line loses its middle, never its end.
TEST_F(LauncherDlgTest, TextsShowWholeOrLoseTheirMiddle) {
    auto dlg = MakeDlg();
    const QString progress = QString::fromUtf8("100.00%(1023.9MB/1023.9MB)");
    const QString status = QString::fromUtf8("正在解壓縮遊戲包體中.......");
    dlg->SetItemText(IDC_PROGRESS_PERCENT, progress);
    dlg->SetItemText(IDC_STATUS, status);
    for (int id : {IDC_PROGRESS_PERCENT, IDC_STATUS}) {
        ElidedLabel* label = dlg->Label(id);
        // An unshortened label shows its full text and has no tooltip; the tooltip is filled when
        // text has been cut, as the long line below shows.
        EXPECT_EQ(label->FullText(), label->text()) << id;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << id;
        EXPECT_TRUE(label->toolTip().isEmpty()) << id;
    }

    // Forty x's in the middle make the line too wide for the label while leaving a recognisable
    // beginning and end to check.
    const QString line = QString::fromUtf8("修復檔案:  ") +
                         QStringLiteral("StreamingAssets_very_long_folder_name_of_the_client_%1_bundle_end.pak")
                             .arg(QString(40, QLatin1Char('x')));
    dlg->SetItemText(IDC_STATUS, line);
    ElidedLabel* label = dlg->Label(IDC_STATUS);
    const QString shown = label->text();
    // GetItemText gives back the line as it was set, not the shortened text on screen, so callers
    // never see the ellipsis.
    EXPECT_EQ(line, dlg->GetItemText(IDC_STATUS));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width());
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("修復檔案:  Stream"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("_bundle_end.pak"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(line, label->toolTip());
}

TEST_F(LauncherDlgTest, CommandsArriveWithTheLow16BitsOfTheirControlNumbers) {
    auto dlg = MakeDlg();
    std::vector<int> toFlow;
    dlg->SetHooks(CommandHooks([&](int command) { toFlow.push_back(command); }));
    // The button starts out disabled, and Qt gives a disabled widget no clicks.
    dlg->Button(IDC_BTN_START)->setEnabled(true);
    Click(*dlg, IDC_BTN_START);
    Click(*dlg, IDC_BTN_REPAIR);
    // Keeping the low 16 bits is taking the number modulo 65536: 1024 stays as it is, and a
    // control number of 65536 + 41252 = 106788 would arrive as 41252.
    EXPECT_EQ((std::vector<int>{1024, 41252}), toFlow);

    Click(*dlg, IDC_BTN_MINIMIZE);
    EXPECT_TRUE(dlg->windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(dlg->IsEnded());
}

TEST_F(LauncherDlgTest, LinksOpenOnlyWebAddressesFromTheConfiguration) {
    {
        // The inner block closes the file, and so writes it out, before the window is made. The
        // test then holds whether the window reads it at creation or at the click.
        QFile ini("launcher.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The first entry has spaces around its equals sign and a query with "=" and "&", which
        // must reach the opener whole. The other two use schemes that must not be opened.
        ini.write("[link]\r\ncommunity = https://community.example.org/page?a=1&b=2\r\n"
                  "forum=javascript:alert(1)\r\nvideo=file:///etc/passwd\r\n");
    }
    auto dlg = MakeDlg();
    Click(*dlg, IDC_BTN_COMMUNITY);
    Click(*dlg, IDC_BTN_FORUM);
    Click(*dlg, IDC_BTN_VIDEO);
    EXPECT_EQ((std::vector<std::string>{"https://community.example.org/page?a=1&b=2"}), m_opened);

    QFile::remove("launcher.ini");
    auto defaults = MakeDlg();
    // Both windows record into the same list, so the link opened by the first one has to go before
    // the defaults are counted.
    m_opened.clear();
    Click(*defaults, IDC_BTN_COMMUNITY);
    Click(*defaults, IDC_BTN_FORUM);
    Click(*defaults, IDC_BTN_VIDEO);
    ASSERT_EQ(3u, m_opened.size());
    for (const std::string& url : m_opened) EXPECT_EQ(0u, url.rfind("https://", 0)) << url;
}

// The window's web view is never given a window or a page: nothing of the web engine
// runs, even with the window shown.
TEST_F(LauncherDlgTest, WebViewIsHeldWithoutWindowOrPage) {
    auto dlg = MakeDlg();
    QApplication::processEvents();
    const CWebviewHtml& view = dlg->WebView();
    EXPECT_EQ(nullptr, view.Browser());
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(view.testAttribute(Qt::WA_WState_Created)); // no native window
    EXPECT_EQ(nullptr, view.windowHandle());
}

TEST_F(LauncherDlgTest, EscapeLeavesTheWindowOpen) {
    auto dlg = MakeDlg();
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    // The second key press starts at a focused child, because a key that a button leaves alone
    // travels up to its window.
    dlg->Button(IDC_BTN_CLOSE)->setFocus();
    QTest::keyClick(dlg->Button(IDC_BTN_CLOSE), Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->IsEnded());
}

TEST_F(LauncherDlgTest, DraggingAnywhereMovesTheWindow) {
    auto dlg = MakeDlg();
    // On the status label too: labels let the press through to the window.
    dlg->SetItemText(IDC_STATUS, QStringLiteral("x"));
    // (50, 630) lies inside the status label. Moving to (90, 660) is a way of 40 right and 30
    // down, and the window starts at (0, 0), so it must end at (40, 30).
    QTest::mousePress(dlg.get(), Qt::LeftButton, {}, QPoint(50, 630));
    QTest::mouseMove(dlg.get(), QPoint(90, 660));
    QTest::mouseRelease(dlg.get(), Qt::LeftButton, {}, QPoint(90, 660));
    EXPECT_EQ(QPoint(40, 30), dlg->pos());
}

// The close button's two prompts, answered through the real skinned box.
TEST_F(LauncherDlgTest, CloseWhileAProcedureMayRunOffersTheTray) {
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
        dlg->Data().m_nCurProcedure = CUR_PROCEDURE_GAME_PATCH;
        // No mode is negative here, so -1 after the click would mean that no box came up.
        int mode = -1;
        QString text, title;
        // This has to be registered before the click: the click does not return until the box is
        // answered, and the answer is given from inside the box's own loop.
        WhenBoxAppears([&](KTMsgBox* box) {
            mode = box->Mode();
            text = box->MessageLabel()->text();
            title = box->TitleLabel()->text();
            ClickBoxButton(box, c.answerButton);
        });
        Click(*dlg, IDC_BTN_CLOSE);
        EXPECT_EQ(2, mode);
        EXPECT_EQ(QString::fromUtf8("\n直接退出會中斷遊戲資源下載"), text);
        EXPECT_EQ(QString::fromUtf8("提示"), title);
        EXPECT_EQ(c.ended, dlg->IsEnded());
        // Quit ends the window. Otherwise the outcome depends on whether the desktop has a tray,
        // so both outcomes are accepted, but in either one the user must have a way back.
        if (c.ended) {
            EXPECT_FALSE(dlg->isVisible());
            EXPECT_EQ(IDCANCEL, dlg->Result());
        } else if (dlg->TrayIcon()->isVisible()) {
            EXPECT_FALSE(dlg->isVisible());
            // A left click on the tray icon brings the window back.
            emit dlg->TrayIcon()->activated(QSystemTrayIcon::Trigger);
            EXPECT_TRUE(dlg->isVisible());
        } else {
            // No tray to come back from: the window is minimised, not hidden.
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_TRUE(dlg->isMinimized());
        }
    }
}

TEST_F(LauncherDlgTest, CloseWhenReadyAsksToConfirm) {
    const struct {
        int answerButton;
        bool ended;
    } cases[] = {{IDC_MSGBOX_CANCEL, false}, {IDC_MSGBOX_OK, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answerButton);
        auto dlg = MakeDlg();
        dlg->Data().m_nCurProcedure = CUR_PROCEDURE_READY;
        int mode = -1;
        QString text;
        WhenBoxAppears([&](KTMsgBox* box) {
            mode = box->Mode();
            text = box->MessageLabel()->text();
            ClickBoxButton(box, c.answerButton);
        });
        Click(*dlg, IDC_BTN_CLOSE);
        // The ready state asks with mode 0, OK and Cancel, where a running procedure asks with
        // mode 2, quit or tray.
        EXPECT_EQ(0, mode);
        EXPECT_EQ(QString::fromUtf8("\n是否確認退出?"), text);
        EXPECT_EQ(c.ended, dlg->IsEnded());
        EXPECT_EQ(!c.ended, dlg->isVisible());
    }
}

TEST_F(LauncherDlgTest, TrayMenuQuitEndsAtOnceWithoutAPrompt) {
    auto dlg = MakeDlg();
    int asked = 0;
    // This replaces the skinned box with a counter that answers at once, so an unexpected prompt
    // shows up as a count instead of blocking the test.
    SetMessageBoxHandler([&](const std::wstring&, const std::wstring&, WindowHandle, int) { return ++asked, 1; });
    dlg->Data().m_nCurProcedure = CUR_PROCEDURE_INSTALL;
    ASSERT_NE(nullptr, dlg->TrayMenu());
    EXPECT_EQ(QString::fromUtf8("游戏托盘"), dlg->TrayMenu()->title());
    ASSERT_EQ(1, dlg->TrayMenu()->actions().size());
    QAction* quit = dlg->TrayMenu()->actions().front();
    EXPECT_EQ(QString::fromUtf8("退出"), quit->text());
    EXPECT_EQ(QStringLiteral("Launhcer"), dlg->TrayIcon()->toolTip());
    EXPECT_EQ(dlg->TrayMenu(), dlg->TrayIcon()->contextMenu());
    quit->trigger();
    EXPECT_TRUE(dlg->IsEnded());
    EXPECT_EQ(IDCANCEL, dlg->Result());
    EXPECT_EQ(0, asked);
    EXPECT_FALSE(dlg->TrayIcon()->isVisible());
}

TEST_F(LauncherDlgTest, DoModalRunsUntilTheWindowEnds) {
    auto dlg = MakeDlg();
    // The window's first display is set up first; the flow begins once the window has
    // been asked onto the screen.
    std::vector<std::string> steps;
    LauncherDlgHooks hooks;
    hooks.onInitDialog = [&] { steps.push_back("init"); };
    hooks.onShown = [&] { steps.push_back(dlg->isVisible() ? "flow shown" : "flow hidden"); };
    dlg->SetHooks(std::move(hooks));
    // The timer can fire only once DoModal runs events. The window is hidden after 50 ms and the
    // quit command follows 20 ms later, so the run has to survive the time in between.
    QTimer::singleShot(50, dlg.get(), [&] {
        // Hiding to the tray does not end the run.
        dlg->hide();
        QTimer::singleShot(20, dlg.get(), [&] { dlg->OnCommand(ID_CMD_TRAY_QUIT); });
    });
    EXPECT_EQ(IDCANCEL, dlg->DoModal());
    EXPECT_EQ((std::vector<std::string>{"init", "flow shown"}), steps);
}

// The counts and progress reports the window shows are the flow's: resetting the
// display empties the texts and the counts but keeps the reports, and the window's
// procedure (asked by the close prompt) follows the flow, which starts the reports
// afresh with every procedure.
TEST_F(LauncherDlgTest, ResetDisplayAndCurrentProcedure) {
    auto dlg = MakeDlg();
    ProcedureManager manager;
    DialogFlow wired(*dlg, manager, [](const std::wstring&, const std::wstring&) {});
    LauncherFlow& flow = wired.Flow();
    // The text goes into both message parameters, so the handler finds it whichever of the two it
    // reads.
    auto send = [&](UINT msg, const char* text) {
        SendWindowMessage(dlg->GetSafeHwnd(), msg, reinterpret_cast<WPARAM>(text), reinterpret_cast<LPARAM>(text));
    };
    send(NM_GAME_PATCH_STEP, nullptr);
    send(NM_GAME_PATCH_TOTAL, "5");
    send(NM_GAME_PATCH_DONE_BYTES, "5");
    send(NM_VERSION_NEW, "2");
    ASSERT_EQ(L"2", flow.NewVersion());
    // Five bytes done of a total of five make 100 percent, which is the last report kept for the
    // patch.
    ASSERT_EQ(100, flow.LastReport(LauncherFlow::kReportGamePatch));
    for (int id : {1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1020, 1021})
        dlg->SetItemText(id, QStringLiteral("t"));
    dlg->ResetDisplay();
    for (int id : {1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1020, 1021})
        EXPECT_TRUE(dlg->GetItemText(id).isEmpty()) << id;
    flow.ResetDisplay();
    EXPECT_TRUE(flow.NewVersion().empty());
    // The patch total went with the reset: one byte done is no percentage of it.
    send(NM_GAME_PATCH_DONE_BYTES, "1");
    // Had the total of 5 survived the reset, one byte would give 20 percent; with no total the
    // display must fall back to 0.00%. The kept report stays at 100 even so.
    EXPECT_EQ(QStringLiteral("0.00%"), dlg->GetItemText(IDC_PROGRESS_PERCENT));
    EXPECT_EQ(100, flow.LastReport(LauncherFlow::kReportGamePatch));
    EXPECT_EQ(CUR_PROCEDURE_GAME_PATCH, dlg->Data().m_nCurProcedure);
    flow.SetCurProcedure(LauncherFlow::PROC_REPAIR);
    send(NM_REPAIR_FILE_COUNT, nullptr); // any notification brings the window up to date
    // SetCurProcedure changes the flow; the window's own copy is checked after the next
    // notification. The loop below covers every slot, the patch's 100 included, as the new
    // procedure clears them.
    EXPECT_EQ(4, dlg->Data().m_nCurProcedure);
    for (int slot = 0; slot < LauncherFlow::kReportSlotCount; ++slot) EXPECT_EQ(0, flow.LastReport(slot)) << slot;
}

// Procedures send to the window's handle from their threads; the flow's handler
// answers on the GUI thread; once the window is gone, sends return 0 at once.
TEST_F(LauncherDlgTest, SendsFromWorkersReachTheMessageHook) {
    auto dlg = MakeDlg();
    std::thread::id handledOn;
    dlg->SetHooks(MessageHooks([&](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        handledOn = std::this_thread::get_id();
        return msg == 18743 ? static_cast<LRESULT>(w + l) : 0;
    }));
    // -1 marks "no answer yet"; the hook answers 40 + 2 = 42, and a send to a window that is gone
    // answers 0.
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] { result = SendWindowMessage(dlg->GetSafeHwnd(), 18743, 40, 2); });
    // The worker's send is answered by this thread, so events have to run until the result is
    // there. Joining first would leave both threads waiting for each other.
    EXPECT_TRUE(WaitFor([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(42, result.load());
    EXPECT_EQ(std::this_thread::get_id(), handledOn);

    // The handle is copied out while the window lives, as the late send needs its value after the
    // window is destroyed.
    WindowHandle hwnd = dlg->GetSafeHwnd();
    dlg.reset();
    result = -1;
    std::thread late([&] { result = SendWindowMessage(hwnd, 18743, 40, 2); });
    // No events run here, so this join returns only because the send does not wait for the GUI
    // thread.
    late.join();
    EXPECT_EQ(0, result.load());
}

} // namespace

namespace {

// Unattended runs end on time even when a box is waiting for an answer.
TEST_F(LauncherDlgTest, EndDialogAfterAnswersAnOpenBoxWithCancel) {
    auto dlg = MakeDlg();
    std::atomic<int> answer{-1};
    std::thread worker;
    // The worker starts from the init hook, so its box is asked for while DoModal is running and
    // can show it. The worker is a thread of its own because ShowMessageBox blocks its caller.
    dlg->SetHooks(
        InitHooks([&] { worker = std::thread([&] { answer = ShowMessageBox(L"?", L"t", dlg->GetSafeHwnd()); }); }));
    dlg->EndDialogAfter(300);
    EXPECT_EQ(IDCANCEL, dlg->DoModal());
    // The worker had its answer from the box (no events are run here any more).
    for (int i = 0; i < 200 && answer.load() == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The answer is taken before the loop is closed, so that whatever Close() gives a worker still
    // waiting cannot pass for the box's answer.
    int got = answer.load();
    m_loop->Close(); // a worker still waiting would otherwise never return
    worker.join();
    EXPECT_EQ(MSGBOX_CANCEL, got);
}

} // namespace
