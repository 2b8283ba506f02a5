#include "procedure/ProcedureRepair.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <unordered_set>

#include "checksum/VqChecksum.h"
#include "patch/CopyJournal.h"
#include "patch/FileInUse.h"
#include "platform/FileSystem.h"
#include "procedure/HashAhead.h"
#include "procedure/Notifications.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ServerConfig.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/PathSafety.h"

namespace {
// The file-name part of a manifest path (after its last separator).
std::string FileNamePart(const std::string& path) {
    std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    return (last == '\\' || last == '/') ? folder + name : folder + "\\" + name;
}

bool PathLess(const VqVersionRepairEntry& a, const VqVersionRepairEntry& b) {
    // std::string orders bytes as unsigned values, the shorter of equal prefixes first.
    return a.m_strPath < b.m_strPath;
}
} // namespace

ProcedureRepair::ProcedureRepair(const char* versionSuffix, const char* folderSuffix)
    : ProcedureBase(versionSuffix, folderSuffix) {}

ProcedureRepair::~ProcedureRepair() = default;

int ProcedureRepair::Execute() {
    WriteLog("%s", "start repair!");
    // A patch step's copy phase that a crash cut short is undone before the
    // installed manifest is read (the launcher's own folder has no such journal).
    if (GetType() == PROCEDURE_TYPE_GAME_REPAIR) CopyJournal::Recover();
    m_nEntryCount = 0;
    m_nReplacedCount = 0;

    const int prepared = PrepareManifest();
    if (prepared != kRepairGoOn) return prepared;

    const int count = static_cast<int>(m_entries.size());
    SendNotify(NM_REPAIR_FILE_COUNT, static_cast<WPARAM>(count));

    int outcome = kRepairGoOn;
    {
        // Started by the first entry that needs fetching; stopped before anything
        // below, or the return of a failure, so that no transfer outlives the loop.
        FetchAhead ahead(GetDownloader(), m_hCancelEvent, 1, count, FetchAhead::LaneFolder(), AheadHooks());
        m_pAhead = &ahead;
        m_hashAhead = StartHashAhead();
        for (int i = 1; i <= count && outcome == kRepairGoOn; ++i)
            outcome = RepairEntry(i, m_entries[static_cast<std::size_t>(i - 1)]);
        // Their threads have ended before the run reports anything more; the lanes
        // first, as they ask the hashing ahead.
        ahead.Stop();
        m_pAhead = nullptr;
        m_hashAhead.reset();
    }
    if (outcome != kRepairGoOn) return outcome;
    SendNotify(NM_REPAIR_FILE_STEP, 4, count);

    // The manifest goes last, so that an interrupted run keeps the old one; it is
    // replaced in one step, never deleted first.
    const std::string installed = m_strTargetFolder + "GameInfo.ini";
    if (!ChangeWhileInUse(installed, [&] { return CopyFileOver(m_strUpdateVerLocal, installed); })) {
        VQ_LOG("CopyFile Error szTempLauncherFile =%s , localFile", m_strUpdateVerLocal.c_str());
        return PRO_REPAIR_REPLACE_GAMEINFO_ERROR;
    }
    return m_nReplacedCount > 0 ? PRO_REPAIR_SUCCESS : PRO_REPAIR_NO_NEED;
}

int ProcedureRepair::PrepareManifest() {
    CreateFileDir(m_strVersionLocal, true);

    // Version file: its text names the folder of the manifest.
    if (!DownloadVerified(m_strVersionUrl, m_strVersionLocal, kMaxVersionFileBytes))
        return PRO_REPAIR_DOWN_VERSION_ERROR;
    std::string version;
    if (!ReadVersionFile(m_strVersionLocal, version)) return PRO_REPAIR_READ_VERSION_ERROR;
    // A version text ends where the file's text would end for a C string reader.
    version = version.c_str();

    std::string manifestUrls[3];
    for (int k = 0; k < 3; ++k) manifestUrls[k] = m_strFolderUrl[k] + version + "\\" + "GameInfo.ini";
    // The manifest must be the one of the version that the fresh version file named:
    // a signed manifest of an older release served in this version's folder would
    // otherwise turn the folder back to that release.
    VqVersionRepairInfo server;
    const auto belongs = [&](const std::string& path) { return ManifestOfVersion(path, version, server); };
    if (!DownloadVerified(manifestUrls, m_strUpdateVerLocal, kMaxServerFileBytes, belongs))
        return PRO_REPAIR_DOWN_GAMEINFO_ERROR;

    if (!CompareVersionInfo(server)) return PRO_REPAIR_CMP_GAMEINFO_ERROR;

    if (!CreateFileDir(m_strDownloadFolder, false)) return PRO_REPAIR_CREATE_DIR_ERROR;
    return kRepairGoOn;
}

