// The skinned message box: its forms, results, look and modality, also when a worker
// thread asks through ShowMessageBox.
#include <QFontInfo>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "AppTestSupport.h"
#include "app/CKTLauncherDlg.h"
#include "app/KTMsgBox.h"
#include "app/QtMessageLoop.h"
#include "controls/CxSkinButton.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"

namespace {

const int kAllButtons[] = {IDC_MSGBOX_OK, IDC_MSGBOX_CANCEL, IDC_MSGBOX_THIRD, IDC_MSGBOX_MIN_TO_TRAY, IDC_MSGBOX_QUIT};

std::set<int> VisibleButtons(const KTMsgBox& box) {
    std::set<int> visible;
    for (int id : kAllButtons)
        if (box.Button(id)->isVisibleTo(&box)) visible.insert(id);
    return visible;
}

// Runs the box and, from inside its modal loop, does action; returns the box's result.
int RunAndThen(KTMsgBox& box, const std::function<void()>& action) {
    QTimer::singleShot(0, &box, action);
    // A box that nobody answers still ends, so a failing test cannot hang.
    QTimer::singleShot(10000, &box, [&box] { box.done(-1); });
    return box.DoModal();
}

struct FormCase {
    int form;
    std::set<int> buttons;
    std::vector<std::pair<int, int>> results; // button -> result
};

const FormCase kForms[] = {
    {0, {IDC_MSGBOX_OK, IDC_MSGBOX_CANCEL}, {{IDC_MSGBOX_OK, 1}, {IDC_MSGBOX_CANCEL, 2}}},
    {1,
     {IDC_MSGBOX_OK, IDC_MSGBOX_CANCEL, IDC_MSGBOX_THIRD},
     {{IDC_MSGBOX_OK, 1}, {IDC_MSGBOX_CANCEL, 2}, {IDC_MSGBOX_THIRD, 2}}},
    {2, {IDC_MSGBOX_QUIT, IDC_MSGBOX_MIN_TO_TRAY}, {{IDC_MSGBOX_QUIT, 4}, {IDC_MSGBOX_MIN_TO_TRAY, 3}}},
    {3, {IDC_MSGBOX_OK, IDC_MSGBOX_CANCEL}, {{IDC_MSGBOX_OK, 1}, {IDC_MSGBOX_CANCEL, 2}}},
    {9, {IDC_MSGBOX_OK}, {{IDC_MSGBOX_OK, 1}}},
};

TEST(KTMsgBox, EachFormShowsExactlyItsButtonsAndReturnsTheirResults) {
    for (const FormCase& f : kForms) {
        for (const auto& [button, result] : f.results) {
            SCOPED_TRACE(testing::Message() << "form " << f.form << " button " << button);
            KTMsgBox box(L"\r\n訊息", L"提示", nullptr, f.form);
            std::set<int> shown;
            int got = RunAndThen(box, [&] {
                shown = VisibleButtons(box);
                // Escape first: it must leave the box open.
                QTest::keyClick(&box, Qt::Key_Escape);
                QTest::keyClick(box.Button(button), Qt::Key_Escape);
                if (!box.isVisible()) return;
                QTest::mouseClick(box.Button(button), Qt::LeftButton, {}, InsideButton(box.Button(button)));
            });
            EXPECT_EQ(f.buttons, shown);
            EXPECT_EQ(result, got);
        }
    }
}

// Dragging the box anywhere but on a button moves it with the pointer; a right-button
// drag does not.
TEST(KTMsgBox, DraggingWithTheLeftButtonMovesTheBox) {
    KTMsgBox box(L"text", L"title", nullptr, 2);
    box.move(100, 100);
    const QPoint start = box.pos();
    QTest::mousePress(&box, Qt::RightButton, {}, QPoint(20, 150));
    QTest::mouseMove(&box, QPoint(60, 180));
    QTest::mouseRelease(&box, Qt::RightButton, {}, QPoint(60, 180));
    EXPECT_EQ(start, box.pos());
    QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(20, 150));
    QTest::mouseMove(&box, QPoint(60, 180));
    QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(60, 180));
    EXPECT_EQ(start + QPoint(40, 30), box.pos());
}

