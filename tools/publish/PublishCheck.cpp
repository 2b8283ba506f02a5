// vqpublish check: walks a published server tree over HTTP the way the launcher
// does, with the launcher's own readers, and reports every file that would stop it.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "checksum/VqChecksum.h"
#include "download/CurlGlobal.h"
#include "download/CurlHandles.h"
#include "patch/VqPatchInfo.h"
#include "patch/VqVersionRepairInfo.h"
#include "platform/FileIo.h"
#include "procedure/DownloadRequest.h"
#include "procedure/PackageList.h"
#include "procedure/PatchHistory.h"
#include "procedure/ServerConfig.h"
#include "signature/Freshness.h"
#include "signature/UpdateSignature.h"
#include "tools/publish/PublishSign.h"
#include "tools/publish/Subcommand.h"
#include "util/PathSafety.h"
#include "util/ServerLimits.h"
#include "util/StringUtil.h"

namespace fs = std::filesystem;

namespace {
const char kName[] = "check";
// Files fetched at once: enough to hide the round trips of many small files without
// loading the server.
constexpr int kParallelFetches = 4;
constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeout = 30;
// The whole check's time limit unless --timeout says otherwise.
constexpr long kDefaultTimeLimit = 3600;
// Beyond any check's length, and far inside what the clock can count.
constexpr long kLongestTimeLimit = 1000000000;
// A freshness statement expiring sooner than this is a warning: it must be renewed.
constexpr std::int64_t kStatementWarningSeconds = 3 * 24 * 60 * 60;

using Clock = std::chrono::steady_clock;

void Help() {
    std::printf("Usage: vqpublish check [options] URL\n"
                "Walks the server tree at URL (the base URL the launcher is given) as the launcher\n"
                "would and reports everything that would make an update, install or repair fail:\n"
                "  the launcher's and the game's version files and manifests, every file a\n"
                "  manifest lists (size and MD5), the install description and its packages, the\n"
                "  patch history, every step's description and packages, and that the chain of\n"
                "  steps reaches the newest version from every version it names.\n"
                "With a key, also the freshness statement beside each file that changes in place\n"
                "  (the three version files and the patch history): missing, badly signed, for\n"
                "  another file or other bytes, rolled back or expired is a problem; one that\n"
                "  expires within 3 days is a warning.\n"
                "Prints one line per problem or warning (what, which URL, expected and found) and\n"
                "a summary.\n"
                "Files are fetched into a temporary folder that is removed at the end, with the\n"
                "launcher's URLs and low-speed floor: a fetch slower than %ld bytes a second for\n"
                "%ld seconds on end fails. When the time limit is reached the check stops and\n"
                "reports the fetches it did not finish.\n"
                "Exit code: 0 when the tree is clean (warnings allowed), 1 when a problem was\n"
                "found, 2 on a usage error.\n\n"
                "Options:\n"
                "  --key PUBLIC_KEY   also demand every signature the launcher would demand with\n"
                "                     this public key built in (a key file or 64 hex digits),\n"
                "                     and the freshness statements\n"
                "  --min-serial FILE=N\n"
                "                     with --key: the statement of FILE (LauncherVersion/version,\n"
                "                     GameVersion/version, InstallVersion/version or\n"
                "                     AutoPatch/AutoPatch.ini) must have a serial of at least N,\n"
                "                     e.g. the one last published; a lower one was rolled back\n"
                "                     (repeatable)\n"
                "  --sample N         check N files of each manifest, chosen at random, instead of\n"
                "                     all of them\n"
                "  --no-launcher      the tree has no launcher self-update (LauncherVersion/)\n"
                "  --timeout SECONDS  the time limit of the whole check (default %ld)\n"
                "  --low-speed-time SECONDS\n"
                "                     how long a fetch may stay below the floor (default %ld)\n",
                kDownloadLowSpeedLimit, kDownloadLowSpeedTime, kDefaultTimeLimit, kDownloadLowSpeedTime);
}

// The launcher joins server paths with backslashes; problem lines show them with
// slashes, as the launcher's log does.
std::string ToUrl(const std::string& path) {
    return BackslashToSlash(path);
}

// What bounds every fetch.
struct FetchLimits {
    Clock::time_point deadline; // the check's time limit
    long lowSpeedTime = kDownloadLowSpeedTime;
};

// What one fetch brought.
struct Fetched {
    bool ok = false;       // HTTP 2xx and within the bound
    long status = 0;       // the HTTP status, 0 when none came
    bool tooLarge = false; // more bytes than the bound
    bool timeUp = false;   // the time limit came first
    bool started = false;  // the server was asked (false: the time limit had passed)
    std::int64_t bytes = 0;
    std::string error; // the transfer error, unless an HTTP error status came
    // What the problem is, and what was found, for a problem line.
    std::string What() const {
        if (tooLarge) return "file too large";
        return status >= 300 ? "missing file" : "failed fetch";
    }
    std::string Found() const {
        if (tooLarge) return "more bytes than that";
        if (!error.empty()) return error;
        return status == 0 ? "no answer" : "HTTP " + std::to_string(status);
    }
};

struct WriteTarget {
    UniqueFile file;
    std::int64_t bytes = 0;
    std::int64_t limit = 0;
    bool tooLarge = false;
};

extern "C" std::size_t CheckWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto* target = static_cast<WriteTarget*>(user);
    const std::size_t n = size * count;
    if (target->bytes + static_cast<std::int64_t>(n) > target->limit) {
        target->tooLarge = true;
        return 0;
    }
    if (std::fwrite(data, 1, n, target->file.get()) != n) return 0;
    target->bytes += static_cast<std::int64_t>(n);
    return n;
}

