// The check's walk: each server file fetched, verified and read as the launcher does.
#include "tools/publish/PublishCheckWalk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "checksum/VqChecksum.h"
#include "patch/VqPatchInfo.h"
#include "patch/VqVersionRepairInfo.h"
#include "platform/LauncherImage.h"
#include "procedure/PackageList.h"
#include "procedure/PatchHistory.h"
#include "procedure/ServerConfig.h"
#include "signature/Freshness.h"
#include "signature/UpdateSignature.h"
#include "tools/publish/PublishSign.h"
#include "util/PathSafety.h"
#include "util/ServerLimits.h"
#include "util/StringUtil.h"

namespace fs = std::filesystem;

namespace publish_check {
namespace {
// Files fetched at once: enough to hide the round trips of many small files without
// loading the server.
constexpr int kParallelFetches = 4;
// A freshness statement expiring sooner than this is a warning: it must be renewed.
constexpr std::int64_t kStatementWarningSeconds = 3 * 24 * 60 * 60;
} // namespace

// Counts and prints one finding. The caller passes the counter to raise, and the lock covers both
// the counting and the printing, because the workers of RunFileJobs report at the same time. The
// lock is taken here, so a caller must not already hold it. Flushing after each line shows
// findings at once even when the output goes to a file or a pipe.
void Checker::Report(int& count, const char* prefix, const std::string& what, const std::string& url,
                     const std::string& expected, const std::string& found) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++count;
    std::printf("%s%s: %s: expected %s, found %s\n", prefix, what.c_str(), url.c_str(), expected.c_str(),
                found.c_str());
    std::fflush(stdout);
}

// A file answered with status 404, for example, prints as "missing file: URL: expected HTTP 200,
// found HTTP 404".
void Checker::Problem(const std::string& what, const std::string& url, const std::string& expected,
                      const std::string& found) {
    Report(m_problems, "", what, url, expected, found);
}

void Checker::Warning(const std::string& what, const std::string& url, const std::string& expected,
                      const std::string& found) {
    Report(m_warnings, "warning: ", what, url, expected, found);
}

// True tells the caller to give up on this fetch, as its end is already recorded. A fetch that had
// begun gets a line of its own; one that found no time left is only counted, so a long queue after
// the deadline does not print a line for each file.
bool Checker::TimeUp(const std::string& url, const Fetched& got) {
    if (!got.timeUp) return false;
    if (got.started)
        Problem("time limit reached", url, "the file within the check's " + std::to_string(m_timeLimit) + " s",
                "a fetch unfinished after " + std::to_string(got.bytes) + " bytes");
    else
        ++m_unstarted;
    return true;
}

// Sums up in one line what TimeUp only counted. The files that an unfetched manifest or
// description would have listed are unknown, so the number covers only fetches that were tried.
void Checker::ReportUnstarted() {
    if (m_unstarted > 0)
        Problem("time limit reached", m_base, "every file checked within " + std::to_string(m_timeLimit) + " s",
                std::to_string(m_unstarted) + " fetches not started (and what they would have listed)");
}

// Fetches a file that the walk itself reads, such as a version file, a manifest or a description.
// The result says only whether the file arrived: a missing or wrong signature is reported but
// still gives true, so the walk goes on and one run finds as many problems as it can.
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
    // The bound is the exact size of a signature. A longer file therefore fails as a fetch and is
    // reported as missing, while a shorter one arrives and is left to the verification.
    const Fetched sig = Get(sigUrl, sigPath, static_cast<std::int64_t>(kEd25519SignatureBytes));
    // The file itself is here, so the caller can still read it.
    if (TimeUp(sigUrl, sig)) return true;
    if (!sig.ok)
        Problem("missing signature", sigUrl, "a signature of " + std::to_string(kEd25519SignatureBytes) + " bytes",
                sig.Found());
    else if (!Ed25519VerifyFile(m_key, localPath, sigPath))
        Problem("wrong signature", sigUrl, "a signature that verifies with the key",
                std::to_string(sig.bytes) + " bytes that do not");
    // Only the files that change in place have a statement. The names are joined to the base and
    // put into slash form, because the callers pass their URLs in that form. A wrong signature of
    // the file does not keep its statement from being checked.
    int count = 0;
    const char* const* names = FreshEntryPoints(count);
    for (int i = 0; i < count; ++i)
        if (url == ToUrl(m_base + "/" + names[i])) CheckStatement(names[i], url, localPath);
    return true;
}