int ProcedureRepair::RepairEntry(int i, const VqVersionRepairEntry& entry) {
    SendNotify(NM_REPAIR_FILE_STEP, 1, i);
    SendNotify(NM_REPAIR_FILE_NAME, reinterpret_cast<WPARAM>(entry.m_strPath.c_str()));

    if (m_bCheckFlaggedOnly && entry.m_nCheck == 0) {
        SendNotify(NM_REPAIR_FILE_STEP, 4, i);
        return kRepairGoOn;
    }
    if (IsCancelled()) {
        SendNotify(NM_REPAIR_CANCELLED, 1);
        return PRO_REPAIR_CANCEL;
    }

    const std::string localPath = m_strTargetFolder + entry.m_strPath;
    if (IsEntryCurrent(i, localPath, entry)) {
        SendNotify(NM_REPAIR_FILE_STEP, 4, i);
        return kRepairGoOn;
    }

    // Asked before the download: a change that may not be made costs no transfer.
    if (!BeforeTargetChange(entry.m_strPath)) return PRO_REPAIR_REPLACE_FILE_ERROR;
    const std::string tempPath = JoinPath(m_strDownloadFolder, FileNamePart(entry.m_strPath));
    SendNotify(NM_REPAIR_FILE_STEP, 2, i);
    if (!FetchEntry(i, entry, tempPath)) return PRO_REPAIR_DOWN_FILE_ERROR;

    CreateFileDir(localPath, true);
    SendNotify(NM_REPAIR_FILE_STEP, 3, i);
    // Replaced whole or not at all; a file the game still holds is tried again a while.
    if (!ChangeWhileInUse(localPath, [&] { return CopyFileOver(tempPath, localPath); })) {
        VQ_LOG("CopyFile Error szTempLauncherFile =%s , localFile", tempPath.c_str());
        DeleteFileEntry(tempPath);
        return PRO_REPAIR_REPLACE_FILE_ERROR;
    }
    SendNotify(NM_REPAIR_FILE_STEP, 4, i);
    DeleteFileEntry(tempPath);
    ++m_nReplacedCount;
    return kRepairGoOn;
}

std::unique_ptr<HashAhead> ProcedureRepair::StartHashAhead() {
    if (!m_bHashAhead) return nullptr;
    // The entries that IsEntryCurrent may hash: those it checks and whose size
    // alone does not decide.
    std::vector<HashAhead::Job> jobs;
    for (std::size_t k = 0; k < m_entries.size(); ++k) {
        const VqVersionRepairEntry& entry = m_entries[k];
        if ((m_bCheckFlaggedOnly && entry.m_nCheck == 0) || entry.m_nSize <= 0) continue;
        jobs.push_back({static_cast<int>(k + 1), m_strTargetFolder + entry.m_strPath, entry.m_nSize});
    }
    if (jobs.size() < 2) return nullptr;
    auto ahead = std::make_unique<HashAhead>(std::move(jobs), [this] { return IsCancelled(); });
    if (!ahead->Start()) {
        VQ_LOG("%s", "hash ahead thread not started");
        return nullptr;
    }
    return ahead;
}

bool ProcedureRepair::IsEntryCurrent(int i, const std::string& localPath, const VqVersionRepairEntry& entry) {
    return CheckEntry(i, localPath, entry, SharedCrc(), nullptr) == EntryCheck::Current;
}

