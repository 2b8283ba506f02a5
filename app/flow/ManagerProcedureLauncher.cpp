/*
 * Adapts ProcedureManager to the interface through which the flow starts its procedures, passing
 * each call straight on and holding nothing but a reference to the manager.
 */
#include "app/flow/IProcedureLauncher.h"
#include "procedure/ProcedureManager.h"

namespace {

// Forwards to the process-wide procedure manager.
class ManagerProcedureLauncher : public IProcedureLauncher {
public:
    explicit ManagerProcedureLauncher(ProcedureManager& manager) : m_manager(manager) {}
    void Init(WindowHandle mainWindow) override { m_manager.Init(mainWindow); }
    // The manager's answer goes back unchanged, so a refused launch is left to the caller to
    // handle.
    LaunchResult LaunchSelfPatch() override { return m_manager.TryLaunchSelfPatch(); }
    LaunchResult LaunchGamePatch(const std::string& baseUrl) override { return m_manager.TryLaunchGamePatch(baseUrl); }
    LaunchResult LaunchGameRepair(const std::string& baseUrl) override {
        return m_manager.TryLaunchGameRepair(baseUrl);
    }
    LaunchResult LaunchGameInstall(const std::string& baseUrl) override {
        return m_manager.TryLaunchGameInstall(baseUrl);
    }

private:
    // Not owned: the manager must outlive this object.
    ProcedureManager& m_manager;
};

} // namespace

std::unique_ptr<IProcedureLauncher> CreateManagerProcedureLauncher(ProcedureManager& manager) {
    return std::make_unique<ManagerProcedureLauncher>(manager);
}