// Handles a statement without a signature line, whose signature is a file of its own beside it.
// Each false has already been reported or counted, so the caller returns without a word.
bool Checker::DetachedStatementSigned(const std::string& statementUrl, const std::string& statementPath) {
    const std::string sigUrl = statementUrl + ".sig", sigPath = statementPath + ".sig";
    const Fetched sig = Get(sigUrl, sigPath, static_cast<std::int64_t>(kEd25519SignatureBytes));
    if (TimeUp(sigUrl, sig)) return false;
    if (!sig.ok) {
        Problem("missing statement signature", sigUrl,
                "a signature line, or a signature of " + std::to_string(kEd25519SignatureBytes) + " bytes beside it",
                sig.Found());
        return false;
    }
    if (!Ed25519VerifyFile(m_key, statementPath, sigPath)) {
        Problem("wrong statement signature", sigUrl, "a signature that verifies with the key",
                std::to_string(sig.bytes) + " bytes that do not");
        return false;
    }
    return true;
}

// Checks one statement against the copy of its file that was just fetched. The signature comes
// before the parsing, so no field is used from a text that did not verify. The first fault ends
// the check, which gives a statement at most one line.
void Checker::CheckStatement(const std::string& name, const std::string& url, const std::string& localPath) {
    const std::string statementUrl = url + kFreshSuffix, statementPath = localPath + kFreshSuffix;
    const Fetched got = Get(statementUrl, statementPath, static_cast<std::int64_t>(kFreshStatementLimit));
    if (TimeUp(statementUrl, got)) return;
    if (!got.ok) {
        Problem(got.tooLarge ? "statement too large" : "missing statement", statementUrl,
                "a freshness statement of at most " + std::to_string(kFreshStatementLimit) + " bytes", got.Found());
        return;
    }
    // As the launcher reads it: the signature line, or else the older form's file beside.
    std::string served, text, signature;
    ReadWhole(statementPath, served);
    // When the split succeeds, the signature is checked over the text without its signature line.
    // Otherwise the whole served content is the text, and its signature is fetched separately.
    if (SplitSignedStatement(served, text, signature)) {
        if (!Ed25519Verify(m_key, text, signature)) {
            Problem("wrong statement signature", statementUrl, "a signature line that verifies with the key",
                    "one that does not");
            return;
        }
    } else if (text = served; !DetachedStatementSigned(statementUrl, statementPath)) {
        return;
    }
    std::string why, bytes;
    FreshStatement statement;
    if (!ParseFreshStatement(text, statement, why)) {
        Problem("unreadable statement", statementUrl, "[fresh] with file, md5, serial and expires",
                why.empty() ? "a file that cannot be read" : why);
        return;
    }
    // The digest is taken from the local copy, not from a second fetch, so the statement is held
    // against the same bytes whose signature was checked.
    ReadWhole(localPath, bytes);
    const std::string md5 = FreshMd5Of(bytes);
    // Without --min-serial for this file the minimum is 0, below the smallest serial that option
    // accepts.
    const auto min = m_minSerials.find(name);
    const std::int64_t minSerial = min == m_minSerials.end() ? 0 : min->second;
    // The publisher's clock is taken to be right: no grace.
    const std::int64_t now = FreshnessNow();
    FreshFault fault = FreshFault::None;
    // Stands in for the release a launcher has already taken. Its serial is the minimum from the
    // command line; its epoch is copied from the statement itself, so the two epochs are equal.
    TakenRelease minimum;
    minimum.serial = minSerial;
    minimum.epoch = statement.epoch; // an epoch is judged by the launcher alone
    why = CheckFreshStatement(statement, name, md5, minimum, now, 0, &fault);
    switch (fault) {
    case FreshFault::None:
        // The margin is 259200 seconds. A statement with two days left has 172800 and gets the
        // warning; one with exactly three days left does not.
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
    // These have no wording of their own and go on to the general line after the switch, which
    // prints the reason CheckFreshStatement gave.
    case FreshFault::OlderEpoch:
    case FreshFault::SameSerialOtherRelease: break;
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

// The version files share one temporary name, so the text is taken out here, before another call
// fetches over it.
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
    // Assigning through the C string cuts the text at its first zero byte, the same cut the test
    // above used. A file that starts with a zero byte therefore counts as having no version.
    version = text.c_str();
    return true;
}

// Serves the launcher's tree and the game's, which have the same layout: the version file names a
// folder, the manifest in it lists the files, and those are queued for RunFileJobs. versionOut may
// be null; otherwise it is set as soon as the version is read, so CheckPatches can use it even
// when the manifest then fails.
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
    // The walk goes on after this. If the version file says 1.5 and the manifest 1.4, the manifest
    // came from the folder of 1.5 but its files are looked for in that of 1.4.
    if (manifestVersion != version)
        Problem("manifest of another version", manifestUrl, "version " + version, "version " + manifestVersion);
    // The walk's own list, because the sampling below shuffles and shortens it.
    std::vector<VqVersionRepairEntry> entries = manifest.GetEntries();
    // Runs over the full list before any sampling, so an unsafe path is found even when the sample
    // would have left it out.
    for (const auto& entry : entries) {
        // The launcher refuses the whole manifest for one such path.
        if (!IsSafeRelativePath(entry.m_strPath))
            Problem("unsafe path in manifest", manifestUrl, "a relative path inside the game folder",
                    "\"" + entry.m_strPath + "\"");
    }
    // Only the launcher's tree has the launcher's executable to look for. This comes before the
    // sampling so that the executable can be taken out of the list first.
    if (std::strcmp(versionSuffix, SELF_PATCH_VERSION_SUFFIX) == 0)
        AddLauncherEntries(entries, manifestUrl, folder + manifestVersion + "\\");
    // With 500 entries and a sample of 20, the list is shuffled and its first 20 are kept, a new
    // choice on each run. A sample as large as the list keeps everything. The test for a negative
    // count comes first because the cast would turn it into a huge number.
    if (m_sample >= 0 && static_cast<std::size_t>(m_sample) < entries.size()) {
        std::mt19937_64 random{std::random_device{}()};
        std::shuffle(entries.begin(), entries.end(), random);
        entries.resize(static_cast<std::size_t>(m_sample));
    }
    for (const auto& entry : entries) {
        // Already reported above, and not fetched.
        if (!IsSafeRelativePath(entry.m_strPath)) continue;
        m_jobs.push_back({ToUrl(folder + manifestVersion + "\\" + entry.m_strPath), entry.m_nSize, entry.m_strMd5});
    }
}

