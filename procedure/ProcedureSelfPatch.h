#pragma once
// The launcher's self-update: the repair procedure on the launcher's own folder
// (".\") with the server tree under "\LauncherVersion\". Before its first change it
// keeps the previous launcher (util/PreviousLauncher.h); a release that once did not
// reach its window is not installed again until the server names another one.
#include "procedure/ProcedureRepair.h"
#include "util/PreviousLauncher.h"

class ProcedureSelfPatch : public ProcedureRepair {
public:
    ProcedureSelfPatch();
    ~ProcedureSelfPatch() override;

    int GetType() override;
    // The repair's outcome; PRO_REPAIR_NO_NEED, having changed nothing, for a refused
    // release. After a change, the release installed is on trial.
    int Execute() override;
    // Mirrors from "launcher"/"launcherUrl", "launcherback1Url", "launcherback2Url"
    // of configPath (built-in defaults when missing); working files in "temp_launcher\".
    void Init(WindowHandle window, const std::string& configPath, Event* cancelEvent) override;
    // Copies the launcher folder's "client" subfolder (any case) into the game
    // folder "..\", skipping files whose MD5 already matches. Deletes nothing,
    // logs nothing, sends nothing.
    void MirrorClientFolder() override;

protected:
    // Keeps the file before it changes; the first change of a run decides whether the
    // server's release may be installed at all.
    bool BeforeTargetChange(const std::string& relativePath) override;

private:
    // The release of the server manifest this run fetched; false when it cannot be read.
    bool ReadServerRelease(LauncherRelease& release);
    // Whether the release is the refused one (logged); a refusal of another is dropped.
    bool IsRefused(const LauncherRelease& release);

    bool m_bKeeping = false; // this run has begun keeping files
    bool m_bRefused = false; // this run stopped before a refused release
    LauncherRelease m_release;
};