// Fetches url into localPath as the launcher does: the same request URL, at most
// maxBytes, the same low-speed floor; and no further than the time limit.
Fetched Fetch(const std::string& url, const std::string& localPath, std::int64_t maxBytes, const FetchLimits& limits) {
    Fetched result;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - Clock::now()).count();
    if (left <= 0) {
        result.timeUp = true;
        return result;
    }
    result.started = true;
    WriteTarget target;
    target.limit = maxBytes;
    target.file.reset(std::fopen(localPath.c_str(), "wb"));
    if (!target.file) {
        result.error = "cannot write " + localPath;
        return result;
    }
    CurlEasyPtr easy(curl_easy_init());
    CURL* h = easy.get();
    if (!h) {
        result.error = "cannot start a transfer";
        return result;
    }
    // The cache-busting query as well: a cache in front of the server answers the
    // check no more than it answers the launcher.
    const std::string request = PrepareDownloadUrls(url, CacheBustingSuffix()).request;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, request.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CheckWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &target);
    // An error page is not the file: its status is the finding, its body is not read.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeout);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedTime);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kDownloadLowSpeedLimit);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    easy.reset();
    target.file.reset();
    result.bytes = target.bytes;
    result.tooLarge = target.tooLarge;
    if (rc != CURLE_OK && !target.tooLarge) result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
    if (result.status >= 400) result.error.clear();
    // libcurl measures its time-out from its own start, a little after the time left
    // was taken, and may end a few milliseconds before the deadline.
    constexpr auto kTimerSlack = std::chrono::milliseconds(100);
    result.timeUp = rc == CURLE_OPERATION_TIMEDOUT && Clock::now() + kTimerSlack >= limits.deadline;
    result.ok = rc == CURLE_OK && result.status >= 200 && result.status < 300;
    return result;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

// A file whose size and MD5 a manifest or a description declares.
struct FileJob {
    std::string url;
    std::int64_t size = 0;
    std::string md5;
};

class Checker {
public:
    Checker(std::string base, std::string key, fs::path temp, long sample, FetchLimits limits, long timeLimit,
            std::map<std::string, std::int64_t> minSerials)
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
    fs::path m_temp;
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

void Checker::Report(int& count, const char* prefix, const std::string& what, const std::string& url,
                     const std::string& expected, const std::string& found) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++count;
    std::printf("%s%s: %s: expected %s, found %s\n", prefix, what.c_str(), url.c_str(), expected.c_str(),
                found.c_str());
    std::fflush(stdout);
}

void Checker::Problem(const std::string& what, const std::string& url, const std::string& expected,
                      const std::string& found) {
    Report(m_problems, "", what, url, expected, found);
}

void Checker::Warning(const std::string& what, const std::string& url, const std::string& expected,
                      const std::string& found) {
    Report(m_warnings, "warning: ", what, url, expected, found);
}

