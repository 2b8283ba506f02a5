#pragma once
// The check's walk over a published server tree: the version files, descriptions,
// manifests and the patch history, read with the launcher's own readers, and then
// the files they declare; every file that would stop the launcher is a problem line.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/publish/PublishCheckFetch.h"

class VqChecksum;
struct VqVersionRepairEntry;

namespace publish_check {

// A file whose size and MD5 a manifest or a description declares.
struct FileJob {
    std::string url;
    std::int64_t size = 0;
    std::string md5;
    bool launcher = false; // the launcher's executable: its window must load too
};

class Checker {
public:
    Checker(std::string base, std::string key, std::filesystem::path temp, long sample, FetchLimits limits,
            long timeLimit, std::map<std::string, std::int64_t> minSerials)
        : m_base(std::move(base)), m_key(std::move(key)), m_temp(std::move(temp)), m_sample(sample), m_limits(limits),
          m_timeLimit(timeLimit), m_minSerials(std::move(minSerials)) {}

    void CheckRepairTree(const char* versionSuffix, const char* folderSuffix, std::string* versionOut);
    void CheckInstall(std::string* versionOut);
    void CheckPatches(const std::vector<std::string>& moreVersions, const std::string& repairVersion);
    void RunFileJobs();
    // Reports the fetches that the time limit left unstarted.
    void ReportUnstarted();

    int Problems() const { return m_problems; }
    int Warnings() const { return m_warnings; }
    std::int64_t FilesChecked() const { return m_files; }
    std::int64_t BytesChecked() const { return m_bytes; }

private:
    void Problem(const std::string& what, const std::string& url, const std::string& expected,
                 const std::string& found);
    // One line, counted in count: "<prefix><what>: <url>: expected ..., found ...".
    void Report(int& count, const char* prefix, const std::string& what, const std::string& url,
                const std::string& expected, const std::string& found);
    // A line like a problem's that does not fail the check.
    void Warning(const std::string& what, const std::string& url, const std::string& expected,
                 const std::string& found);
    std::string TempPath(const std::string& name) { return (m_temp / (std::to_string(++m_tempIndex) + name)).string(); }
    // Fetches a version file, manifest, history or description into a temporary file
    // and, with a key, its signature beside it. False (with a problem line) when the
    // file itself cannot be had; a bad signature is reported and the walk goes on.
    bool FetchServerFile(const std::string& url, std::int64_t maxBytes, const std::string& localPath);
    // The freshness statement beside a file that changes in place (name: its path
    // under the base), fetched with its signature and checked as the launcher does,
    // with the true clock and the serials of --min-serial.
    void CheckStatement(const std::string& name, const std::string& url, const std::string& localPath);
    // The older form's signature beside a statement: true when it verifies, else
    // false with a problem line.
    bool DetachedStatementSigned(const std::string& statementUrl, const std::string& statementPath);
    // The launcher tree's manifest entries to fetch: a sample, with the launcher's
    // executable always among them (a problem line when the manifest lists none).
    void AddLauncherEntries(std::vector<VqVersionRepairEntry>& entries, const std::string& manifestUrl,
                            const std::string& prefix);
    bool FetchVersion(const std::string& url, std::string& version);
    void CheckFile(const FileJob& job, const std::string& localPath, VqChecksum& md5);
    Fetched Get(const std::string& url, const std::string& localPath, std::int64_t maxBytes) {
        return Fetch(url, localPath, maxBytes, m_limits);
    }
    // True (with a problem line, or counted as not started) when the time limit
    // ended the fetch of url.
    bool TimeUp(const std::string& url, const Fetched& got);
    // The package lines of a description, as the install and the patch step read them.
    void AddPackages(const std::string& description, const std::string& descriptionUrl, const std::string& prefix);

    std::string m_base, m_key;
    std::filesystem::path m_temp;
    long m_sample;
    FetchLimits m_limits;
    long m_timeLimit;
    std::atomic<std::int64_t> m_unstarted{0};
    int m_tempIndex = 0;
    std::map<std::string, std::int64_t> m_minSerials;
    std::vector<FileJob> m_jobs;
    std::mutex m_lock;
    int m_problems = 0, m_warnings = 0;
    std::atomic<std::int64_t> m_files{0}, m_bytes{0};
};

} // namespace publish_check
