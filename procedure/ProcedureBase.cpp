/*
 * Holds the steps shared by the procedures: building mirror addresses, fetching files through the
 * attached downloader and checking what arrives. Each base address fills one slot of two parallel
 * arrays, a version file URL and a folder URL, and a fetch tries slots 0, 1 and 2 in that order.
 * Plain downloads end in DownloadFile, verified ones go through DownloadVerified, which adds
 * signature, freshness and content checks per mirror, and package lists are fetched in a loop with
 * lanes running ahead. InitCommon and AttachManager must come first: without a downloader every
 * fetch fails, and without a window notifications are dropped.
 */
#include "procedure/ProcedureBase.h"

#include "checksum/VqChecksum.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "platform/Window.h"
#include "procedure/FetchAhead.h"
#include "procedure/Notifications.h"
#include "procedure/PackageList.h"
#include "procedure/ProcedureManager.h"
#include "procedure/ServerConfig.h"
#include "signature/Freshness.h"
#include "signature/UpdateSignature.h"
#include "util/Log.h"

#include <cstdio>
#include <utility>
#include <vector>

// A null suffix becomes an empty string, since building a std::string from a null pointer is
// undefined.
ProcedureBase::ProcedureBase(const char* versionSuffix, const char* folderSuffix)
    : m_strVersionSuffix(versionSuffix ? versionSuffix : ""), m_strFolderSuffix(folderSuffix ? folderSuffix : "") {}

ProcedureBase::~ProcedureBase() = default;

// The suffix is appended as it stands, so any separator has to be in the base or the suffix. Slot
// n of both arrays must come from the same base, because the fetches treat an index as one mirror.
void ProcedureBase::SetUrl(std::string baseUrl) {
    m_strVersionUrl[0] = baseUrl + m_strVersionSuffix;
    m_strFolderUrl[0] = baseUrl + m_strFolderSuffix;
}

void ProcedureBase::SetBackupUrl1(std::string baseUrl) {
    m_strVersionUrl[1] = baseUrl + m_strVersionSuffix;
    m_strFolderUrl[1] = baseUrl + m_strFolderSuffix;
}

void ProcedureBase::SetBackupUrl2(std::string baseUrl) {
    m_strVersionUrl[2] = baseUrl + m_strVersionSuffix;
    m_strFolderUrl[2] = baseUrl + m_strFolderSuffix;
}

void ProcedureBase::InitCommon(WindowHandle window, Event* cancelEvent, std::string mainUrl, std::string backupUrl1,
                               std::string backupUrl2) {
    m_hWnd = window;
    m_hCancelEvent = cancelEvent;
    SetUrl(std::move(mainUrl));
    SetBackupUrl1(std::move(backupUrl1));
    SetBackupUrl2(std::move(backupUrl2));
}

// Both backup slots are filled from the default base, so a procedure set up this way still has
// three slots to try.
void ProcedureBase::InitCommon(WindowHandle window, Event* cancelEvent, std::string mainUrl) {
    InitCommon(window, cancelEvent, std::move(mainUrl), DefaultBackupBaseUrl(), DefaultBackupBaseUrl());
}

// The send is synchronous, so callers may pass pointers to their own local strings; the text has
// to live only until this returns.
LRESULT ProcedureBase::SendNotify(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!m_hWnd) return 0;
    return SendWindowMessage(m_hWnd, msg, wParam, lParam);
}

// A zero wait only polls the event, so this can be asked between steps without holding up the
// worker. With no event attached the procedure counts as not cancelled.
bool ProcedureBase::IsCancelled() const {
    return m_hCancelEvent && m_hCancelEvent->Wait(0);
}

// The downloader is looked up once, here; a null manager also clears it, after which DownloadFile
// returns false.
void ProcedureBase::AttachManager(ProcedureManager* manager) {
    m_pManager = manager;
    m_pDownloader = manager ? manager->GetDownloader() : nullptr;
}