bool Checker::TimeUp(const std::string& url, const Fetched& got) {
    if (!got.timeUp) return false;
    if (got.started)
        Problem("time limit reached", url, "the file within the check's " + std::to_string(m_timeLimit) + " s",
                "a fetch unfinished after " + std::to_string(got.bytes) + " bytes");
    else
        ++m_unstarted;
    return true;
}

void Checker::ReportUnstarted() {
    if (m_unstarted > 0)
        Problem("time limit reached", m_base, "every file checked within " + std::to_string(m_timeLimit) + " s",
                std::to_string(m_unstarted) + " fetches not started (and what they would have listed)");
}

bool Checker::FetchServerFile(const std::string& url, std::int64_t maxBytes, const std::string& localPath) {
    const Fetched got = Get(url, localPath, maxBytes);
    if (TimeUp(url, got)) return false;
    if (!got.ok) {
        Problem(got.What(), url, got.tooLarge ? "at most " + std::to_string(maxBytes) + " bytes" : "HTTP 200",
                got.Found());
        return false;
    }
    ++m_files;
    m_bytes += got.bytes;
    if (m_key.empty()) return true;
    const std::string sigUrl = url + ".sig";
    const std::string sigPath = localPath + ".sig";
    const Fetched sig = Get(sigUrl, sigPath, static_cast<std::int64_t>(kEd25519SignatureBytes));
    if (TimeUp(sigUrl, sig)) return true;
    if (!sig.ok)
        Problem("missing signature", sigUrl, "a signature of " + std::to_string(kEd25519SignatureBytes) + " bytes",
                sig.Found());
    else if (!Ed25519VerifyFile(m_key, localPath, sigPath))
        Problem("wrong signature", sigUrl, "a signature that verifies with the key",
                std::to_string(sig.bytes) + " bytes that do not");
    int count = 0;
    const char* const* names = FreshEntryPoints(count);
    for (int i = 0; i < count; ++i)
        if (url == ToUrl(m_base + "/" + names[i])) CheckStatement(names[i], url, localPath);
    return true;
}

void Checker::CheckStatement(const std::string& name, const std::string& url, const std::string& localPath) {
    const std::string statementUrl = url + kFreshSuffix, sigUrl = statementUrl + ".sig";
    const std::string statementPath = localPath + kFreshSuffix, sigPath = statementPath + ".sig";
    const Fetched got = Get(statementUrl, statementPath, static_cast<std::int64_t>(kFreshStatementLimit));
    if (TimeUp(statementUrl, got)) return;
    if (!got.ok) {
        Problem(got.tooLarge ? "statement too large" : "missing statement", statementUrl,
                "a freshness statement of at most " + std::to_string(kFreshStatementLimit) + " bytes", got.Found());
        return;
    }
    const Fetched sig = Get(sigUrl, sigPath, static_cast<std::int64_t>(kEd25519SignatureBytes));
    if (TimeUp(sigUrl, sig)) return;
    if (!sig.ok) {
        Problem("missing statement signature", sigUrl,
                "a signature of " + std::to_string(kEd25519SignatureBytes) + " bytes", sig.Found());
        return;
    }
    if (!Ed25519VerifyFile(m_key, statementPath, sigPath)) {
        Problem("wrong statement signature", sigUrl, "a signature that verifies with the key",
                std::to_string(sig.bytes) + " bytes that do not");
        return;
    }
    std::string text, why, bytes;
    FreshStatement statement;
    if (!ReadWhole(statementPath, text) || !ParseFreshStatement(text, statement, why)) {
        Problem("unreadable statement", statementUrl, "[fresh] with file, md5, serial and expires",
                why.empty() ? "a file that cannot be read" : why);
        return;
    }
    ReadWhole(localPath, bytes);
    const std::string md5 = FreshMd5Of(bytes);
    const auto min = m_minSerials.find(name);
    const std::int64_t minSerial = min == m_minSerials.end() ? 0 : min->second;
    // The publisher's clock is taken to be right: no grace.
    const std::int64_t now = FreshnessNow();
    FreshFault fault = FreshFault::None;
    why = CheckFreshStatement(statement, name, md5, minSerial, now, 0, &fault);
    switch (fault) {
    case FreshFault::None:
        if (statement.expires - now < kStatementWarningSeconds)
            Warning("statement expiring soon", statementUrl, "an expiry more than 3 days after " + FormatUtcTime(now),
                    "expires=" + FormatUtcTime(statement.expires));
        return;
    case FreshFault::OtherFile:
        Problem("statement of another file", statementUrl, "file=" + name, "file=" + statement.file);
        return;
    case FreshFault::Md5:
        Problem("statement of other bytes", statementUrl, "md5=" + md5, "md5=" + statement.md5);
        return;
    case FreshFault::OlderSerial:
        Problem("rolled-back statement", statementUrl, "a serial of at least " + std::to_string(minSerial),
                "serial=" + std::to_string(statement.serial));
        return;
    case FreshFault::Expired:
        Problem("expired statement", statementUrl, "an expiry after " + FormatUtcTime(now),
                "expires=" + FormatUtcTime(statement.expires));
        return;
    }
    Problem("wrong statement", statementUrl, "a statement that vouches for the file", why);
}

