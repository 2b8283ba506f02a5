#include "app/DialogFlowView.h"

#include <QLabel>
#include <QString>
#include <QTimer>

#include "controls/ElidedLabel.h"

#include "app/CKTLauncherApp.h"
#include "app/CKTLauncherDlg.h"
#include "app/flow/IProcedureLauncher.h"
#include "app/flow/LauncherFlow.h"
#include "controls/CProgressCtrlST.h"
#include "controls/CxSkinButton.h"
#include "util/Log.h"

const char* const LAUNCHER_READY_LOG_LINE = "game ready: start button enabled";

DialogFlowView::DialogFlowView(CKTLauncherDlg& dlg) : m_dlg(dlg) {}

DialogFlowView::~DialogFlowView() = default;

void DialogFlowView::SetLabelText(int id, const std::wstring& text) {
    m_dlg.SetItemText(id, QString::fromStdWString(text));
}

void DialogFlowView::InvalidateLabel(int id) {
    QLabel* label = m_dlg.Label(id);
    if (label == nullptr) return;
    // The label is transparent: the window's skin below it is drawn again first.
    m_dlg.update(label->geometry());
    label->update();
}

void DialogFlowView::SetProgressPos(int position) {
    if (CProgressCtrlST* bar = m_dlg.Progress()) bar->SetPos(position);
}

void DialogFlowView::StepProgress() {
    if (CProgressCtrlST* bar = m_dlg.Progress()) bar->StepIt();
}

void DialogFlowView::ShowProgressPercent(int percent) {
    if (CProgressCtrlST* bar = m_dlg.Progress()) bar->SetPaintedPercent(percent);
}

void DialogFlowView::EnableStartButton(bool enable) {
    CxSkinButton* start = m_dlg.Button(IDC_BTN_START);
    if (start == nullptr) return;
    bool was = start->isEnabled();
    start->setEnabled(enable);
    // Logged only on the change from disabled to enabled, so repeated enabling adds no further
    // lines.
    if (enable && !was) WriteLog("%s", LAUNCHER_READY_LOG_LINE);
}

void DialogFlowView::StartTimer(unsigned id, unsigned periodMs) {
    // Each id gets one timer, created on first use and connected once; later starts reuse it, so a
    // tick is not reported twice.
    std::unique_ptr<QTimer>& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
            if (m_onTimer) m_onTimer(id);
        });
    }
    // Setting a timer that runs already restarts it with the new period.
    timer->start(static_cast<int>(periodMs));
}

void DialogFlowView::StopTimer(unsigned id) {
    auto it = m_timers.find(id);
    // A stopped timer stays in the map for the next start; an id that was never started is
    // ignored.
    if (it != m_timers.end()) it->second->stop();
}

void DialogFlowView::EndDialog() {
    m_dlg.EndDialog(IDCANCEL);
}

void DialogFlowView::RestartInstalledLauncher(bool repaire) {
    // The executable restarts the launcher once the window's module has ended.
    RequestRestartAfterWindow(repaire);
}

WindowHandle DialogFlowView::GetWindowHandle() const {
    return m_dlg.GetSafeHwnd();
}

DialogFlow::DialogFlow(CKTLauncherDlg& dlg, ProcedureManager& manager, AnalyticsSink analytics)
    : m_dlg(dlg), m_view(std::make_unique<DialogFlowView>(dlg)), m_procedures(CreateManagerProcedureLauncher(manager)),
      m_flow(std::make_unique<LauncherFlow>(*m_view, *m_procedures, std::move(analytics))) {
    m_view->SetTimerHandler([this](unsigned id) {
        // Nothing else handles the window's timers, so the flow's answer about the
        // default handling changes nothing here.
        m_flow->OnTimer(id);
        SyncWindowState();
    });

    m_dlg.SetHooks(MakeFlowHooks(
        *m_flow, [this] { return m_dlg.Data().m_bRepaire != 0; }, [this] { SyncWindowState(); }));
}

DialogFlow::~DialogFlow() {
    // No notification may reach a flow that is gone.
    m_dlg.SetHooks({});
    // The view and its timers outlive the flow during member destruction; with the handler empty,
    // a tick finds nothing to call.
    m_view->SetTimerHandler({});
}

// The window's close handler reads this copy to choose between a plain confirmation and the offer
// to go to the tray, so every path that can change the procedure must end here.
void DialogFlow::SyncWindowState() {
    m_dlg.Data().m_nCurProcedure = m_flow->CurProcedure();
}