// With ahead set, the transfer runs on that lane's own connection and obeys its stop flag;
// otherwise it is the ordinary download on the calling thread. The cache choice is made the same
// way for both.
bool ProcedureBase::DownloadFile(const std::string& url, const std::string& localPath, std::int64_t maxBytes,
                                 FetchTry fetchTry, const AheadLane* ahead) {
    if (!m_pDownloader) return false;
    const CacheUse cache = CacheUseOf(url, fetchTry);
    if (ahead)
        return m_pDownloader->DownloadAhead(ahead->lane, url, localPath, GetType(), maxBytes, cache, *ahead->stop);
    return m_pDownloader->DownloadFile(url, localPath, GetType(), maxBytes, cache);
}

// A cached answer is allowed only on the first try of a file whose content stays the same under
// its URL. A later try goes past the cache, as a damaged copy kept there would otherwise come back
// again.
CacheUse ProcedureBase::CacheUseOf(const std::string& url, FetchTry fetchTry) const {
    return fetchTry == FetchTry::First && !ChangesInPlace(url) ? CacheUse::FirstAttemptCached : CacheUse::Fresh;
}

// Matches the version URL of any slot, alone or followed by exactly ".sig", the freshness suffix,
// or that suffix plus ".sig". A longer name that merely starts the same way, such as the version
// URL plus "2", does not match. Empty slots are skipped because an empty prefix would match every
// URL.
bool ProcedureBase::ChangesInPlace(const std::string& url) const {
    const std::string fresh = kFreshSuffix;
    for (const std::string& versionUrl : m_strVersionUrl) {
        if (versionUrl.empty() || url.compare(0, versionUrl.size(), versionUrl) != 0) continue;
        const std::string beside = url.substr(versionUrl.size());
        if (beside.empty() || beside == ".sig" || beside == fresh || beside == fresh + ".sig") return true;
    }
    return false;
}

// Stops at the first mirror that delivers. Only the first request can count as a first try:
// starting from First the three slots get First, Again, Again; starting from Again all three get
// Again.
bool ProcedureBase::DownloadFromMirrors(const std::string (&urls)[3], const std::string& localPath,
                                        std::int64_t maxBytes, FetchTry first, const AheadLane* ahead) {
    FetchTry fetchTry = first;
    for (const std::string& url : urls) {
        if (DownloadFile(url, localPath, maxBytes, fetchTry, ahead)) return true;
        fetchTry = FetchTry::Again;
    }
    return false;
}

bool ProcedureBase::DownloadVersionFile(const std::string& localPath) {
    return DownloadFromMirrors(m_strVersionUrl, localPath, kMaxVersionFileBytes, FetchTry::First);
}

bool ProcedureBase::DownloadFromFolders(const std::string& relative, const std::string& localPath,
                                        std::int64_t maxBytes, FetchTry first, const AheadLane* ahead) {
    const std::string urls[3] = {m_strFolderUrl[0] + relative, m_strFolderUrl[1] + relative,
                                 m_strFolderUrl[2] + relative};
    return DownloadFromMirrors(urls, localPath, maxBytes, first, ahead);
}

