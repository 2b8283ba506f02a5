// The flow's display helpers, the window's operations and commands, and the prompts.
#include "app/flow/LauncherFlow.h"

#include "app/flow/FlowNotifications.h"
#include "app/flow/GameLaunch.h"
#include "app/flow/ILauncherView.h"
#include "app/flow/IProcedureLauncher.h"
#include "app/flow/LauncherFlowShared.h"
#include "app/flow/ProgressText.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "procedure/ServerConfig.h"
#include "util/FileUtil.h"
#include "util/GameRegistry.h"
#include "util/GuardedThread.h"
#include "util/Log.h"
#include "util/StringUtil.h"

namespace {

const wchar_t* const kRepairTitle = L"修復提示";
const wchar_t* const kUpdateRunning = L"目前正在進行更新，請在更新完成後再試。";

// The question of the repair button asks in form 3 (OK and cancel, as form 0).
constexpr int kRepairQuestionForm = 3;

} // namespace

// Which report slot and events a procedure's progress and new version use.
ProcedureReport ReportOf(int procedure) {
    switch (procedure) {
    case LauncherFlow::PROC_SELF_PATCH:
        return {LauncherFlow::kReportSelfPatch, L"LE_UpdateSelfDown", L"LE_UpdateSelfVersion"};
    case LauncherFlow::PROC_INSTALL_BY_REPAIR:
        return {LauncherFlow::kReportInstallByRepair, L"LE_RPInstallDown", L"LE_RPInstallVersion"};
    case LauncherFlow::PROC_GAME_PATCH:
        return {LauncherFlow::kReportGamePatch, L"LE_GamePatchDown", L"LE_GamePatchVersion"};
    case LauncherFlow::PROC_REPAIR:
        return {LauncherFlow::kReportRepair, L"LE_GameRepaireDown", L"LE_GameRepaireVersion"};
    default: return {LauncherFlow::kReportSlotCount, nullptr, nullptr};
    }
}

LauncherFlow::LauncherFlow(ILauncherView& view, IProcedureLauncher& procedures, AnalyticsSink analytics)
    : m_view(view), m_procedures(procedures), m_analytics(std::move(analytics)) {
    if (!m_analytics) m_analytics = DefaultAnalyticsSink();
}

LauncherFlow::~LauncherFlow() = default;

WindowHandle LauncherFlow::Parent() const {
    return m_view.GetWindowHandle();
}

void LauncherFlow::Event(const wchar_t* name, const std::wstring& value) {
    if (m_analytics) m_analytics(name, value);
}

void LauncherFlow::Label(int id, const std::wstring& text) {
    m_view.SetLabelText(id, text);
}

void LauncherFlow::Bar(double percent) {
    m_view.SetProgressPos(TruncInt(percent));
    m_view.StepProgress();
}

void LauncherFlow::InstallBar(double percent) {
    m_view.ShowProgressPercent(TruncInt(percent));
}

void LauncherFlow::Show(double percent, const std::wstring& percentText) {
    Bar(percent);
    Label(IDC_PROGRESS_CAPTION, kProgressCaption);
    Label(IDC_PROGRESS_PERCENT, percentText);
}

void LauncherFlow::ProgressEvent(double percent) {
    ProcedureReport report = ReportOf(m_nCurProcedure);
    if (report.progress) ReportProgress(report.slot, report.progress, percent);
}

void LauncherFlow::ReportProgress(ReportSlot slot, const wchar_t* event, double percent) {
    int& last = m_nLastReport[slot];
    if (last + kReportStepPercent <= percent) {
        Event(event, Fixed2(percent));
        last = TruncInt(percent);
    }
}

void LauncherFlow::RepairEvent(const wchar_t* asInstall, const wchar_t* asRepair, const std::wstring& value) {
    // The repair serves two procedures; its events name the one the window follows.
    if (m_nCurProcedure == PROC_INSTALL_BY_REPAIR)
        Event(asInstall, value);
    else if (m_nCurProcedure == PROC_REPAIR)
        Event(asRepair, value);
}

// ---------------------------------------------------------------------------
// Operations of the window

void LauncherFlow::PostLauncherStart() {
    AnalyticsSink analytics = m_analytics;
    // An event is never worth the launcher: a failure ends the thread, logged.
    m_startEventThread = StartGuardedThread("launcher start event", [analytics] {
        if (analytics) analytics(L"LE_LauncherStart", L"");
    });
}

void LauncherFlow::BeginProcedureFlow() {
    m_procedures.Init(Parent());
    m_procedures.LaunchSelfPatch();
}

void LauncherFlow::ResetDisplay() {
    for (int id = IDC_CUR_VERSION_CAPTION; id <= IDC_SPEED; ++id) Label(id, L"");
    Label(IDC_PROGRESS_CAPTION, L"");
    Label(IDC_PROGRESS_PERCENT, L"");
    Label(IDC_STATUS, L"");
    m_strNewVersion.clear();
    m_strCurVersion.clear();
    ResetCounts();
}

void LauncherFlow::ResetCounts() {
    m_nRepairFileCount = 0;
    m_dPatchTotal = 0;
    m_dPatchDone = 0;
    m_nPatchFileCount = 0;
    m_nPatchFileIndex = 0;
}

void LauncherFlow::SetCurProcedure(int procedure) {
    m_nCurProcedure = procedure;
    m_nLastReport.fill(0);
}

// The launches go first: the procedure number and the display change only when the
// manager takes the launch. Its worker's notifications reach this thread only after
// the current handler has returned, so the window sees the same order.
void LauncherFlow::StartGamePatch() {
    if (Refused(m_procedures.LaunchGamePatch(ReadUpdateBaseUrl(m_configPath)))) return;
    SetCurProcedure(PROC_GAME_PATCH);
    ResetDisplay();
    Label(IDC_STATUS, kCheckingUpdate);
}

