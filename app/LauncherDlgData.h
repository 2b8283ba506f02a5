#pragma once
// The main window's state besides its widgets. The counts it shows and the progress
// reports belong to the procedure flow; the window keeps only what it reads itself.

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
    // The command line asked for a repair ("-repaire"); the flow reads it at start.
    int m_bRepaire = 0;
    // The procedure the flow follows, for the close prompt.
    int m_nCurProcedure = CUR_PROCEDURE_SELF_PATCH;
};