// Works in two passes over the description: the first validates and totals, the second fetches and
// reports. The result is one of the codes the caller put in fetch, so the same loop serves
// procedures with different code numbers.
int ProcedureBase::FetchPackageList(const PackageFetch& fetch) {
    const int count = ReadPackageCount(fetch.descriptionPath);
    double total = 0;
    // What the lanes ahead read: the loop below reads each line again, as it did.
    std::vector<PackageLine> lines;
    // Every line is read before the first download, so a bad one ends the run with sizeError while
    // nothing has been fetched. As no line is skipped, lines[j] is package j.
    for (int i = 0; i < count; ++i) {
        PackageLine line;
        if (ReadPackageLine(fetch.descriptionPath, i, line) != PackageLineResult::Ok) return fetch.sizeError;
        total += line.size;
        lines.push_back(std::move(line));
    }
    const std::string totalText = FormatByteTotal(total);
    SendNotify(fetch.totalMsg, 0, reinterpret_cast<LPARAM>(totalText.c_str()));
    SendNotify(fetch.countMsg, 0, count);

    // While one package downloads, the next ones start on connections of their own,
    // each into a file of its own; the loop moves a ready one into place.
    const std::string aheadFolder = FetchAhead::LaneFolder();
    // Files ahead are named by 1-based index, package 0 going to "1", so no two lanes write to the
    // same path.
    auto aheadPath = [&](int j) { return aheadFolder + "\\" + std::to_string(j + 1); };
    auto mirrorUrls = [&](const std::string& name, std::string(&urls)[3]) {
        for (int k = 0; k < 3; ++k) urls[k] = fetch.urlPrefix[k] + "\\" + name;
    };
    FetchAhead::Hooks hooks;
    // The hooks may run on other threads, hence an MD5 instance of their own instead of the shared
    // one the loop uses. They read lines without a lock, which holds only as long as lines is not
    // changed after the first pass.
    hooks.needs = [&](int j, const std::atomic<bool>&) {
        VqChecksum_MD5 md5;
        return !PackageAlreadyPresent(fetch.localFolder + "\\" + lines[static_cast<std::size_t>(j)].name,
                                      lines[static_cast<std::size_t>(j)].md5, &md5);
    };
    // The stop flag is tested before each pass over the mirrors, so once it is set the remaining
    // MD5 passes fail without a transfer. A file that did not pass is deleted so that it cannot be
    // taken for a ready one.
    hooks.fetch = [&](int j, int lane, const std::atomic<bool>& stop) {
        const PackageLine& line = lines[static_cast<std::size_t>(j)];
        const AheadLane ahead{lane, &stop};
        const std::string path = aheadPath(j);
        std::string urls[3];
        mirrorUrls(line.name, urls);
        VqChecksum_MD5 md5;
        if (FetchPackageWithMd5(
                [&](FetchTry fetchTry) {
                    return !stop && DownloadFromMirrors(urls, path, line.size, fetchTry, &ahead);
                },
                path, line.md5, &md5))
            return true;
        DeleteFileEntry(path);
        return false;
    };
    hooks.discard = [&](int j) { DeleteFileEntry(aheadPath(j)); };
    // Must stay declared after lines, aheadFolder and the lambdas: the hooks hold references to
    // them, and locals are destroyed in reverse order, so this object goes first.
    FetchAhead fetchAhead(GetDownloader(), m_hCancelEvent, 0, count - 1, aheadFolder, std::move(hooks));

    double done = 0;
    for (int j = 0; j < count; ++j) {
        // Cancellation is looked at once per package, before any work on it; packages already in
        // place stay on disk.
        if (IsCancelled()) return fetch.cancelled;
        PackageLine line;
        if (ReadPackageLine(fetch.descriptionPath, j, line) != PackageLineResult::Ok) return fetch.lineError;
        const std::string local = fetch.localFolder + "\\" + line.name;
        if (!PackageAlreadyPresent(local, line.md5)) {
            if (fetch.beforeFetchMsg != 0) SendNotify(fetch.beforeFetchMsg);
            // Start comes before Take so that the packages from j + 1 on can already be loading
            // while this one is obtained. It is reached only when a package is missing, so a
            // complete folder opens no lanes from here.
            fetchAhead.Start(j + 1);
            bool failedAhead = false;
            const bool fetchedAhead = fetchAhead.Take(j, &failedAhead);
            if (!(fetchedAhead && RenamePath(ToNativePath(aheadPath(j)), ToNativePath(local)))) {
                // The package was ready but could not be moved into place: its copy is dropped and
                // the loop downloads it directly.
                if (fetchedAhead) DeleteFileEntry(aheadPath(j));
                std::string urls[3];
                mirrorUrls(line.name, urls);
                // After a lane's tries, the loop's are later tries of the same file.
                const auto download = [&](FetchTry fetchTry) {
                    return DownloadFromMirrors(urls, local, line.size, failedAhead ? FetchTry::Again : fetchTry);
                };
                if (!FetchPackageWithMd5(download, local, line.md5)) return fetch.downloadError;
            }
        }
        // Packages already on disk count too. With sizes 100 and 50 the totals sent are 100 and
        // then 150, even if the first package needed no download, so the progress ends at the
        // announced total.
        done += line.size;
        const std::string doneText = FormatByteTotal(done);
        SendNotify(fetch.doneBytesMsg, 0, reinterpret_cast<LPARAM>(doneText.c_str()));
        SendNotify(fetch.indexMsg, 0, j + 1);
    }
    return fetch.success;
}

