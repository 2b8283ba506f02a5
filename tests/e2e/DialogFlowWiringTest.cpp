// The flow plugged into the real main window (offscreen): notifications sent to the
// window's handle, from its own thread or a worker, reach the flow and come back as
// the window's texts, button and timer; the close prompt follows the flow's procedure.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "app/CKTLauncherDlg.h"
#include "app/DialogFlowView.h"
#include "app/QtMessageLoop.h"
#include "app/flow/FlowNotifications.h"
#include "app/flow/LauncherFlow.h"
#include "controls/CxSkinButton.h"
#include "platform/Window.h"
#include "procedure/ProcedureManager.h"

namespace {

void EnsureApplication() {
    static QApplication* app = []() -> QApplication* {
        // Another test of this program may have made it already.
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_e2e";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    (void)app;
}

// Runs GUI events until pred() holds or timeoutMs passed; the final value of pred().
template <typename Pred>
bool PumpUntil(Pred pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

class DialogFlowWiring : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        m_loop = std::make_unique<QtMessageLoop>();
        m_dlg = std::make_unique<CKTLauncherDlg>(*m_loop);
        m_flow = std::make_unique<DialogFlow>(
            *m_dlg, m_manager, [this](const std::wstring& name, const std::wstring&) { m_events.push_back(name); });
    }
    void TearDown() override {
        m_flow.reset();
        m_dlg.reset();
        m_loop.reset();
    }

    QString Text(int id) const { return m_dlg->GetItemText(id); }
    LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendWindowMessage(m_dlg->GetSafeHwnd(), msg, wParam, lParam);
    }

    ProcedureManager m_manager;
    std::unique_ptr<QtMessageLoop> m_loop;
    std::unique_ptr<CKTLauncherDlg> m_dlg;
    std::unique_ptr<DialogFlow> m_flow;
    std::vector<std::wstring> m_events;
};

TEST_F(DialogFlowWiring, NotificationsChangeTheWindowAndItsCloseQuestion) {
    static const char kEmpty[] = "";
    EXPECT_EQ(Send(NM_VERSION_LOCAL, reinterpret_cast<WPARAM>(kEmpty)), 0);
    EXPECT_EQ(Text(IDC_CUR_VERSION), QString::fromUtf8("未知"));
    EXPECT_EQ(Text(IDC_CUR_VERSION_CAPTION), QString::fromUtf8("當前版本:"));

    // From a worker, as the procedures send: handled on the GUI thread while the
    // worker waits, the payload copied before the send returns.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        std::string total = "1048576.000000";
        Send(NM_INSTALL_TOTAL, 0, reinterpret_cast<LPARAM>(total.c_str()));
        total.assign(total.size(), 'x');
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_EQ(Text(IDC_STATUS), QString::fromUtf8("正在下載遊戲包體中......."));
    EXPECT_TRUE(Text(IDC_PROGRESS_PERCENT).startsWith(QStringLiteral("0.00%(0B/")));

    // The patch found nothing to do: the game is ready, the start button usable, and
    // the close button's question is the one for a ready launcher.
    EXPECT_FALSE(m_dlg->Button(IDC_BTN_START)->isEnabled());
    EXPECT_NE(m_dlg->Data().m_nCurProcedure, CUR_PROCEDURE_READY);
    Send(NM_GAME_PATCH_NONEED);
    EXPECT_EQ(Text(IDC_STATUS), QString::fromUtf8("遊戲更新完成...啟動遊戲中"));
    EXPECT_TRUE(m_dlg->Button(IDC_BTN_START)->isEnabled());
    EXPECT_EQ(m_dlg->Data().m_nCurProcedure, CUR_PROCEDURE_READY);
    EXPECT_EQ(m_flow->Flow().CurProcedure(), LauncherFlow::PROC_READY);
    ASSERT_FALSE(m_events.empty());
    EXPECT_EQ(m_events.back(), L"LE_GamePatchNoNeed");
}

TEST_F(DialogFlowWiring, TheInstallTimerTicksIntoTheRemainingTime) {
    // 1 000 000 bytes to fetch at 1000 bytes a second: 1000 s, "00:16:40".
    static const char kTotal[] = "1000000";
    static const char kSpeed[] = "1000";
    Send(NM_INSTALL_TOTAL, 0, reinterpret_cast<LPARAM>(kTotal));
    Send(NM_DOWNLOAD_SPEED, 1000, reinterpret_cast<LPARAM>(kSpeed));
    Send(NM_DOWNLOAD_PROGRESS, 0, 1000000);
    EXPECT_TRUE(Text(IDC_COUNT).isEmpty());
    Send(NM_INSTALL_TIMER);
    Send(NM_INSTALL_TIMER); // started once only
    EXPECT_TRUE(PumpUntil([&] { return !Text(IDC_COUNT).isEmpty(); }, 3000));
    EXPECT_EQ(Text(IDC_COUNT_CAPTION), QString::fromUtf8("預計時間"));
    EXPECT_EQ(Text(IDC_COUNT), QStringLiteral("00:16:40"));

    // A failed package download stops it: the texts stay as they are.
    Send(NM_INSTALL_FAILED_DOWN_PAGE);
    m_dlg->SetItemText(IDC_COUNT, QString());
    PumpUntil([] { return false; }, 1500);
    EXPECT_TRUE(Text(IDC_COUNT).isEmpty());
}

TEST_F(DialogFlowWiring, AFlowThatIsGoneReceivesNothing) {
    m_flow.reset();
    Send(NM_GAME_PATCH_NONEED);
    EXPECT_FALSE(m_dlg->Button(IDC_BTN_START)->isEnabled());
    EXPECT_TRUE(Text(IDC_STATUS).isEmpty());
    EXPECT_TRUE(m_events.empty());
}

} // namespace
