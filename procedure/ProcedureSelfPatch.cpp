#include "procedure/ProcedureSelfPatch.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "checksum/VqChecksum.h"
#include "platform/FileSystem.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ServerConfig.h"
#include "util/FileUtil.h"

ProcedureSelfPatch::ProcedureSelfPatch() : ProcedureRepair(SELF_PATCH_VERSION_SUFFIX, SELF_PATCH_FOLDER_SUFFIX) {}

ProcedureSelfPatch::~ProcedureSelfPatch() = default;

int ProcedureSelfPatch::GetType() {
    return PROCEDURE_TYPE_SELF_PATCH;
}

void ProcedureSelfPatch::Init(HWND window, const std::string& configPath, Event* cancelEvent) {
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
            if (SharedMd5().HexDigestFile(from, md5From) && SharedMd5().HexDigestFile(to, md5To) && md5From == md5To)
                continue;
        } else {
            CreateFileDir(to, true);
        }
        CopyFileOver(from, to);
    }
}
