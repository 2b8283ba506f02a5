#pragma once
// The incremental game patch: reads the installed version from the game's manifest,
// builds the chain of steps from the server's patch history, and applies each step
// (description, packages verified by MD5, the patch engine) in order.
#include <map>
#include <string>
#include <vector>

#include "procedure/ProcedureBase.h"

// One step of the server's patch history.
struct PatchStep {
    std::string strVerFrom;
    std::string strVerTo;
    std::string strFolderUrl[3]; // folder prefix k + from + "_" + to
};

class ProcedureGamePatch : public ProcedureBase {
public:
    ProcedureGamePatch();
    ~ProcedureGamePatch() override;

    int GetType() override;
    // Main mirror from "game"/"gameUrl" (replaced by every launch), both backups the
    // built-in backup base URL; working files in "temp_patch".
    void Init(WindowHandle window, const std::string& configPath, Event* cancelEvent) override;
    // Returns PRO_GAME_PATCH_CANCEL, 8..15 for the failing step, _NO_NEED or _SUCCESS.
    int Execute() override;

    // The installed version from "..\GameInfo.ini"; false when missing, unreadable or empty.
    bool ParseVersionNow();
    // Reads the downloaded history: the newest version, the step map and the chain
    // from the installed version. False when the history has no steps or no newest
    // version. The steps come from the "Patch_<i>" sections present with i below
    // PatchNum, in ascending order of i (at most kMaxServerRecords of them).
    bool ParseAllPatchList();

    const std::vector<PatchStep>& GetStepList() const { return m_vecSteps; }
    const std::string& GetLocalVersion() const { return m_strLocalVersion; }
    const std::string& GetNowVersion() const { return m_strNowVersion; }
    const std::string& GetWorkFolder() const { return m_strWorkFolder; }

private:
    // Checks, fetches and applies one step; PRO_GAME_PATCH_SUCCESS when it was applied.
    int ApplyStep(const PatchStep& step);
    // The parts of ApplyStep, in order; each returns PRO_GAME_PATCH_SUCCESS when the
    // step goes on, else the step's outcome.

    // Downloads the step's description and checks that it is for this step.
    int FetchStepDescription(const PatchStep& step, const std::string& descriptionName, const std::string& description);
    // Reports the total size, then fetches each listed package into folder (those
    // already there with the right MD5 are kept), reporting the bytes done.
    int FetchStepPackages(const PatchStep& step, const std::string& folder, const std::string& description);
    // Applies the fetched packages to the game folder, then removes folder.
    int RunPatchEngine(const std::string& descriptionName, const std::string& folder);

    std::vector<PatchStep> m_vecSteps;
    std::map<std::string, PatchStep> m_mapSteps;
    std::string m_strLocalVersion;
    std::string m_strNowVersion;
    std::string m_strHistoryLocal;
    std::string m_strWorkFolder;
    std::string m_strGameDir;
};
