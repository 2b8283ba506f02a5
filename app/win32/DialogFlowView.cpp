#include "app/win32/DialogFlowView.h"

#include <cstdlib>

#include "app/flow/IProcedureLauncher.h"
#include "app/flow/LauncherFlow.h"
#include "app/start/LauncherStart.h"
#include "app/win32/CKTLauncherDlg.h"
#include "util/Log.h"

const char* const LAUNCHER_READY_LOG_LINE = "game ready: start button enabled";

DialogFlowView::DialogFlowView(CKTLauncherDlg& dlg) : m_dlg(dlg) {}

DialogFlowView::~DialogFlowView() = default;

void DialogFlowView::SetLabelText(int id, const std::wstring& text) {
    m_dlg.SetItemText(id, text);
}

void DialogFlowView::InvalidateLabel(int id) {
    m_dlg.InvalidateLabel(id);
}

void DialogFlowView::SetProgressPos(int position) {
    if (CProgressCtrlST* bar = m_dlg.Progress()) bar->SetPos(position);
}

void DialogFlowView::StepProgress() {
    if (CProgressCtrlST* bar = m_dlg.Progress()) bar->StepIt();
}

void DialogFlowView::ShowProgressPercent(int percent) {
    CProgressCtrlST* bar = m_dlg.Progress();
    if (bar == nullptr) return;
    // The highest position the bar paints at no more than this percentage (the bar
    // paints (|lower| + position) × 100 / range percent).
    int lower = bar->GetLower();
    int upper = bar->GetUpper();
    int range = std::abs(upper - lower);
    if (range < 1) range = 1;
    int pos = lower;
    while (pos < upper && static_cast<int>((std::abs(lower) + pos + 1) * (100.0 / range)) <= percent) ++pos;
    bar->SetPos(pos);
}

void DialogFlowView::EnableStartButton(bool enable) {
    CxSkinButton* start = m_dlg.Button(IDC_BTN_START);
    if (start == nullptr) return;
    bool was = IsWindowEnabled(start->Hwnd()) != FALSE;
    start->Enable(enable);
    if (enable && !was) WriteLog("%s", LAUNCHER_READY_LOG_LINE);
}

void DialogFlowView::StartTimer(unsigned id, unsigned periodMs) {
    // Setting a timer that runs already restarts it with the new period.
    SetTimer(m_dlg.Hwnd(), id, periodMs, nullptr);
}

void DialogFlowView::StopTimer(unsigned id) {
    KillTimer(m_dlg.Hwnd(), id);
}

void DialogFlowView::EndDialog() {
    m_dlg.EndDialog(IDCANCEL);
}

void DialogFlowView::RestartInstalledLauncher(bool repaire) {
    // The executable restarts the launcher once the window has ended.
    RequestRestartAfterWindow(repaire);
}

WindowHandle DialogFlowView::GetWindowHandle() const {
    return m_dlg.GetSafeHwnd();
}

DialogFlow::DialogFlow(CKTLauncherDlg& dlg, ProcedureManager& manager, AnalyticsSink analytics)
    : DialogFlow(dlg, CreateManagerProcedureLauncher(manager), std::move(analytics)) {}

DialogFlow::DialogFlow(CKTLauncherDlg& dlg, std::unique_ptr<IProcedureLauncher> procedures, AnalyticsSink analytics)
    : m_dlg(dlg), m_view(std::make_unique<DialogFlowView>(dlg)), m_procedures(std::move(procedures)),
      m_flow(std::make_unique<LauncherFlow>(*m_view, *m_procedures, std::move(analytics))) {
    Plug();
}

void DialogFlow::Plug() {
    m_dlg.SetTimerHandler([this](unsigned id) {
        // Nothing else handles the window's timers, so the flow's answer about the
        // default handling changes nothing here.
        m_flow->OnTimer(id);
        SyncWindowState();
    });
    m_dlg.SetHooks(MakeFlowHooks(
        *m_flow, [this] { return m_dlg.Data().m_bRepaire != 0; }, [this] { SyncWindowState(); }));
}

DialogFlow::~DialogFlow() {
    // No notification or tick may reach a flow that is gone.
    m_dlg.SetHooks({});
    m_dlg.SetTimerHandler({});
}

void DialogFlow::SyncWindowState() {
    m_dlg.Data().m_nCurProcedure = m_flow->CurProcedure();
}