ProcedureRepair::EntryCheck ProcedureRepair::CheckEntry(int i, const std::string& localPath,
                                                        const VqVersionRepairEntry& entry, VqChecksum& crc,
                                                        const std::atomic<bool>* laneStop) {
    if (GetFileLength(localPath) != entry.m_nSize) return EntryCheck::Differs;
    // An empty file has nothing to checksum: the size alone decides.
    if (entry.m_nSize == 0) return EntryCheck::Current;
    std::string text;
    bool hashed = false;
    if (!laneStop) {
        hashed = m_hashAhead && m_hashAhead->Take(i, text);
        if (!hashed) hashed = crc.HexDigestFile(localPath, text);
    } else {
        // A lane's hash is shared with the hashing ahead, so that the loop hashes it no
        // more; it stops between blocks once the lanes stop.
        const std::function<bool()> stop = [laneStop] { return laneStop->load(); };
        auto* stoppable = dynamic_cast<VqChecksum_CRC*>(&crc);
        if (m_hashAhead && stoppable) {
            const HashAhead::Shared shared = m_hashAhead->Share(i, text, *stoppable, stop);
            if (shared == HashAhead::Shared::Passed) return EntryCheck::Passed;
            hashed = shared == HashAhead::Shared::Hashed;
        }
        if (!hashed)
            hashed =
                stoppable ? stoppable->HexDigestFileUnless(localPath, text, stop) : crc.HexDigestFile(localPath, text);
    }
    return hashed && text == entry.m_strCrc ? EntryCheck::Current : EntryCheck::Differs;
}

bool ProcedureRepair::FetchEntry(int i, const VqVersionRepairEntry& entry, const std::string& tempPath) {
    bool failedAhead = false;
    if (m_pAhead) {
        // This entry needs fetching: so may the ones after it.
        m_pAhead->Start(i + 1);
        // A file fetched ahead goes where the loop's own download would have put it,
        // so that the copy below and its log lines stay as they are.
        if (m_pAhead->Take(i, &failedAhead)) {
            const std::string ready = AheadPath(i);
            if (RenamePath(ToNativePath(ready), ToNativePath(tempPath))) return true;
            DeleteFileEntry(ready);
        }
    }
    // After a lane's tries, the loop's are later tries of the same file.
    return FetchVerified(entry, tempPath, SharedMd5(), nullptr, failedAhead ? FetchTry::Again : FetchTry::First);
}

bool ProcedureRepair::FetchVerified(const VqVersionRepairEntry& entry, const std::string& path, VqChecksum& md5,
                                    const AheadLane* ahead, FetchTry first) {
    for (int pass = 0; pass < 3; ++pass) {
        if (ahead && *ahead->stop) break;
        // The manifest's size is the most the file may bring.
        if (!DownloadFromFolders(m_strServerVersion + "\\" + entry.m_strPath, path, entry.m_nSize,
                                 pass == 0 ? first : FetchTry::Again, ahead))
            continue;
        std::string text;
        if (md5.HexDigestFile(path, text) && text == entry.m_strMd5) return true;
        VQ_LOG_SPACED("DownFile Md5 Warning  ");
    }
    return false;
}

std::string ProcedureRepair::AheadPath(int i) const {
    const std::string& path = m_entries[static_cast<std::size_t>(i - 1)].m_strPath;
    return FetchAhead::LaneFolder() + "\\" + std::to_string(i) + "." + FileNamePart(path);
}

FetchAhead::Hooks ProcedureRepair::AheadHooks() {
    FetchAhead::Hooks hooks;
    hooks.needs = [this](int i, const std::atomic<bool>& stop) {
        const VqVersionRepairEntry& entry = m_entries[static_cast<std::size_t>(i - 1)];
        if (m_bCheckFlaggedOnly && entry.m_nCheck == 0) return false;
        VqChecksum_CRC crc; // the loop's shared instance is not used from a second thread
        // Passed: the loop has checked the entry by now; when it differs, the loop
        // fetches it itself.
        return CheckEntry(i, m_strTargetFolder + entry.m_strPath, entry, crc, &stop) == EntryCheck::Differs && !stop;
    };
    hooks.fetch = [this](int i, int lane, const std::atomic<bool>& stop) {
        const AheadLane ahead{lane, &stop};
        VqChecksum_MD5 md5;
        const std::string path = AheadPath(i);
        if (FetchVerified(m_entries[static_cast<std::size_t>(i - 1)], path, md5, &ahead, FetchTry::First)) return true;
        DeleteFileEntry(path);
        return false;
    };
    hooks.discard = [this](int i) { DeleteFileEntry(AheadPath(i)); };
    return hooks;
}