// Tries one mirror, at most twice. A folder file asked for as First and found badly signed is
// deleted and fetched again past the cache; a second bad copy ends the loop. An entry point, or a
// call starting with Again, is fresh already and gets one round. On success the ".sig" file stays
// beside the file.
bool ProcedureBase::DownloadVerifiedFrom(const std::string& url, const std::string& localPath, std::int64_t maxBytes,
                                         FetchTry first, const ContentCheck& check) {
    const std::string key = GetUpdatePublicKey();
    if (key.empty()) {
        LogUnsignedUpdatesOnce();
        if (!DownloadFile(url, localPath, maxBytes, first)) return false;
        if (ContentBelongs(url, localPath, check)) return true;
        // Only a file that arrived and was refused counts as untrusted; a failed transfer does
        // not.
        ++m_nUntrustedMirrors;
        return false;
    }
    const std::string sigPath = localPath + ".sig";
    bool refused = false;
    for (FetchTry fetchTry = first;; fetchTry = FetchTry::Again) {
        if (!DownloadFile(url, localPath, maxBytes, fetchTry)) break;
        // The signature must come from the same mirror as the file it covers.
        const bool signedWell =
            DownloadFile(url + ".sig", sigPath, static_cast<std::int64_t>(kEd25519SignatureBytes), fetchTry) &&
            Ed25519VerifyFile(key, localPath, sigPath);
        if (!signedWell) VQ_LOG("Signature Error url = %s", url.c_str());
        // The order matters: the freshness statement is consulted only for a file whose own
        // signature has passed.
        if (signedWell && TakeFreshStatement(url, localPath, key)) {
            if (ContentBelongs(url, localPath, check)) return true;
            // Signed, but another release than the entry point named: no retry helps.
            refused = true;
            break;
        }
        // Both files go, so that neither a refused file nor its signature is left for a later step
        // to pick up.
        DeleteExistingFile(ToNativePath(localPath));
        DeleteExistingFile(ToNativePath(sigPath));
        refused = true;
        // A cache may have kept a damaged copy: the mirror itself is asked once more.
        if (signedWell || CacheUseOf(url, fetchTry) == CacheUse::Fresh) break;
    }
    // Counted once per mirror, even after two refusals, and also when the second download failed
    // after a first refusal.
    if (refused) ++m_nUntrustedMirrors;
    return false;
}

// The check returns the reason for a mismatch, and empty text means the file belongs. On a
// mismatch the file and its signature are deleted; a missing check accepts the file.
bool ProcedureBase::ContentBelongs(const std::string& url, const std::string& localPath, const ContentCheck& check) {
    if (!check) return true;
    const std::string why = check(localPath);
    if (why.empty()) return true;
    VQ_LOG("Mismatch Error url = %s: %s", url.c_str(), why.c_str());
    DeleteExistingFile(ToNativePath(localPath));
    DeleteExistingFile(ToNativePath(localPath + ".sig"));
    return false;
}

// Returns an empty name for a URL that is not exactly one of the version URLs. The name is built
// from the suffix alone, so it is the same whichever mirror served the file.
std::string ProcedureBase::EntryPointName(const std::string& url) const {
    bool entryPoint = false;
    for (const std::string& versionUrl : m_strVersionUrl) entryPoint = entryPoint || (url == versionUrl);
    if (!entryPoint) return {};
    // "\GameVersion\version" names "GameVersion/version" under every mirror's base.
    std::string name = m_strVersionSuffix;
    for (char& c : name)
        if (c == '\\') c = '/';
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    return name;
}

