#pragma once
// The main window's state besides its widgets: what it follows and the counts it
// shows. Kept free of widgets so that the procedure flow can work on it headless.
#include <array>
#include <string>

#include "app/flow/LauncherFlow.h"

// Values of m_nCurProcedure: which procedure the window follows, the flow's numbers.
enum : int {
    CUR_PROCEDURE_SELF_PATCH = LauncherFlow::PROC_SELF_PATCH,
    CUR_PROCEDURE_INSTALL = LauncherFlow::PROC_INSTALL,
    CUR_PROCEDURE_REPAIR_INSTALL = LauncherFlow::PROC_INSTALL_BY_REPAIR,
    CUR_PROCEDURE_GAME_PATCH = LauncherFlow::PROC_GAME_PATCH,
    CUR_PROCEDURE_REPAIR = LauncherFlow::PROC_REPAIR,
    CUR_PROCEDURE_READY = LauncherFlow::PROC_READY,
};

struct LauncherDlgData {
    int m_bRepaire = 0;
    int m_nRepairFileCount = 0;
    std::wstring m_strNewVersion, m_strCurVersion;
    double m_dPatchTotal = 0, m_dPatchDone = 0;
    int m_nPatchFileCount = 0, m_nPatchFileIndex = 0;
    int m_nDownTotal = 0, m_nDownDone = 0;
    int m_nUpdateFileCount = 0, m_nUpdateFileIndex = 0;
    double m_dInstallTotal = 0, m_dInstallDoneBefore = 0, m_dInstallDone = 0;
    int m_nInstallPageCount = 0, m_nInstallPageIndex = 0;
    int m_nUnzipCount = 0, m_nUnzipIndex = 0;
    int m_nCurProcedure = CUR_PROCEDURE_SELF_PATCH;
    // Percentage of the last progress event, by the flow's report slots.
    std::array<int, LauncherFlow::kReportSlotCount> m_nLastReport{};
    int m_nSpeed = 0;
    bool m_bTimerStarted = false;
    double m_dRemainSeconds = 0;

    // Every change of the followed procedure starts its progress events afresh.
    void SetCurProcedure(int procedure) {
        m_nCurProcedure = procedure;
        m_nLastReport.fill(0);
    }
    // The part of ResetDisplay that is not text on screen.
    void ResetCounters() {
        m_strNewVersion.clear();
        m_strCurVersion.clear();
        m_nRepairFileCount = 0;
        m_dPatchTotal = m_dPatchDone = 0;
        m_nDownTotal = m_nDownDone = 0;
        m_nPatchFileCount = m_nPatchFileIndex = 0;
    }
};
