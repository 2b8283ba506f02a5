#pragma once
// The main window as the procedure flow sees it, and the flow plugged into the
// window: the window's notifications, timer ticks and its start and repair commands
// go to the flow; the flow's texts, bar, button and timers go back to the window.
// Everything here runs on the GUI thread.
#include <memory>

#include "app/flow/FlowServices.h"
#include "app/flow/ILauncherView.h"

class CKTLauncherDlg;
class IProcedureLauncher;
class LauncherFlow;
class ProcedureManager;

// The log line written when the start button becomes usable: the game is current.
extern const char* const LAUNCHER_READY_LOG_LINE;

class DialogFlowView : public ILauncherView {
public:
    explicit DialogFlowView(CKTLauncherDlg& dlg);
    ~DialogFlowView() override;
    DialogFlowView(const DialogFlowView&) = delete;
    DialogFlowView& operator=(const DialogFlowView&) = delete;

    void SetLabelText(int id, const std::wstring& text) override;
    void InvalidateLabel(int id) override;
    void SetProgressPos(int position) override;
    void StepProgress() override;
    void ShowProgressPercent(int percent) override;
    void EnableStartButton(bool enable) override;
    // The window's own timers (SetTimer); their ticks reach the window's timer handler.
    void StartTimer(unsigned id, unsigned periodMs) override;
    void StopTimer(unsigned id) override;
    void EndDialog() override;
    void RestartInstalledLauncher(bool repaire) override;
    WindowHandle GetWindowHandle() const override;

private:
    CKTLauncherDlg& m_dlg;
};

// The procedure flow of one main window, driving the procedures through procedures
// (the process-wide manager's launches, or a stand-in). Plugs itself into the window's
// hooks on construction and unplugs on destruction; destroy it before the window.
class DialogFlow {
public:
    // analytics empty: the analytics reporter.
    DialogFlow(CKTLauncherDlg& dlg, ProcedureManager& manager, AnalyticsSink analytics = {});
    DialogFlow(CKTLauncherDlg& dlg, std::unique_ptr<IProcedureLauncher> procedures, AnalyticsSink analytics = {});
    ~DialogFlow();
    DialogFlow(const DialogFlow&) = delete;
    DialogFlow& operator=(const DialogFlow&) = delete;

    LauncherFlow& Flow() { return *m_flow; }

private:
    void Plug();
    // The window's close prompt asks which procedure runs; the flow decides it.
    void SyncWindowState();

    CKTLauncherDlg& m_dlg;
    std::unique_ptr<DialogFlowView> m_view;
    std::unique_ptr<IProcedureLauncher> m_procedures;
    std::unique_ptr<LauncherFlow> m_flow;
};
