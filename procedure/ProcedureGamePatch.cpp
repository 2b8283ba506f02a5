#include "procedure/ProcedureGamePatch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "patch/CopyJournal.h"
#include "patch/VqPatchInfo.h"
#include "patch/VqPatchUser.h"
#include "patch/VqVersionRepairInfo.h"
#include "platform/Profile.h"
#include "procedure/GameProcess.h"
#include "procedure/Notifications.h"
#include "procedure/PackageList.h"
#include "procedure/PatchHistory.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ServerConfig.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/PathSafety.h"
#include "util/ServerLimits.h"
#include "util/StringUtil.h"

namespace {
constexpr std::size_t kValueCapacity = 260;
} // namespace

ProcedureGamePatch::ProcedureGamePatch() : ProcedureBase(GAME_PATCH_VERSION_SUFFIX, GAME_PATCH_FOLDER_SUFFIX) {}

ProcedureGamePatch::~ProcedureGamePatch() = default;

int ProcedureGamePatch::GetType() {
    return PROCEDURE_TYPE_GAME_PATCH;
}

void ProcedureGamePatch::Init(WindowHandle window, const std::string& configPath, Event* cancelEvent) {
    InitCommon(window, cancelEvent, ReadGameBaseUrl(configPath));
    m_strHistoryLocal = "temp_patch\\AutoPatch.ini";
    m_strWorkFolder = "temp_patch";
    m_strGameDir = "..\\";
}

// Has to succeed before ParseAllPatchList runs, because the chain starts at the m_strLocalVersion
// set here.
bool ProcedureGamePatch::ParseVersionNow() {
    const std::string path = m_strGameDir + "GameInfo.ini";
    if (!FileExist(path)) {
        VQ_LOG("ParseVersionNow  FileExist filepath =%s", path.c_str());
        return false;
    }
    VqVersionRepairInfo info(m_hWnd);
    if (!info.InputVerRepairVersion(path)) {
        VQ_LOG("ParseVersionNow  InputVerRepairInfoFile filepath =%s", path.c_str());
        return false;
    }
    m_strLocalVersion = info.GetVersion();
    if (m_strLocalVersion.empty()) {
        VQ_LOG("ParseVersionNow  LocalVersion.empty() m_strLocalVersion =%s", m_strLocalVersion.c_str());
        return false;
    }
    return true;
}

bool ProcedureGamePatch::ParseAllPatchList() {
    std::map<std::string, std::string> history;
    if (!ReadPatchHistory(m_strHistoryLocal, m_strNowVersion, history)) return false;
    for (const auto& [from, to] : history) {
        PatchStep step;
        step.strVerFrom = from;
        step.strVerTo = to;
        for (int k = 0; k < 3; ++k) step.strFolderUrl[k] = m_strFolderUrl[k] + from + "_" + to;
        m_mapSteps[from] = step;
    }
    WriteLog("GameVersion Mate LocalVersion = %s ", m_strLocalVersion.c_str());

    // Each step is taken once, so a cycle in the history ends the chain.
    m_vecSteps.clear();
    std::string current = m_strLocalVersion;
    // With installed version 1 and steps 1 to 2 and 2 to 1, both steps are taken; the search for 1
    // then finds nothing and the loop ends. The step and its target are copied out before erase,
    // which invalidates it.
    for (auto it = m_mapSteps.find(current); it != m_mapSteps.end(); it = m_mapSteps.find(current)) {
        m_vecSteps.push_back(it->second);
        current = it->second.strVerTo;
        m_mapSteps.erase(it);
    }
    return true;
}