// Here why carries the verdict: each failed stage fills it, and the file is accepted only if it is
// still empty at the end. The stages run in order: fetch, signature, parse, then comparison with
// the downloaded file.
bool ProcedureBase::TakeFreshStatement(const std::string& url, const std::string& localPath, const std::string& key) {
    const std::string file = EntryPointName(url);
    if (file.empty()) return true; // files in version folders never change: their signature is enough
    const std::string statementPath = localPath + kFreshSuffix, sigPath = statementPath + ".sig";
    std::string why, served, text, signature;
    FreshStatement statement;
    FreshFault fault = FreshFault::None;
    // Entry points' statements are always fetched fresh (CacheUseOf). A statement
    // carries its signature on its last line; one of the older form has it beside it.
    const bool fetched = DownloadFile(url + kFreshSuffix, statementPath,
                                      static_cast<std::int64_t>(kFreshStatementLimit), FetchTry::First) &&
                         ReadFileBytes(statementPath, served);
    // If the signature cannot be split off, the whole content is taken as the statement and its
    // signature is fetched from the same mirror.
    const bool oneFile = fetched && SplitSignedStatement(served, text, signature);
    if (!oneFile) text = served;
    if (!fetched) {
        why = "no freshness statement";
    } else if (oneFile ? !Ed25519VerifyAny(key, text, signature) : !VerifyDetachedStatement(url, statementPath, key)) {
        why = "freshness statement signature missing or not valid";
    } else if (ParseFreshStatement(text, statement, why)) {
        // The MD5 of the bytes on disk ties the statement to this very file, so a valid statement
        // for other content does not vouch for it.
        std::string bytes, md5;
        if (ReadFileBytes(localPath, bytes)) md5 = FreshMd5Of(bytes);
        why = md5.empty() ? "cannot read the downloaded file" : TakeFreshRelease(statement, file, md5, &fault);
    }
    // The statement is needed only for this decision, so it is removed whether or not it was
    // accepted.
    DeleteExistingFile(ToNativePath(statementPath));
    DeleteExistingFile(ToNativePath(sigPath));
    if (TakeReleasesLostNotice()) SendNotify(NM_UPDATE_SERIALS_LOST);
    if (!why.empty()) {
        // The fault can differ from None only if TakeFreshRelease ran, so a statement with a bad
        // signature or unreadable text never raises the clock suspicion.
        VQ_LOG("Freshness Error url = %s: %s", url.c_str(), why.c_str());
        // A statement expired by more than the grace: the player's clock may be wrong.
        if (fault == FreshFault::Expired) m_bClockSuspect = true;
        return false;
    }
    return true;
}

bool ProcedureBase::VerifyDetachedStatement(const std::string& url, const std::string& statementPath,
                                            const std::string& key) {
    const std::string sigPath = statementPath + ".sig";
    return DownloadFile(url + kFreshSuffix + ".sig", sigPath, static_cast<std::int64_t>(kEd25519SignatureBytes),
                        FetchTry::First) &&
           Ed25519VerifyFile(key, statementPath, sigPath);
}

// Compares the running count with the caller's earlier reading, so several refusals in one fetch
// give one notification. The clock flag is cleared even when nothing is sent, so it does not
// colour a later report.
void ProcedureBase::ReportUntrustedSince(int untrustedBefore) {
    if (m_nUntrustedMirrors > untrustedBefore) SendNotify(NM_UPDATE_UNTRUSTED, m_bClockSuspect ? 1 : 0);
    m_bClockSuspect = false;
}

// A refusal by one mirror stays silent if a later mirror delivers a good file. When all three
// fail, the notification is sent only if at least one refused file was among the failures; mirrors
// that were merely out of reach do not cause it.
bool ProcedureBase::DownloadVerified(const std::string (&urls)[3], const std::string& localPath, std::int64_t maxBytes,
                                     const ContentCheck& check) {
    const int untrustedBefore = m_nUntrustedMirrors;
    FetchTry fetchTry = FetchTry::First;
    for (const std::string& url : urls) {
        if (DownloadVerifiedFrom(url, localPath, maxBytes, fetchTry, check)) return true;
        fetchTry = FetchTry::Again;
    }
    ReportUntrustedSince(untrustedBefore);
    return false;
}