std::string ProcedureRepair::ManifestOfVersion(const std::string& path, const std::string& version,
                                               VqVersionRepairInfo& server) {
    if (!server.InputVerRepairInfoFile(path)) return "the manifest cannot be read";
    if (server.GetVersion() != version)
        return "the manifest is of version \"" + server.GetVersion() + "\", the version file names \"" + version + "\"";
    // A manifest without files would make every installed file obsolete.
    if (server.Entries().empty()) return "the manifest lists no files";
    return {};
}

bool ProcedureRepair::CompareVersionInfo(const VqVersionRepairInfo& server) {
    std::vector<VqVersionRepairEntry> serverEntries = server.GetEntries();
    // Every path is joined to our folders below: one that is absolute or climbs out
    // refuses the whole manifest before anything on disk is touched.
    for (const auto& entry : serverEntries) {
        if (!IsSafeRelativePath(entry.m_strPath)) {
            VQ_LOG("Unsafe path in manifest: %s", entry.m_strPath.c_str());
            return false;
        }
    }

    // An installed manifest that cannot be read names nothing to delete.
    VqVersionRepairInfo local;
    const std::string localPath = m_strTargetFolder + "GameInfo.ini";
    if (!local.InputVerRepairInfoFile(localPath) && FileExist(localPath))
        VQ_LOG("InputVerRepairInfoFile Error %s: nothing is deleted as obsolete", localPath.c_str());

    const std::string serverVersion = server.GetVersion();
    const std::string localVersion = local.GetVersion();
    SendNotify(NM_VERSION_NEW, reinterpret_cast<WPARAM>(serverVersion.c_str()));
    SendNotify(NM_VERSION_LOCAL, reinterpret_cast<WPARAM>(localVersion.c_str()));

    std::vector<VqVersionRepairEntry> localEntries = local.GetEntries();
    std::stable_sort(serverEntries.begin(), serverEntries.end(), PathLess);
    std::stable_sort(localEntries.begin(), localEntries.end(), PathLess);

    std::unordered_set<std::string> listed;
    listed.reserve(serverEntries.size());
    for (const auto& entry : serverEntries) listed.insert(entry.m_strPath);
    std::vector<const VqVersionRepairEntry*> obsolete;
    for (const auto& entry : localEntries)
        if (!listed.count(entry.m_strPath)) obsolete.push_back(&entry);

    const long long total = static_cast<long long>(obsolete.size());
    for (long long k = 1; k <= total; ++k) {
        const VqVersionRepairEntry& entry = *obsolete[static_cast<std::size_t>(k - 1)];
        SendNotify(NM_REPAIR_PURGE_PROGRESS, static_cast<WPARAM>(k * 100 / (2 * total)));
        // The local manifest is not trusted either: never delete outside the folder.
        if (!IsSafeRelativePath(entry.m_strPath)) {
            VQ_LOG("Unsafe path in local manifest not deleted: %s", entry.m_strPath.c_str());
            continue;
        }
        if (!BeforeTargetChange(entry.m_strPath)) return false;
        // A file that is gone already is no failure; one that stays held is: the
        // manifest that no longer lists it must not be taken while it is there.
        const std::string obsoletePath = m_strTargetFolder + entry.m_strPath;
        if (!ChangeWhileInUse(obsoletePath, [&] { return DeleteFileEntry(obsoletePath); }) && IsFileInUse(errno))
            return false;
    }

    m_entries = std::move(serverEntries);
    m_strServerVersion = serverVersion;
    m_nEntryCount = static_cast<int>(m_entries.size());
    return true;
}