int ProcedureGamePatch::Execute() {
    // A step's copy phase that a crash cut short is undone before the installed
    // version is read.
    CopyJournal::Recover();
    if (!ParseVersionNow()) return PRO_GAME_PATCH_GAMEINFO_ERROR;
    if (!CreateFileDir(m_strHistoryLocal, true)) return PRO_GAME_PATCH_CREATE_DIR_ERROR;

    // The history, from each mirror in turn (signed, when a key is built in).
    const int untrustedBefore = UntrustedMirrors();
    // DownloadVerifiedFrom sends no notification itself, so the refusals of all three calls are
    // reported together once the last has failed. Each call counts as a first try, yet the history
    // is still fetched fresh because it is a version URL.
    if (!DownloadVerifiedFrom(m_strVersionUrl[0], m_strHistoryLocal, kMaxServerFileBytes)) {
        VQ_LOG("Analysis Error, DownloadFile error  ");
        if (!DownloadVerifiedFrom(m_strVersionUrl[1], m_strHistoryLocal, kMaxServerFileBytes) &&
            !DownloadVerifiedFrom(m_strVersionUrl[2], m_strHistoryLocal, kMaxServerFileBytes)) {
            ReportUntrustedSince(untrustedBefore);
            return PRO_GAME_PATCH_DOWNLOAD_ERROR;
        }
    }
    if (!ParseAllPatchList()) {
        VQ_LOG("Analysis Error, ParseAllPatchList error  ");
        return PRO_GAME_PATCH_ANALYSIS_ERROR;
    }

    // No step leaves the installed version. That is fine only at the newest one: with newest 7, an
    // installed 7 gives NO_NEED, while an installed 5 gives VERSION_ERROR.
    if (m_vecSteps.empty()) {
        if (m_strLocalVersion != m_strNowVersion) return PRO_GAME_PATCH_VERSION_ERROR;
        SendNotify(NM_VERSION_NEW, reinterpret_cast<WPARAM>(m_strNowVersion.c_str()));
        SendNotify(NM_VERSION_LOCAL, reinterpret_cast<WPARAM>(m_strLocalVersion.c_str()));
        return PRO_GAME_PATCH_NO_NEED;
    }

    if (!CheckGameProcess(m_hWnd)) return PRO_GAME_PATCH_GAME_RUNNING;
    SendNotify(NM_GAME_PATCH_RUNNING);

    // Steps build on each other, so the first failure stops the run. Steps already applied are not
    // rolled back here.
    for (const PatchStep& step : m_vecSteps) {
        const int result = ApplyStep(step);
        if (result != PRO_GAME_PATCH_SUCCESS) return result;
    }

    SendNotify(NM_VERSION_NEW, reinterpret_cast<WPARAM>(m_strNowVersion.c_str()));
    SendNotify(NM_VERSION_LOCAL, reinterpret_cast<WPARAM>(m_strNowVersion.c_str()));
    return PRO_GAME_PATCH_SUCCESS;
}

int ProcedureGamePatch::ApplyStep(const PatchStep& step) {
    const std::string folderName = "AutoPatch_" + step.strVerFrom + "_" + step.strVerTo;
    const std::string folder = m_strWorkFolder + "\\" + folderName;

    SendNotify(NM_VERSION_NEW, reinterpret_cast<WPARAM>(step.strVerTo.c_str()));
    // The installed version shown during a step: where the chain's last step starts.
    const std::string& shownLocal = m_vecSteps.back().strVerFrom;
    // With steps 1 to 2 and 2 to 3, the window shows 2 as the installed version during both.
    SendNotify(NM_VERSION_LOCAL, reinterpret_cast<WPARAM>(shownLocal.c_str()));

    // Holds 260 * 2 + 32 = 552 bytes. The fixed text takes 15 and the terminator 1, which leaves
    // 536 for the two versions together; snprintf cuts a longer name short instead of writing past
    // the end.
    char descriptionName[kValueCapacity * 2 + 32];
    std::snprintf(descriptionName, sizeof descriptionName, "patchinfo_%s_%s.ini", step.strVerFrom.c_str(),
                  step.strVerTo.c_str());
    const std::string description = folder + "\\" + descriptionName;

    // Version texts come from the server: the folders they name must stay ours.
    if (!IsSafeRelativePath(folderName) || !IsSafeRelativePath(descriptionName)) {
        VQ_LOG("Unsafe step folder: %s", folderName.c_str());
        return PRO_GAME_PATCH_CREATE_DIR_ERROR;
    }
    if (!CreateFileDir(folder, false)) return PRO_GAME_PATCH_CREATE_DIR_ERROR;

    WriteLog("start game autopatch %s --> %s ", step.strVerFrom.c_str(), step.strVerTo.c_str());
    SendNotify(NM_GAME_PATCH_STEP);

    int result = FetchStepDescription(step, descriptionName, description);
    if (result != PRO_GAME_PATCH_SUCCESS) return result;
    result = FetchStepPackages(step, folder, description);
    if (result != PRO_GAME_PATCH_SUCCESS) return result;
    return RunPatchEngine(descriptionName, folder);
}

