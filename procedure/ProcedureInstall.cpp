#include "procedure/ProcedureInstall.h"

#include <cstdio>

#include "patch/CopyJournal.h"
#include "patch/VqPatchInfo.h"
#include "patch/VqPatchUser.h"
#include "procedure/Notifications.h"
#include "procedure/PackageList.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ServerConfig.h"
#include "signature/UpdateSignature.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/PathSafety.h"

ProcedureInstall::ProcedureInstall(const char* versionSuffix, const char* folderSuffix)
    : ProcedureBase(versionSuffix, folderSuffix) {}

ProcedureInstall::~ProcedureInstall() = default;

int ProcedureInstall::Execute() {
    WriteLog("%s", "Start Install Game Page!");
    // A patch step's copy phase that a crash cut short is undone before anything
    // is written into the game folder.
    CopyJournal::Recover();
    CreateFileDir(m_strVersionLocal, true);

    if (!DownloadVerified(m_strVersionUrl, m_strVersionLocal, kMaxVersionFileBytes))
        return PRO_INSTALL_DOWN_VERSION_ERROR;
    std::string version;
    if (!ReadVersionFile(m_strVersionLocal, version)) return PRO_INSTALL_READ_VERSION_ERROR;
    // A version text ends where a C string reader of the file would stop.
    m_strVersion = version.c_str();
    const std::string& v = m_strVersion;

    SendNotify(NM_VERSION_NEW, reinterpret_cast<WPARAM>(v.c_str()));
    SendNotify(NM_VERSION_LOCAL, reinterpret_cast<WPARAM>(v.c_str()));

    const std::string pageName = "InstallPage_" + v;
    const std::string page = m_strWorkFolder + "\\" + pageName;
    const std::string descriptionName = "intallinfo_" + v + ".ini";
    const std::string description = page + "\\" + descriptionName;
    // The version text comes from the server: the folder it names must stay ours.
    if (!IsSafeRelativePath(pageName) || !IsSafeRelativePath(descriptionName)) {
        VQ_LOG("Unsafe install folder: %s", pageName.c_str());
        return PRO_INSTALL_CREATE_DIR_ERROR;
    }
    if (!CreateFileDir(description, true)) return PRO_INSTALL_CREATE_DIR_ERROR;

    std::string descriptionUrls[3];
    for (int k = 0; k < 3; ++k) descriptionUrls[k] = m_strFolderUrl[k] + v + "\\" + descriptionName;
    // Only the description of the version that the fresh version file named may
    // drive the install: a signed description of an older release is refused.
    const auto belongs = [&](const std::string& path) { return InstallDescriptionOf(path, v); };
    if (!DownloadVerified(descriptionUrls, description, kMaxServerFileBytes, belongs)) {
        VQ_LOG("DownloadFile");
        return PRO_INSTALL_DOWN_INFO_ERROR;
    }

    const int fetched = FetchPackages(page, description);
    if (fetched != PRO_INSTALL_SUCCESS) return fetched;
    return UnpackPackages(page, description);
}

std::string ProcedureInstall::InstallDescriptionOf(const std::string& path, const std::string& version) {
    std::string bytes;
    VqPatchInfo info;
    if (!ReadFileLimited(path, static_cast<std::size_t>(kMaxServerFileBytes), bytes) ||
        info.InputInstallInfoBytes(bytes, path) != 0)
        return "the install description cannot be read";
    // Descriptions from trees published before the version was written in them name
    // none; that is taken only where no key vouches for the tree anyway.
    if (info.GetVersionNew() != version && !(info.GetVersionNew().empty() && GetUpdatePublicKey().empty()))
        return "the install description is of version \"" + info.GetVersionNew() + "\", the version file names \"" +
               version + "\"";
    if (info.GetPackages().empty()) return "the install description lists no packages";
    return {};
}

// Passes the install's own notification ids and outcome codes to the shared fetch, so Execute can
// return its result unchanged. The braces fill PackageFetch by position: the entries must keep the
// order of its members.
int ProcedureInstall::FetchPackages(const std::string& page, const std::string& description) {
    const std::string& v = m_strVersion;
    // Read as downloaded: a scrambled description has no readable packages.
    PackageFetch fetch{description,
                       page,
                       {m_strFolderUrl[0] + v, m_strFolderUrl[1] + v, m_strFolderUrl[2] + v},
                       NM_INSTALL_TOTAL,
                       NM_INSTALL_PAGE_COUNT,
                       NM_INSTALL_DONE_BYTES,
                       NM_INSTALL_PAGE_INDEX,
                       NM_INSTALL_TIMER,
                       PRO_INSTALL_SUCCESS,
                       PRO_INSTALL_CANCEL,
                       PRO_INSTALL_SIZE_ERROR,
                       PRO_INSTALL_INFO_ERROR,
                       PRO_INSTALL_DOWNLOAD_ERROR};
    return FetchPackageList(fetch);
}

int ProcedureInstall::UnpackPackages(const std::string& page, const std::string& description) {
    VqPatchUser user(m_hWnd);
    user.SetInstallFiles(description, page);
    const int ret = user.InstallGamePage();
    WriteLog("PatchUser return: %d", ret);
    // Every engine failure becomes one outcome code; the particular value survives only in the
    // log.
    if (ret != CP_USER_SUCCESS) {
        VQ_LOG("ret != CP_USER_SUCCESS");
        return PRO_INSTALL_UNZIP_ERROR;
    }
    // The packages stay until unpacked, so that a failed run resumes without fetching them again.
    DeleteDir(page);
    // A page folder that could not be removed does not fail the install, since the game is already
    // unpacked.
    return PRO_INSTALL_SUCCESS;
}

ProcedureGameInstall::ProcedureGameInstall()
    : ProcedureInstall(GAME_INSTALL_VERSION_SUFFIX, GAME_INSTALL_FOLDER_SUFFIX) {}

ProcedureGameInstall::~ProcedureGameInstall() = default;

int ProcedureGameInstall::GetType() {
    return PROCEDURE_TYPE_GAME_INSTALL;
}

void ProcedureGameInstall::Init(WindowHandle window, const std::string& configPath, Event* cancelEvent) {
    InitCommon(window, cancelEvent, ReadInstallBaseUrl(configPath));
    m_strVersionLocal = "temp_game_install\\version";
    m_strWorkFolder = "temp_game_install";
}
