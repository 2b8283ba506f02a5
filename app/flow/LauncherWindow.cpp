/*
 * Wires a window's events to LauncherFlow: each hook calls the flow first and then runs afterEach,
 * so the window copies state the flow has already updated.
 */
#include "app/flow/LauncherWindow.h"

#include <memory>
#include <utility>

#include "app/flow/LauncherFlow.h"

// flow is held by reference and must outlive every copy of the hooks, which all share one
// afterEach.
LauncherDlgHooks MakeFlowHooks(LauncherFlow& flow, std::function<bool()> repaire, std::function<void()> afterEach) {
    auto after = std::make_shared<std::function<void()>>(std::move(afterEach));
    auto sync = [after] {
        if (*after) (*after)();
    };
    LauncherDlgHooks hooks;
    hooks.onInitDialog = [&flow, repaire = std::move(repaire), sync] {
        flow.SetRepaire(repaire && repaire());
        flow.ResetDisplay();
        sync();
    };
    hooks.onShown = [&flow, sync] {
        flow.PostLauncherStart();
        // Hands the window to the procedure manager and starts the self-update.
        flow.BeginProcedureFlow();
        sync();
    };
    hooks.onMessage = [&flow, sync](UINT msg, WPARAM wParam, LPARAM lParam) {
        LRESULT result = flow.HandleMessage(msg, wParam, lParam);
        sync();
        return result;
    };
    hooks.onCommand = [&flow, sync](int command) {
        // The repair command 41252 is the low 16 bits of button 500004 (500004 - 7 * 65536).
        if (command == ID_CMD_START) {
            flow.OnStartGame();
        } else if (command == ID_CMD_REPAIR) {
            flow.OnRepairButton();
        }
        sync();
    };
    return hooks;
}