LaunchResult LauncherFlow::StartRepair() {
    return m_procedures.LaunchGameRepair(ReadRepairBaseUrl(m_configPath));
}

void LauncherFlow::StartInstall() {
    Refused(m_procedures.LaunchGameInstall(ReadInstallBaseUrl(m_configPath)));
}

void LauncherFlow::StartRepairAs(int procedure) {
    // A repair that the manager refuses because another procedure runs leaves the
    // procedure number and the progress reports as they were; one that the player
    // declines (the running game) keeps the number just set.
    const int before = m_nCurProcedure;
    const std::array<int, kReportSlotCount> reports = m_nLastReport;
    SetCurProcedure(procedure);
    if (Refused(StartRepair())) {
        m_nCurProcedure = before;
        m_nLastReport = reports;
    }
}

bool LauncherFlow::Refused(LaunchResult result) {
    if (result != LaunchResult::Busy) return false;
    ShowMessageBox(kUpdateRunning, kPromptTitle, Parent());
    return true;
}

void LauncherFlow::NextAfterSelfPatch() {
    if (!FileExist(ToNativePath("..\\GameInfo.ini"))) {
        // No game yet: install it; a repair request makes no sense for this run.
        Event(L"LE_InstallWithMode", L"compression");
        SetCurProcedure(PROC_INSTALL);
        StartInstall();
    } else if (m_bRepaire) {
        OfferRepair(nullptr, L"是否要進行遊戲修復", PROC_REPAIR);
    } else {
        StartGamePatch();
    }
}

void LauncherFlow::GameReady(bool withStatusLine) {
    if (withStatusLine) Label(IDC_STATUS, L"遊戲更新完成...啟動遊戲中");
    SetCurProcedure(PROC_READY);
    Label(IDC_SPEED_CAPTION, L"");
    Label(IDC_SPEED, L"");
    m_view.EnableStartButton(true);
}

// ---------------------------------------------------------------------------
// Prompts

void LauncherFlow::OfferRepair(const wchar_t* status, const wchar_t* question, int procedure) {
    if (status) Label(IDC_STATUS, status);
    if (ShowMessageBox(question, kPromptTitle, Parent()) == MSGBOX_OK) {
        StartRepairAs(procedure);
    } else {
        m_view.EndDialog();
    }
}

bool LauncherFlow::UntrustedFailure() {
    if (!m_bUntrusted) return false;
    m_bUntrusted = false;
    Label(IDC_STATUS, kCheckUpdateFailed);
    // An update that expired long ago by this computer's clock is more likely a wrong
    // date than a frozen server: the player can mend that.
    ShowMessageBox(m_bUntrustedClock ? kClockSuspectText : kUntrustedUpdateText, kPromptTitle, Parent());
    m_bUntrustedClock = false;
    // Nothing was taken from the server, so a game already installed is as it was.
    if (FileExist(ToNativePath("..\\GameInfo.ini"))) {
        GameReady(false);
    } else if (m_nCurProcedure != PROC_INSTALL) {
        m_view.EndDialog();
    }
    return true;
}

void LauncherFlow::FailAndEnd(const wchar_t* status, const wchar_t* notice) {
    Label(IDC_STATUS, status);
    ShowMessageBox(notice, kPromptTitle, Parent());
    m_view.EndDialog();
}

void LauncherFlow::OnRepairButton() {
    if (m_nCurProcedure == PROC_INSTALL || m_nCurProcedure == PROC_INSTALL_BY_REPAIR) {
        ShowMessageBox(L"當前正在下載客戶端，無法使用修復功能，請下載完成後使用", kRepairTitle, Parent());
        return;
    }
    int answer =
        ShowMessageBoxEx(L"您可以通過下面的“確定”按鈕嘗試解決客戶端錯誤。\r\n客戶端恢復可能需要一段時間，請稍候。",
                         kRepairTitle, Parent(), kRepairQuestionForm);
    if (answer == MSGBOX_OK) {
        StartRepairAs(PROC_REPAIR);
    }
}

// ---------------------------------------------------------------------------
// Game start

void LauncherFlow::OnStartGame() {
    // The runtime is a Windows one: asked for on Windows, and on Linux only for a
    // game started through wine, which needs it in the wine prefix.
    if (GameNeedsVcRuntime() && !IsVcRuntimeInstalled() && ReadCacheInt(kVcCacheSection, kVcCacheKey) != 1) {
        WriteLog("%s", "状态333");
        int answer =
            ShowMessageBox(L"檢測到您的電腦缺少VC++组件，建議點擊確認後並安裝相關支援組件，確保遊戲能正常運作！",
                           kPromptTitle, Parent());
        if (answer == MSGBOX_OK) {
            RunVcRuntimeInstaller(m_vcRedistWaitMs);
        } else {
            // Declined: never ask again on this computer.
            WriteCacheInt(kVcCacheSection, kVcCacheKey, 1);
        }
    }
    // One launch is enough: a second press would start a second game.
    m_view.EnableStartButton(false);
    WindowHandle window = Parent();
    AnalyticsSink analytics = m_analytics;
    m_launchThread = StartGuardedThread("game launch thread", [window, analytics] { LaunchGame(window, analytics); });
}

void LauncherFlow::OnGameStartResult(WPARAM started, LPARAM) {
    if (started) {
        m_view.EndDialog();
    } else {
        const wchar_t* text = L"啟動遊戲失敗了！！！請稍後重試";
        FailAndEnd(text, text);
    }
}