int ProcedureGamePatch::FetchStepDescription(const PatchStep& step, const std::string& descriptionName,
                                             const std::string& description) {
    std::string descriptionUrls[3];
    for (int k = 0; k < 3; ++k) descriptionUrls[k] = step.strFolderUrl[k] + "\\" + descriptionName;
    // Only a description of this very step may drive what is fetched and patched.
    const auto belongs = [&](const std::string& path) {
        std::string bytes;
        VqPatchInfo info;
        if (!ReadFileLimited(path, static_cast<std::size_t>(kMaxServerFileBytes), bytes))
            return std::string("the description cannot be read");
        info.InputPatchInfoBytes(bytes, path);
        if (info.GetVersionOld() == step.strVerFrom && info.GetVersionNew() == step.strVerTo) return std::string();
        return "the description is of the step " + info.GetVersionOld() + " -> " + info.GetVersionNew() +
               ", the patch history names " + step.strVerFrom + " -> " + step.strVerTo;
    };
    if (!DownloadVerified(descriptionUrls, description, kMaxServerFileBytes, belongs)) {
        VQ_LOG("DownloadFile");
        return PRO_GAME_PATCH_PATCHINFO_ERROR;
    }
    return PRO_GAME_PATCH_SUCCESS;
}

int ProcedureGamePatch::FetchStepPackages(const PatchStep& step, const std::string& folder,
                                          const std::string& description) {
    // The values are matched to PackageFetch's fields by position, and swapped codes or messages
    // would still compile, so keep the declared order. The lone 0 means no message before each
    // fetch; an unreadable line gives PATCHINFO_ERROR in both passes over the description.
    PackageFetch fetch{description,
                       folder,
                       {step.strFolderUrl[0], step.strFolderUrl[1], step.strFolderUrl[2]},
                       NM_GAME_PATCH_TOTAL,
                       NM_GAME_PATCH_FILE_COUNT,
                       NM_GAME_PATCH_DONE_BYTES,
                       NM_GAME_PATCH_FILE_INDEX,
                       0,
                       PRO_GAME_PATCH_SUCCESS,
                       PRO_GAME_PATCH_CANCEL,
                       PRO_GAME_PATCH_PATCHINFO_ERROR,
                       PRO_GAME_PATCH_PATCHINFO_ERROR,
                       PRO_GAME_PATCH_DOWNLOAD_ERROR};
    return FetchPackageList(fetch);
}

int ProcedureGamePatch::RunPatchEngine(const std::string& descriptionName, const std::string& folder) {
    WriteLog("start PatchUser OldVersion:%s patchFileDir:%s ", m_strGameDir.c_str(), folder.c_str());
    VqPatchUser user(m_hWnd);
    user.SetPatchFiles(descriptionName, folder);
    user.SetGameDir(m_strGameDir);
    const int ret = user.UpdatePatchFile();
    WriteLog("PatchUser return: %d", ret);
    // On failure the folder is kept, so the next run finds its intact packages by their MD5 and
    // does not download them again.
    if (ret != CP_USER_SUCCESS) {
        VQ_LOG("ret != CP_USER_SUCCESS");
        return PRO_GAME_PATCH_UPDATE_ERROR;
    }
    // The step's downloads are only removed once the game folder has them.
    DeleteDir(folder);
    return PRO_GAME_PATCH_SUCCESS;
}