// Moves the launcher's executable from the list straight into the jobs, marked so that CheckFile
// also looks inside it. The name must match exactly, case included. When it is not listed, that is
// reported and the other entries are still queued.
void Checker::AddLauncherEntries(std::vector<VqVersionRepairEntry>& entries, const std::string& manifestUrl,
                                 const std::string& prefix) {
    const auto launcher = std::find_if(entries.begin(), entries.end(), [](const VqVersionRepairEntry& e) {
        return e.m_strPath == kLauncherExecutableName;
    });
    if (launcher == entries.end()) {
        Problem("bad launcher", manifestUrl, std::string("a manifest that lists ") + kLauncherExecutableName, "none");
        return;
    }
    // Out of the sample: it is fetched whatever the sample holds.
    m_jobs.push_back({ToUrl(prefix + launcher->m_strPath), launcher->m_nSize, launcher->m_strMd5, true});
    // Erased so that the same file is not fetched a second time with the rest. The job is queued
    // first, because erasing ends the use of the iterator.
    entries.erase(launcher);
}

// Queues the packages a description lists. The description is read from its local copy, and its
// URL serves only for the problem lines. Packages are numbered from 0, so a count of 3 reads
// Package0 to Package2. Sampling does not apply to them.
void Checker::AddPackages(const std::string& description, const std::string& descriptionUrl,
                          const std::string& prefix) {
    const int count = ReadPackageCount(description);
    for (int i = 0; i < count; ++i) {
        PackageLine line;
        if (ReadPackageLine(description, i, line) != PackageLineResult::Ok) {
            Problem("unreadable package line", descriptionUrl,
                    "Package" + std::to_string(i) + " = name,file count,size,MD5 with a safe name", "a line without");
            // One bad line does not hide the packages after it.
            continue;
        }
        m_jobs.push_back({ToUrl(prefix + "\\" + line.name), line.size, line.md5});
    }
}

