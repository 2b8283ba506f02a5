#pragma once
// The procedure manager's launches as the window uses them. The real one forwards
// to the process-wide ProcedureManager; tests record the calls.
#include <memory>
#include <string>

#include "platform/Types.h"
#include "procedure/LaunchResult.h"

class ProcedureManager;

class IProcedureLauncher {
public:
    virtual ~IProcedureLauncher() = default;

    // Hands the window to the manager: target of every notification.
    virtual void Init(WindowHandle mainWindow) = 0;
    // Busy while another procedure runs (see ProcedureManager's launches).
    virtual LaunchResult LaunchSelfPatch() = 0;
    virtual LaunchResult LaunchGamePatch(const std::string& baseUrl) = 0;
    // Declined when the game runs and may not be closed; nothing is then sent.
    virtual LaunchResult LaunchGameRepair(const std::string& baseUrl) = 0;
    virtual LaunchResult LaunchGameInstall(const std::string& baseUrl) = 0;
};

// Launches through a procedure manager (the process-wide one), which must outlive
// the result.
std::unique_ptr<IProcedureLauncher> CreateManagerProcedureLauncher(ProcedureManager& manager);