bool Checker::FetchVersion(const std::string& url, std::string& version) {
    const std::string local = TempPath("version");
    if (!FetchServerFile(url, kMaxVersionFileBytes, local)) return false;
    std::string bytes;
    ReadWhole(local, bytes);
    std::string text;
    // A version text ends where the launcher's C string reader of the file stops.
    if (!ReadVersionText(bytes, text) || std::string(text.c_str()).empty()) {
        Problem("unreadable version file", url, "a version text of 1 to 63 bytes",
                std::to_string(bytes.size()) + " bytes without one");
        return false;
    }
    version = text.c_str();
    return true;
}

void Checker::CheckRepairTree(const char* versionSuffix, const char* folderSuffix, std::string* versionOut) {
    std::string version;
    if (!FetchVersion(ToUrl(m_base + versionSuffix), version)) return;
    if (versionOut) *versionOut = version;
    const std::string folder = m_base + folderSuffix;
    const std::string manifestUrl = ToUrl(folder + version + "\\GameInfo.ini");
    const std::string local = TempPath("GameInfo.ini");
    if (!FetchServerFile(manifestUrl, kMaxServerFileBytes, local)) return;
    std::string bytes;
    ReadWhole(local, bytes);
    VqVersionRepairInfo manifest;
    if (!manifest.InputVerRepairInfoBytes(bytes, manifestUrl)) {
        Problem("unreadable manifest", manifestUrl, "a plain or scrambled manifest", "one that cannot be read");
        return;
    }
    // The repair fetches its files from the folder of the version the manifest names.
    const std::string manifestVersion = manifest.GetVersion();
    if (manifestVersion != version)
        Problem("manifest of another version", manifestUrl, "version " + version, "version " + manifestVersion);
    std::vector<VqVersionRepairEntry> entries = manifest.GetEntries();
    for (const auto& entry : entries) {
        // The launcher refuses the whole manifest for one such path.
        if (!IsSafeRelativePath(entry.m_strPath))
            Problem("unsafe path in manifest", manifestUrl, "a relative path inside the game folder",
                    "\"" + entry.m_strPath + "\"");
    }
    if (m_sample >= 0 && static_cast<std::size_t>(m_sample) < entries.size()) {
        std::mt19937_64 random{std::random_device{}()};
        std::shuffle(entries.begin(), entries.end(), random);
        entries.resize(static_cast<std::size_t>(m_sample));
    }
    for (const auto& entry : entries) {
        if (!IsSafeRelativePath(entry.m_strPath)) continue;
        m_jobs.push_back({ToUrl(folder + manifestVersion + "\\" + entry.m_strPath), entry.m_nSize, entry.m_strMd5});
    }
}

void Checker::AddPackages(const std::string& description, const std::string& descriptionUrl,
                          const std::string& prefix) {
    const int count = ReadPackageCount(description);
    for (int i = 0; i < count; ++i) {
        PackageLine line;
        if (ReadPackageLine(description, i, line) != PackageLineResult::Ok) {
            Problem("unreadable package line", descriptionUrl,
                    "Package" + std::to_string(i) + " = name,file count,size,MD5 with a safe name", "a line without");
            continue;
        }
        m_jobs.push_back({ToUrl(prefix + "\\" + line.name), line.size, line.md5});
    }
}

