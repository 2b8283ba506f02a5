#pragma once
// The main window's conductor without widgets: turns the procedures' notifications
// into texts, progress and analytics events, and chooses the next procedure.
// Every call comes on the window's thread; the dialog forwards its notifications
// (HandleMessage), its timer (OnTimer) and its start and repair commands.
#include <array>
#include <memory>
#include <string>

#include "app/flow/FlowServices.h"
#include "platform/Types.h"
#include "procedure/LaunchResult.h"

class ILauncherView;
class IProcedureLauncher;
class ThreadHandle;

class LauncherFlow {
public:
    // The one-second timer of the full install's remaining time.
    static constexpr unsigned kProgressTimerId = 512521;
    static constexpr unsigned kProgressTimerPeriodMs = 1000;

    // m_nCurProcedure values.
    enum Procedure : int {
        PROC_SELF_PATCH = 0,
        PROC_INSTALL = 1,
        PROC_INSTALL_BY_REPAIR = 2,
        PROC_GAME_PATCH = 3,
        PROC_REPAIR = 4,
        PROC_READY = 5,
    };

    // Entries of the last reported progress (LastReport), one per procedure that
    // reports its progress: the next event goes out kReportStepPercent later.
    enum ReportSlot : int {
        kReportSelfPatch = 0,
        kReportInstallByRepair = 1,
        kReportInstall = 2,
        kReportGamePatch = 3,
        kReportRepair = 4,
        kReportSlotCount = 5,
    };
    static constexpr int kReportStepPercent = 10;

    // analytics empty: the analytics reporter's PostAnalyticsEvent.
    LauncherFlow(ILauncherView& view, IProcedureLauncher& procedures, AnalyticsSink analytics = {});
    ~LauncherFlow();
    LauncherFlow(const LauncherFlow&) = delete;
    LauncherFlow& operator=(const LauncherFlow&) = delete;

    // Window initialisation: the repair switch of the command line, the start
    // event (on a short thread of its own), and the first procedure.
    void SetRepaire(bool repaire) { m_bRepaire = repaire ? 1 : 0; }
    void PostLauncherStart();
    void BeginProcedureFlow();

    // One notification. Always returns 0: the dialog passes every message on to its
    // normal handling afterwards.
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    // A timer tick. True when the normal timer handling should follow.
    bool OnTimer(unsigned id);

    // Commands of the start button (1024) and the repair button (41252).
    void OnStartGame();
    void OnRepairButton();

    // Operations of the window.
    void ResetDisplay();
    void SetCurProcedure(int procedure);
    // A launch that the manager refuses because another procedure runs changes
    // nothing but tells the player (form 0) to try again when it has finished.
    void StartGamePatch();
    // The caller has set the procedure number (2 or 4).
    LaunchResult StartRepair();
    void StartInstall();

    // Where the base addresses are read (default ".\launcher.ini").
    void SetConfigPath(std::string path) { m_configPath = std::move(path); }
    // How long the start button waits for the runtime installer (default 120 s).
    void SetVcRedistWaitMs(int ms) { m_vcRedistWaitMs = ms; }
    // The last launch thread started by the start button (null before).
    std::shared_ptr<ThreadHandle> LastLaunchThread() const { return m_launchThread; }
    std::shared_ptr<ThreadHandle> LauncherStartThread() const { return m_startEventThread; }

    // State, for the dialog's close prompt and for tests.
    int CurProcedure() const { return m_nCurProcedure; }
    int LastReport(int entry) const { return m_nLastReport.at(entry); }
    int Speed() const { return m_nSpeed; }
    bool TimerStarted() const { return m_bTimerStarted; }
    double RemainSeconds() const { return m_dRemainSeconds; }
    double InstallDone() const { return m_dInstallDone; }
    const std::wstring& NewVersion() const { return m_strNewVersion; }
    const std::wstring& CurVersion() const { return m_strCurVersion; }

private:
    void Event(const wchar_t* name, const std::wstring& value = std::wstring());
    void Label(int id, const std::wstring& text);
    void Bar(double percent);
    void Show(double percent, const std::wstring& percentText);
    // The install's bar: painted at exactly the percentage its text shows.
    void InstallBar(double percent);
    void ProgressEvent(double percent);
    void ReportProgress(ReportSlot slot, const wchar_t* event, double percent);
    void RepairEvent(const wchar_t* asInstall, const wchar_t* asRepair, const std::wstring& value = std::wstring());
    void InstallProgressStep(double doneBytes);
    // The counts of the patch, the repair and the download start from none.
    void ResetCounts();
    void NextAfterSelfPatch();
    void StartRepairAs(int procedure);
    bool Refused(LaunchResult result);
    void GameReady(bool withStatusLine);
    WindowHandle Parent() const;

    void OnPatchEngine(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnDownload(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnProcedure(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnVersion(UINT msg, WPARAM wParam);
    void OnSelfPatch(UINT msg);
    void OnGamePatch(UINT msg, LPARAM lParam);
    void OnRepair(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnInstall(UINT msg, LPARAM lParam);
    void OnGameStartResult(WPARAM started, LPARAM error);

    // Prompts. A question that offers the repair: the status text first (none when
    // null); OK starts the repair as procedure, any other answer ends the launcher.
    void OfferRepair(const wchar_t* status, const wchar_t* question, int procedure);
    // After NM_UPDATE_UNTRUSTED, the failure that follows: the notice that the update
    // could not be trusted, then the game-ready step when a game is installed, else
    // the end (an install stays, as its other failures do). False, with nothing
    // done, for any other failure.
    bool UntrustedFailure();
    // A failure that ends the launcher: the status text, the notice, the end.
    void FailAndEnd(const wchar_t* status, const wchar_t* notice);

    ILauncherView& m_view;
    IProcedureLauncher& m_procedures;
    AnalyticsSink m_analytics;
    std::string m_configPath = ".\\launcher.ini";
    int m_vcRedistWaitMs = 120000;
    std::shared_ptr<ThreadHandle> m_launchThread;
    std::shared_ptr<ThreadHandle> m_startEventThread;

    int m_bRepaire = 0;
    bool m_bUntrusted = false;
    // ... and a statement refused had expired far behind the player's clock.
    bool m_bUntrustedClock = false;
    int m_nRepairFileCount = 0;
    std::wstring m_strNewVersion;
    std::wstring m_strCurVersion;
    double m_dPatchTotal = 0;
    double m_dPatchDone = 0;
    int m_nPatchFileCount = 0;
    int m_nPatchFileIndex = 0;
    int m_nUpdateFileCount = 0;
    int m_nUpdateFileIndex = 0;
    double m_dInstallTotal = 0;
    double m_dInstallDoneBefore = 0;
    double m_dInstallDone = 0;
    int m_nUnzipCount = 0;
    int m_nCurProcedure = 0;
    std::array<int, kReportSlotCount> m_nLastReport{};
    int m_nSpeed = 0;
    bool m_bTimerStarted = false;
    double m_dRemainSeconds = 0;
};