TEST(KTMsgBox, LayoutSkinAndTexts) {
    KTMsgBox box(L"\r\n直接退出會中斷遊戲資源下載", L"提示", nullptr, 2);
    EXPECT_EQ(QSize(699, 294), box.size());
    EXPECT_EQ(0, RegionMismatches(box.Outline(), SourceBitmap(132)));
    EXPECT_FALSE(box.Outline().contains(QPoint(0, 0))); // the rounded corner is a hole
    EXPECT_EQ(QRect(94, 220, 218, 41), box.Button(IDC_MSGBOX_QUIT)->geometry());
    EXPECT_EQ(QRect(384, 220, 247, 41), box.Button(IDC_MSGBOX_MIN_TO_TRAY)->geometry());
    EXPECT_EQ(QRect(94, 220, 218, 41), box.Button(IDC_MSGBOX_OK)->geometry());
    EXPECT_EQ(QRect(384, 220, 218, 41), box.Button(IDC_MSGBOX_CANCEL)->geometry());
    EXPECT_EQ(QRect(143, 8, 400, 68), box.TitleLabel()->geometry());
    EXPECT_EQ(QRect(44, 93, 607, 110), box.MessageLabel()->geometry());
    // The leading line break puts the message one line lower, centred.
    EXPECT_EQ(QString::fromUtf8("\n直接退出會中斷遊戲資源下載"), box.MessageLabel()->text());
    EXPECT_EQ(QString::fromUtf8("提示"), box.TitleLabel()->text());
    EXPECT_TRUE(box.MessageLabel()->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(QColor(214, 211, 204), box.MessageLabel()->palette().color(QPalette::WindowText));
    EXPECT_EQ(QColor(Qt::white), box.TitleLabel()->palette().color(QPalette::WindowText));
    EXPECT_TRUE(box.TitleLabel()->font().bold());
    EXPECT_EQ(QStringLiteral("WenQuanYi Micro Hei"), QFontInfo(box.MessageLabel()->font()).family());

    // The skin is painted at (0, 0); the title's glyphs are drawn in white over it.
    QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage skin = SourceBitmap(132);
    EXPECT_EQ(skin.pixel(20, 150), shot.pixel(20, 150));
    int whiteish = 0;
    for (int y = 8; y < 76; ++y)
        for (int x = 143; x < 543; ++x)
            if (qRed(shot.pixel(x, y)) > 240 && qGreen(shot.pixel(x, y)) > 240) ++whiteish;
    EXPECT_GT(whiteish, 100);
}

TEST(KTMsgBox, EmptyTitleAndMessageLeaveTheLabelsEmpty) {
    KTMsgBox box(L"", L"", nullptr, 0);
    EXPECT_TRUE(box.TitleLabel()->text().isEmpty());
    EXPECT_TRUE(box.MessageLabel()->text().isEmpty());
}

TEST(KTMsgBox, ClosedByTheWindowSystemAnswersCancel) {
    KTMsgBox box(L"x", L"y", nullptr, 2);
    EXPECT_EQ(2, RunAndThen(box, [&] { box.close(); }));
}

// A worker asks through ShowMessageBoxEx with the main window as parent: the box runs
// on the GUI thread, centred over the window, which takes no input meanwhile; the
// worker gets the answer.
TEST(KTMsgBox, WorkerThreadAsksAndBlocksUntilTheAnswer) {
    auto loop = std::make_shared<QtMessageLoop>();
    InstallSkinnedMessageBox(loop);
    CKTLauncherDlg dlg(*loop);
    dlg.show();
    int commands = 0;
    dlg.SetHooks(CommandHooks([&](int) { ++commands; }));
    dlg.Button(IDC_BTN_START)->setEnabled(true);

    std::atomic<int> answer{-1};
    bool seen = false;
    WhenBoxAppears([&](KTMsgBox* box) {
        seen = true;
        EXPECT_EQ(3, box->Mode());
        EXPECT_EQ(&dlg, box->parentWidget());
        QPoint centre = dlg.geometry().center(), boxCentre = box->geometry().center();
        EXPECT_LE((centre - boxCentre).manhattanLength(), 2);
        // The main window is blocked: a real click on its start button does nothing.
        QPoint at = dlg.Button(IDC_BTN_START)->geometry().center();
        QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, at);
        QTest::qWait(50);
        EXPECT_EQ(0, commands);
        EXPECT_EQ(-1, answer.load());
        ClickBoxButton(box, IDC_MSGBOX_CANCEL);
    });
    std::thread worker([&] { answer = ShowMessageBoxEx(L"\r\n磁碟空間不足", L"提示", dlg.GetSafeHwnd(), 3); });
    ASSERT_TRUE(WaitFor([&] { return answer.load() != -1; }, 15000));
    worker.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(2, answer.load());

    // Once the window's run is over, a worker's question is answered with cancel at once.
    loop->Close();
    std::thread late([&] { answer = ShowMessageBox(L"x", L"y", nullptr); });
    late.join();
    EXPECT_EQ(2, answer.load());
    SetMessageBoxHandler({});
}

// Sends from a worker are served while a box runs its own modal loop.
TEST(KTMsgBox, SendsAreServedWhileABoxIsOpen) {
    auto loop = std::make_shared<QtMessageLoop>();
    CKTLauncherDlg dlg(*loop);
    std::atomic<int> handled{0};
    dlg.SetHooks(MessageHooks([&](UINT msg, WPARAM w, LPARAM) -> LRESULT {
        if (msg == 18692) ++handled;
        return static_cast<LRESULT>(w) * 2;
    }));
    dlg.show();
    KTMsgBox box(L"x", L"y", &dlg, 0);
    std::atomic<LRESULT> result{0};
    std::thread worker;
    int got = RunAndThen(box, [&] {
        worker = std::thread([&] { result = SendWindowMessage(dlg.GetSafeHwnd(), 18692, 21, 0); });
        WaitFor([&] { return handled.load() == 1; });
        QTest::mouseClick(box.Button(IDC_MSGBOX_OK), Qt::LeftButton, {}, InsideButton(box.Button(IDC_MSGBOX_OK)));
    });
    worker.join();
    EXPECT_EQ(1, got);
    EXPECT_EQ(1, handled.load());
    EXPECT_EQ(42, result.load());
}

} // namespace