// The version names both the folder and the description: for version 1.20 the file is
// "intallinfo_1.20.ini" in the folder that ends in 1.20. That spelling is part of the server's
// path and has to stay as it is.
void Checker::CheckInstall(std::string* versionOut) {
    std::string version;
    if (!FetchVersion(ToUrl(m_base + GAME_INSTALL_VERSION_SUFFIX), version)) return;
    // Handed out before the description is fetched, so CheckPatches can test the chain from this
    // version even when the description fails.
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

// Reads the history into the newest version and a map of steps, queues the packages of each step,
// and then follows the chains. moreVersions holds versions named elsewhere in the tree that must
// also reach the newest one.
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
    // The map is keyed by the old version, so a version has one step leading on from it. A step
    // from 1.0 to 1.1 gives the folder name "AutoPatch_1.0_1.1" and the description
    // "patchinfo_1.0_1.1.ini".
    for (const auto& [from, to] : steps) {
        const std::string folderName = "AutoPatch_" + from + "_" + to;
        const std::string descriptionName = "patchinfo_" + from + "_" + to + ".ini";
        const std::string prefix = m_base + GAME_PATCH_FOLDER_SUFFIX + from + "_" + to;
        const std::string descriptionUrl = ToUrl(prefix + "\\" + descriptionName);
        // The versions come out of the server's file, and the description's name is also used for
        // a local file below. A version with path parts in it must be stopped before either use.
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
        // Has to follow InputPatchInfoFile, which leaves the description readable in place. The
        // signature is not affected: FetchServerFile verified it earlier, over the bytes as
        // served.
        AddPackages(description, descriptionUrl, prefix);
    }
    // Every version the tree names must be patched up to the newest one.
    for (const auto& [version, end] : PatchChainsNotReaching(steps, moreVersions, now))
        Problem("broken patch chain", url, "a chain from " + version + " to " + now, "one that ends at " + end);
}

// Checks one listed file by size, then MD5, then, for the launcher, its content. The first fault
// ends the check, so a file gets at most one line. It runs on several threads at once, and the
// local path and the digest object must belong to the calling worker alone.
void Checker::CheckFile(const FileJob& job, const std::string& localPath, VqChecksum& md5) {
    // The declared size is the most the launcher's download may bring.
    const Fetched got = Get(job.url, localPath, std::max<std::int64_t>(job.size, 0));
    if (TimeUp(job.url, got)) return;
    // Too many bytes is a finding about the size, not a failed fetch, and is left for the test
    // below.
    if (!got.ok && !got.tooLarge) {
        Problem(got.What(), job.url, "HTTP 200", got.Found());
        return;
    }
    ++m_files;
    m_bytes += got.bytes;
    // The transfer was cut off at the bound, so the real size is unknown. With 100 bytes declared
    // and 150 on the server, the line says "more" and not 150.
    if (got.tooLarge) {
        Problem("wrong size", job.url, std::to_string(job.size) + " bytes", "more");
        return;
    }
    if (got.bytes != job.size) {
        Problem("wrong size", job.url, std::to_string(job.size) + " bytes", std::to_string(got.bytes) + " bytes");
        return;
    }
    // Stays empty when no digest could be made, which is then reported as "none".
    std::string text;
    // An empty file has no digest to compare with.
    if (got.bytes > 0 && (!md5.HexDigestFile(localPath, text) || text != job.md5)) {
        Problem("wrong MD5", job.url, job.md5, text.empty() ? "none" : text);
        return;
    }
    // Read, never run. A launcher for another system carries no such sections.
    if (!job.launcher || !IsElfFile(localPath)) return;
    const std::string why = CheckLauncherExecutable(localPath);
    if (!why.empty()) Problem("bad launcher", job.url, "a launcher whose window module and skin load", why);
}

// Fetches the queue with a fixed number of threads. The queue must be complete before the call,
// because the workers read it without a lock. After the deadline they still run through the
// remaining jobs, but each fetch returns at once and is only counted for ReportUnstarted.
void Checker::RunFileJobs() {
    std::atomic<std::size_t> next{0};
    auto worker = [&](int index) {
        // The digest object and the file name, "file-0" to "file-3", are each worker's own, so no
        // worker overwrites what another is reading.
        VqChecksum_MD5 md5;
        const std::string local = (m_temp / ("file-" + std::to_string(index))).string();
        // The atomic counter gives each index to one worker. With 10 jobs, 0 to 9 are handed out
        // once each, and the workers that then draw 10 to 13 stop.
        for (std::size_t i = next++; i < m_jobs.size(); i = next++) {
            CheckFile(m_jobs[i], local, md5);
            std::error_code ec;
            // Removed after each job, so the folder holds no more than one listed file per worker
            // however large the tree is.
            fs::remove(local, ec);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kParallelFetches; ++t) threads.emplace_back(worker, t);
    // The workers use the counter and the queue by reference, so all must have ended before the
    // queue is cleared and this function returns.
    for (std::thread& t : threads) t.join();
    m_jobs.clear();
}

} // namespace publish_check