void Checker::CheckInstall(std::string* versionOut) {
    std::string version;
    if (!FetchVersion(ToUrl(m_base + GAME_INSTALL_VERSION_SUFFIX), version)) return;
    if (versionOut) *versionOut = version;
    const std::string prefix = m_base + GAME_INSTALL_FOLDER_SUFFIX + version;
    const std::string url = ToUrl(prefix + "\\intallinfo_" + version + ".ini");
    const std::string local = TempPath("intallinfo.ini");
    if (!FetchServerFile(url, kMaxServerFileBytes, local)) return;
    // Read as downloaded, as the install reads it.
    if (ReadPackageCount(local) <= 0) {
        Problem("install without packages", url, "PackageNum of at least 1", "none that can be read");
        return;
    }
    AddPackages(local, url, prefix);
}

void Checker::CheckPatches(const std::vector<std::string>& moreVersions, const std::string& repairVersion) {
    const std::string url = ToUrl(m_base + GAME_PATCH_VERSION_SUFFIX);
    const std::string local = TempPath("AutoPatch.ini");
    if (!FetchServerFile(url, kMaxServerFileBytes, local)) return;
    std::string now;
    std::map<std::string, std::string> steps;
    if (!ReadPatchHistory(local, now, steps)) {
        Problem("unreadable patch history", url, "PatchNum of at least 1 and VersionNow", "a history without");
        return;
    }
    if (!repairVersion.empty() && repairVersion != now)
        Problem("repair tree of another version", ToUrl(m_base + GAME_REPAIR_VERSION_SUFFIX), "version " + now,
                "version " + repairVersion);
    for (const auto& [from, to] : steps) {
        const std::string folderName = "AutoPatch_" + from + "_" + to;
        const std::string descriptionName = "patchinfo_" + from + "_" + to + ".ini";
        const std::string prefix = m_base + GAME_PATCH_FOLDER_SUFFIX + from + "_" + to;
        const std::string descriptionUrl = ToUrl(prefix + "\\" + descriptionName);
        if (!IsSafeRelativePath(folderName) || !IsSafeRelativePath(descriptionName)) {
            Problem("unsafe step", url, "versions that name a folder of the tree", from + " -> " + to);
            continue;
        }
        const std::string description = TempPath(descriptionName);
        if (!FetchServerFile(descriptionUrl, kMaxServerFileBytes, description)) continue;
        VqPatchInfo info;
        info.InputPatchInfoFile(description); // unscrambles it in place, as the patch step does
        if (info.GetVersionOld() != from || info.GetVersionNew() != to) {
            Problem("description of another step", descriptionUrl, from + " -> " + to,
                    info.GetVersionOld() + " -> " + info.GetVersionNew());
            continue;
        }
        AddPackages(description, descriptionUrl, prefix);
    }
    // Every version the tree names must be patched up to the newest one.
    for (const auto& [version, end] : PatchChainsNotReaching(steps, moreVersions, now))
        Problem("broken patch chain", url, "a chain from " + version + " to " + now, "one that ends at " + end);
}

void Checker::CheckFile(const FileJob& job, const std::string& localPath, VqChecksum& md5) {
    // The declared size is the most the launcher's download may bring.
    const Fetched got = Get(job.url, localPath, std::max<std::int64_t>(job.size, 0));
    if (TimeUp(job.url, got)) return;
    if (!got.ok && !got.tooLarge) {
        Problem(got.What(), job.url, "HTTP 200", got.Found());
        return;
    }
    ++m_files;
    m_bytes += got.bytes;
    if (got.tooLarge) {
        Problem("wrong size", job.url, std::to_string(job.size) + " bytes", "more");
        return;
    }
    if (got.bytes != job.size) {
        Problem("wrong size", job.url, std::to_string(job.size) + " bytes", std::to_string(got.bytes) + " bytes");
        return;
    }
    std::string text;
    // An empty file has no digest to compare with.
    if (got.bytes > 0 && (!md5.HexDigestFile(localPath, text) || text != job.md5))
        Problem("wrong MD5", job.url, job.md5, text.empty() ? "none" : text);
}

void Checker::RunFileJobs() {
    std::atomic<std::size_t> next{0};
    auto worker = [&](int index) {
        VqChecksum_MD5 md5;
        const std::string local = (m_temp / ("file-" + std::to_string(index))).string();
        for (std::size_t i = next++; i < m_jobs.size(); i = next++) {
            CheckFile(m_jobs[i], local, md5);
            std::error_code ec;
            fs::remove(local, ec);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kParallelFetches; ++t) threads.emplace_back(worker, t);
    for (std::thread& t : threads) t.join();
    m_jobs.clear();
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "vqpublish %s: %s (see --help)\n", kName, message.c_str());
    return 2;
}

