#pragma once
// The launcher's self-update: the repair procedure on the launcher's own folder
// (".\") with the server tree under "\LauncherVersion\".
#include "procedure/ProcedureRepair.h"

class ProcedureSelfPatch : public ProcedureRepair {
public:
    ProcedureSelfPatch();
    ~ProcedureSelfPatch() override;

    int GetType() override;
    // Mirrors from "launcher"/"launcherUrl", "launcherback1Url", "launcherback2Url"
    // of configPath (built-in defaults when missing); working files in "temp_launcher\".
    void Init(HWND window, const std::string& configPath, Event* cancelEvent) override;
    // Copies the launcher folder's "client" subfolder (any case) into the game
    // folder "..\", skipping files whose MD5 already matches. Deletes nothing,
    // logs nothing, sends nothing.
    void MirrorClientFolder() override;
};
