#include "procedure/ProcedureSelfPatch.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "checksum/VqChecksum.h"
#include "patch/VqVersionRepairInfo.h"
#include "platform/FileSystem.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ServerConfig.h"
#include "util/FileUtil.h"
#include "util/Log.h"

ProcedureSelfPatch::ProcedureSelfPatch() : ProcedureRepair(SELF_PATCH_VERSION_SUFFIX, SELF_PATCH_FOLDER_SUFFIX) {}

ProcedureSelfPatch::~ProcedureSelfPatch() = default;

// Execute compares this value with the game repair type and so skips the copy journal recovery
// here.
int ProcedureSelfPatch::GetType() {
    return PROCEDURE_TYPE_SELF_PATCH;
}

int ProcedureSelfPatch::Execute() {
    m_bKeeping = false;
    m_bRefused = false;
    const int code = ProcedureRepair::Execute();
    if (m_bRefused) return PRO_REPAIR_NO_NEED;
    if (m_bKeeping && code == PRO_REPAIR_SUCCESS) EndKeepingLauncher(&m_release);
    // Nothing replaced: nothing to try. A run that failed leaves the keeping open, so
    // that the next one keeps the files as they were before this one.
    if (m_bKeeping && code == PRO_REPAIR_NO_NEED) EndKeepingLauncher(nullptr);
    return code;
}

bool ProcedureSelfPatch::BeforeTargetChange(const std::string& relativePath) {
    if (!m_bKeeping) {
        if (!ReadServerRelease(m_release)) return false;
        if (IsRefused(m_release)) {
            m_bRefused = true;
            return false;
        }
        if (!BeginKeepingLauncher()) return false;
        m_bKeeping = true;
    }
    return KeepLauncherFile(relativePath);
}

bool ProcedureSelfPatch::ReadServerRelease(LauncherRelease& release) {
    VqVersionRepairInfo server;
    if (!server.InputVerRepairInfoFile(m_strUpdateVerLocal)) return false;
    release.version = server.GetVersion();
    release.md5.clear();
    for (const VqVersionRepairEntry& entry : server.Entries()) {
        std::string name = entry.m_strPath;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name == "launcher.exe") release.md5 = entry.m_strMd5;
    }
    return true;
}

bool ProcedureSelfPatch::IsRefused(const LauncherRelease& release) {
    LauncherRelease refused;
    std::string reason;
    if (!ReadRefusedLauncher(refused, reason)) return false;
    if (refused == release) {
        WriteLog("the launcher %s (Launcher.exe %s) is not installed again: it did not reach its window (%s); the "
                 "self-update waits for the server to name another release",
                 release.version.c_str(), release.md5.c_str(), reason.c_str());
        return true;
    }
    WriteLog("the server names the launcher %s: the refusal of %s is dropped", release.version.c_str(),
             refused.version.c_str());
    ForgetRefusedLauncher();
    return false;
}

void ProcedureSelfPatch::Init(WindowHandle window, const std::string& configPath, Event* cancelEvent) {
    InitCommon(window, cancelEvent, ReadConfigString("launcher", "launcherUrl", DefaultUpdateBaseUrl(), configPath),
               ReadConfigString("launcher", "launcherback1Url", DefaultBackupBaseUrl(), configPath),
               ReadConfigString("launcher", "launcherback2Url", DefaultBackupBaseUrl(), configPath));
    m_strVersionLocal = "temp_launcher\\version";
    m_strUpdateVerLocal = "temp_launcher\\GameInfo.ini";
    m_strDownloadFolder = "temp_launcher\\launcher";
    m_strTargetFolder = ".\\";
}

void ProcedureSelfPatch::MirrorClientFolder() {
    std::set<std::string> folders;
    ListSubFolders(".", folders);
    auto it = std::find_if(folders.begin(), folders.end(), [](const std::string& name) {
        std::string lower = name;
        // Going through unsigned char keeps bytes above 127 from reaching tolower as negative
        // values, which is undefined.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower == "client";
    });
    if (it == folders.end()) return;

    const std::string source = ".\\" + *it;
    std::set<std::string> files;
    ListFilesRecursive(source, "", files);
    for (const std::string& relative : files) {
        const std::string from = source + "\\" + relative;
        // ".\client\a.dll" becomes "..\client\a.dll": the same place in the game folder.
        const std::string to = "." + from;
        if (FileExist(to)) {
            std::string md5From, md5To;
            // A file that cannot be hashed on either side counts as different and is copied.
            if (SharedMd5().HexDigestFile(from, md5From) && SharedMd5().HexDigestFile(to, md5To) && md5From == md5To)
                continue;
        } else {
            // Only a missing target can lack its folder.
            CreateFileDir(to, true);
        }
        CopyFileOver(from, to);
    }
}