int RunCheck(int argc, char** argv) {
    PublishArgs args(argc, argv, {"key", "sample", "timeout", "low-speed-time", "min-serial"}, {"no-launcher"});
    if (args.Help()) {
        Help();
        return 0;
    }
    if (!args.Ok()) return Usage(args.Error());
    if (args.Positional().size() != 1) return Usage("name one URL");
    std::string base = args.Positional()[0];
    if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) return Usage("the URL must be http or https");
    while (!base.empty() && base.back() == '/') base.pop_back();

    std::string key;
    if (args.Has("key")) {
        const std::string given = args.Value("key");
        if (!ReadKeyFile(given, key) && !(HexToBytes(given, key) && key.size() == kEd25519KeyBytes))
            return Usage("--key needs a public key file or 64 hex digits");
    }
    std::map<std::string, std::int64_t> minSerials;
    for (const std::string& given : args.Values("min-serial")) {
        const std::size_t eq = given.rfind('=');
        std::int64_t serial = 0;
        const std::string file = eq == std::string::npos ? std::string() : given.substr(0, eq);
        if (file.empty() || FreshEntryPointOf(file) != file || !ParseFreshSerial(given.substr(eq + 1), serial))
            return Usage("--min-serial needs FILE=N: LauncherVersion/version, GameVersion/version, "
                         "InstallVersion/version or AutoPatch/AutoPatch.ini, and a serial of 1 to 2^63-1");
        minSerials[file] = serial;
    }
    if (!minSerials.empty() && key.empty()) return Usage("--min-serial needs --key: statements are checked with it");
    long sample = -1;
    if (args.Has("sample")) {
        const std::string text = args.Value("sample");
        char* end = nullptr;
        sample = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || sample < 0) return Usage("--sample needs a count of files");
    }
    long timeLimit = kDefaultTimeLimit;
    FetchLimits limits;
    for (auto [option, value] : {std::pair{"timeout", &timeLimit}, std::pair{"low-speed-time", &limits.lowSpeedTime}}) {
        if (!args.Has(option)) continue;
        const std::string text = args.Value(option);
        char* end = nullptr;
        errno = 0;
        *value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || *value <= 0 || errno == ERANGE)
            return Usage(std::string("--") + option + " needs a number of seconds");
    }
    // Counted from here: the whole walk, every fetch included.
    limits.deadline = Clock::now() + std::chrono::seconds(std::min(timeLimit, kLongestTimeLimit));

    const char* tmpdir = std::getenv("TMPDIR");
    std::string tempTemplate = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/vqpublish-check-XXXXXX";
    if (!::mkdtemp(tempTemplate.data())) return PublishError(kName, "cannot create a temporary folder");
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } cleanup{tempTemplate.c_str()};
    if (!CurlGlobalInit()) return PublishError(kName, "cannot start libcurl");

    Checker checker(base, key, cleanup.p, sample, limits, timeLimit, minSerials);
    if (!args.Has("no-launcher")) checker.CheckRepairTree(SELF_PATCH_VERSION_SUFFIX, SELF_PATCH_FOLDER_SUFFIX, nullptr);
    std::string repairVersion, installVersion;
    checker.CheckRepairTree(GAME_REPAIR_VERSION_SUFFIX, GAME_REPAIR_FOLDER_SUFFIX, &repairVersion);
    checker.CheckInstall(&installVersion);
    checker.CheckPatches({installVersion}, repairVersion);
    checker.RunFileJobs();
    checker.ReportUnstarted();
    CurlGlobalCleanup();

    const int problems = checker.Problems(), warnings = checker.Warnings();
    std::printf("vqpublish check: %s: %d problem%s, %d warning%s; %lld files checked (%lld bytes)\n", base.c_str(),
                problems, problems == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s",
                static_cast<long long>(checker.FilesChecked()), static_cast<long long>(checker.BytesChecked()));
    return problems == 0 ? 0 : 1;
}

SubcommandRegistration g_check(kName, "checks a published server tree over HTTP as the launcher reads it", RunCheck);
} // namespace
