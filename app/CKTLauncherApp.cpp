#include "app/CKTLauncherApp.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFont>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <thread>

#include "app/AnalyticsEnvironment.h"
#include "app/CKTLauncherDlg.h"
#include "app/DialogFlowView.h"
#include "app/KTMsgBox.h"
#include "app/QtMessageLoop.h"
#include "app/RaiseListener.h"
#include "controls/SkinFont.h"
#include "platform/MessageBox.h"
#include "procedure/ProcedureManager.h"
#include "signature/UpdateSignature.h"
#include "telemetry/AnalyticsReporter.h"
#include "util/Log.h"
#include "util/PreviousLauncher.h"

namespace {

// At the end, events still being uploaded get this long; they never hold the exit.
const int kAnalyticsExitWaitMs = 2000;

#ifdef VQ_TEST_SEAMS
// Set by tests that start the real launcher: the window closes by itself this many
// milliseconds after it was shown. Read only by builds with tests.
const char* const kExitAfterVariable = "VQ_LAUNCHER_EXIT_AFTER_MS";
#endif

// On X11 the GUI's accessibility bridge connects to the session bus when the first
// child widget is shown, which is before the window is mapped, and waits for it; with
// no bus running that means trying to start one. The connection is begun on a second
// thread as soon as the GUI exists, while the window is built; the bridge then finds
// it made or in the making. It is the connection the bridge would make anyway, so
// other platforms (which have no such bridge) are left alone.
class SessionBusAhead {
public:
    SessionBusAhead() {
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            m_thread = std::thread([] { QDBusConnection::sessionBus(); });
    }
    ~SessionBusAhead() {
        if (m_thread.joinable()) m_thread.join();
    }
    SessionBusAhead(const SessionBusAhead&) = delete;
    SessionBusAhead& operator=(const SessionBusAhead&) = delete;

private:
    std::thread m_thread;
};

} // namespace

CKTLauncherApp::CKTLauncherApp(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}

void CKTLauncherApp::RunWindow() {
    // A launcher built without an update key says so at every start, in the log of
    // the process that downloads (the first process's log is the rotated one): nothing
    // it downloads is checked for a signature.
    if (GetUpdatePublicKey().empty()) LogUnsignedUpdatesOnce();
    RunMainDialog();
}

void CKTLauncherApp::RunMainDialog() {
    // The window needs the GUI only from here: the installed launcher runs without a display.
    std::unique_ptr<QApplication> qtApp;
    if (QApplication::instance() == nullptr) {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
            std::getenv("WAYLAND_DISPLAY") == nullptr) {
            // Qt would abort the process; end it with a reason instead.
            VQ_LOG("no display: the window cannot be shown");
            return;
        }
        qtApp = std::make_unique<QApplication>(m_argc, m_argv);
    }
    const SessionBusAhead sessionBus;
    // The window hides to the tray and boxes come and go; only the window's end ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallSkinFontSubstitution();

    ApplyAnalyticsBaseUrlFromEnvironment();

    auto loop = std::make_shared<QtMessageLoop>();
    InstallSkinnedMessageBox(loop);
    {
        // The procedures, the download engine and the command window for the whole
        // run; destroyed after the window, on this thread, as its command window needs.
        ProcedureManager manager;
        CKTLauncherDlg dlg(*loop);
        // The window's conductor, attached through the window's hooks.
        DialogFlow flow(dlg, manager);
        m_pMainWnd = &dlg;
        RaiseListener raise([&dlg] { dlg.BringToFront(); });
#ifdef VQ_TEST_SEAMS
        if (const char* exitAfter = std::getenv(kExitAfterVariable)) {
            int ms = std::atoi(exitAfter);
            dlg.EndDialogAfter(ms);
        }
#endif
        // Once the window is up (its loop runs after it was shown): a new launcher on
        // trial after a self-update has shown its window, and stays.
        QTimer::singleShot(0, &dlg, [] { ConfirmLauncherWindow(); });
        dlg.DoModal();
        m_pMainWnd = nullptr;
    }
    // The last events (the game's start) may still be on their way.
    WaitForAnalyticsEvents(kAnalyticsExitWaitMs);
    // Workers that still ask get the cancel answer at once from here on.
    loop->Close();
}
