#include "app/win32/CKTLauncherApp.h"

#include <cstdlib>
#include <memory>

#include "app/AnalyticsEnvironment.h"
#include "app/start/LauncherStart.h"
#include "app/start/RaiseWatch.h"
#include "app/win32/CKTLauncherDlg.h"
#include "app/win32/DialogFlowView.h"
#include "app/win32/SkinnedMessageBoxHost.h"
#include "app/win32/Win32MessageLoop.h"
#include "controls/win32/SkinDpi.h"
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

void RunMainDialog() {
    // Before the first window: each monitor's own scale, else the system's.
    if (!MakeProcessPerMonitorDpiAware()) VQ_LOG("no per-monitor scale: the window is drawn at the system's");
    ApplyAnalyticsBaseUrlFromEnvironment();

    auto loop = std::make_shared<Win32MessageLoop>();
    InstallSkinnedMessageBox(loop);
    {
        // The procedures, the download engine and the command window for the whole
        // run; destroyed after the window, on this thread, as its command window needs.
        ProcedureManager manager;
        CKTLauncherDlg dlg(*loop);
        // The window's conductor, attached through the window's hooks.
        DialogFlow flow(dlg, manager);
        // Another start of this installation asks the window to the front: the
        // watch's thread only posts, so that it never waits for the window.
        RaiseWatch raise([&dlg] {
            WriteLog("%s", "another start of the launcher: the window is brought to the front");
            dlg.Post([&dlg] { dlg.BringToFront(); });
        });
#ifdef VQ_TEST_SEAMS
        if (const char* exitAfter = std::getenv(kExitAfterVariable)) dlg.EndDialogAfter(std::atoi(exitAfter));
#endif
        // Run by the window's loop, so after the window was shown: a new launcher on
        // trial after a self-update has shown its window, and stays.
        dlg.Post([] { ConfirmLauncherWindow(); });
        dlg.DoModal();
    }
    // The last events (the game's start) may still be on their way.
    WaitForAnalyticsEvents(kAnalyticsExitWaitMs);
    // Workers that still ask get the cancel answer at once from here on.
    loop->Close();
}

} // namespace

int RunLauncherWindow(int, char**) {
    // A launcher built without an update key says so at every start, in the log of
    // the process that downloads: nothing it downloads is checked for a signature.
    if (GetUpdatePublicKey().empty()) LogUnsignedUpdatesOnce();
    RunMainDialog();
    return WindowEndCode();
}
