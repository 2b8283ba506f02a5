#pragma once
// Manifest-driven repair of one folder: fetch the server's version text and the
// manifest of that version, delete what the new manifest no longer lists, check
// every listed file by size and CRC-32, fetch and verify (MD5) those that differ,
// copy them into place and install the new manifest last. The launcher's
// self-update and the game repair are this procedure on different folders.
#include <memory>
#include <string>
#include <vector>

#include "patch/VqVersionRepairInfo.h"
#include "procedure/FetchAhead.h"
#include "procedure/ProcedureBase.h"

class HashAhead;
class VqChecksum;

class ProcedureRepair : public ProcedureBase {
public:
    ProcedureRepair(const char* versionSuffix, const char* folderSuffix);
    ~ProcedureRepair() override;

    // Returns an outcome code: PRO_REPAIR_CANCEL, 6..13 for the failing step,
    // PRO_REPAIR_NO_NEED or PRO_REPAIR_SUCCESS.
    int Execute() override;
    // When true, entries whose check flag is 0 are not checked.
    void SetCheckFlaggedOnly(bool flaggedOnly) override { m_bCheckFlaggedOnly = flaggedOnly; }
    // When true (the default), a second thread computes the CRC-32 of the entries
    // ahead of the one being checked; what the run sends and logs is the same.
    void SetHashAhead(bool hashAhead) { m_bHashAhead = hashAhead; }

    // What the last run left (tests and front ends).
    const std::string& GetServerVersion() const { return m_strServerVersion; }
    int GetEntryCount() const { return m_nEntryCount; }
    int GetReplacedCount() const { return m_nReplacedCount; }
    bool GetCheckFlaggedOnly() const { return m_bCheckFlaggedOnly; }
    const std::string& GetTargetFolder() const { return m_strTargetFolder; }
    const std::string& GetDownloadFolder() const { return m_strDownloadFolder; }
    const std::string& GetVersionCopyPath() const { return m_strVersionLocal; }
    const std::string& GetManifestCopyPath() const { return m_strUpdateVerLocal; }

protected:
    // Called before a file of the target folder (relativePath as the manifest names
    // it) is deleted or replaced; false stops the run before that change.
    virtual bool BeforeTargetChange(const std::string& /*relativePath*/) { return true; }
    // Reads the manifest at path into server: empty when it is the manifest of
    // version and lists files, else the reason it is refused.
    static std::string ManifestOfVersion(const std::string& path, const std::string& version,
                                         VqVersionRepairInfo& server);
    // Takes the server manifest read and the local one, reports both versions,
    // deletes the local files that left the manifest and keeps the sorted server
    // entries. False (nothing deleted) when the server manifest names a path that is
    // not a safe relative path; false too when BeforeTargetChange refuses a deletion
    // (those before it are made).
    bool CompareVersionInfo(const VqVersionRepairInfo& server);

    std::string m_strServerVersion;
    std::string m_strVersionLocal;   // the version file's copy
    std::string m_strUpdateVerLocal; // the server manifest's copy
    std::string m_strDownloadFolder;
    std::string m_strTargetFolder;
    int m_nEntryCount = 0;
    int m_nReplacedCount = 0;
    bool m_bCheckFlaggedOnly = false;
    bool m_bHashAhead = true;
    std::vector<VqVersionRepairEntry> m_entries;

private:
    // What the steps below return when the run goes on (never an outcome code).
    static constexpr int kRepairGoOn = -1;
    // Fetches the version text and its manifest, compares it with the installed one
    // and creates the download folder: kRepairGoOn or the failing step's outcome.
    int PrepareManifest();
    // Checks entry number i (1-based) and replaces it when it differs:
    // kRepairGoOn, PRO_REPAIR_CANCEL or the failing step's outcome.
    int RepairEntry(int i, const VqVersionRepairEntry& entry);
    // Starts hashing ahead over the entries that the loop may hash; null when off,
    // when there is too little to share, or when no thread could be started.
    std::unique_ptr<HashAhead> StartHashAhead();
    // Whether the file at localPath (entry number i) has the entry's size and CRC-32.
    bool IsEntryCurrent(int i, const std::string& localPath, const VqVersionRepairEntry& entry);
    enum class EntryCheck { Current, Differs, Passed };
    // The size, then the CRC-32 test of entry number i, for the loop (laneStop null:
    // the hash made ahead, or one by crc) and for a lane ahead of it (the hash shared
    // with the hashing ahead, or one by crc that ends soon after *laneStop is set,
    // then Differs). Passed: only on a lane, the loop has checked the entry itself.
    EntryCheck CheckEntry(int i, const std::string& localPath, const VqVersionRepairEntry& entry, VqChecksum& crc,
                          const std::atomic<bool>* laneStop);
    // Entry number i's file into tempPath, verified: the one fetched ahead, or up to
    // three downloads until one has its MD5.
    bool FetchEntry(int i, const VqVersionRepairEntry& entry, const std::string& tempPath);
    // Up to three downloads of the entry into path until one has its MD5 (on a lane
    // ahead of the loop when ahead is given; then none after a stop). first: the try
    // of the first download; the others are later tries.
    bool FetchVerified(const VqVersionRepairEntry& entry, const std::string& path, VqChecksum& md5,
                       const AheadLane* ahead, FetchTry first);
    // Where entry number i is fetched ahead of the loop: a path of its own in the
    // lanes' folder, so that entries of the same file name never meet.
    std::string AheadPath(int i) const;
    // What the lanes ahead of the loop do: check an entry, fetch and verify it with
    // checksum instances of their own, remove a file not taken.
    FetchAhead::Hooks AheadHooks();

    // The downloads ahead of the loop while Execute runs it; null otherwise.
    FetchAhead* m_pAhead = nullptr;
    std::unique_ptr<HashAhead> m_hashAhead; // during the loop only
};
