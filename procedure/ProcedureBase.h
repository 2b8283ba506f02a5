#pragma once
// The root of the procedure family: a unit of long work that runs from start to end
// on a worker thread and reports to the main window through notifications.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Types.h"
#include "procedure/DownloadRequest.h"
#include "util/ServerLimits.h"

class Event;
class IDownloader;
class ProcedureManager;

class ProcedureBase {
public:
    // versionSuffix and folderSuffix are what the URL setters append to each
    // mirror's base URL (see ServerConfig.h).
    ProcedureBase(const char* versionSuffix, const char* folderSuffix);
    virtual ~ProcedureBase();
    ProcedureBase(const ProcedureBase&) = delete;
    ProcedureBase& operator=(const ProcedureBase&) = delete;

    // The type number (ProcedureCodes.h).
    virtual int GetType() = 0;
    // Stores the window (null: no notifications at all) and the cancel event (not
    // owned), reads the procedure's base URLs from configPath and applies them
    // through the setters, and fills its fixed local paths. Never fails.
    virtual void Init(WindowHandle window, const std::string& configPath, Event* cancelEvent) = 0;
    // Runs the whole procedure on the calling thread; returns its outcome code.
    virtual int Execute() = 0;
    // Mirror 1 (main), 2 and 3 (backups): store base + version suffix as the
    // mirror's version URL and base + folder suffix as its folder prefix.
    virtual void SetUrl(std::string baseUrl);
    virtual void SetBackupUrl1(std::string baseUrl);
    virtual void SetBackupUrl2(std::string baseUrl);
    // The repair family's check filter; others ignore it.
    virtual void SetCheckFlaggedOnly(bool /*flaggedOnly*/) {}
    // Run by the self-update worker after Execute returned "no need" or "success",
    // before its final notification; the self-update copies the launcher's client
    // folder into the game folder here. Others do nothing.
    virtual void MirrorClientFolder() {}

    // The manager that runs this procedure (set at registration); its download
    // service becomes the procedure's downloader. Null detaches both.
    void AttachManager(ProcedureManager* manager);
    ProcedureManager* GetManager() const { return m_pManager; }
    // What every download of this procedure goes through; a test attaches its own
    // after (or without) the manager. Null: every download fails.
    void AttachDownloader(IDownloader* downloader) { m_pDownloader = downloader; }
    IDownloader* GetDownloader() const { return m_pDownloader; }

    const std::string& GetVersionUrl(int mirror) const { return m_strVersionUrl[mirror]; }
    const std::string& GetFolderUrl(int mirror) const { return m_strFolderUrl[mirror]; }

protected:
    // Sends a notification to the window; nothing (and 0) when no window is held.
    LRESULT SendNotify(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    // True when the cancel event is signalled (zero-time wait); false without one.
    bool IsCancelled() const;
    // One download through the attached downloader with this procedure's type
    // number; false when none is attached or the download failed. maxBytes is
    // the most the file may hold (kMaxVersionFileBytes, kMaxServerFileBytes, or the
    // size that a description or manifest declares): a larger one fails.
    // With ahead, the download runs on that lane of the downloader ahead of the
    // loop (see IDownloader::DownloadAhead) instead. fetchTry: see CacheUseOf.
    struct AheadLane {
        int lane;
        const std::atomic<bool>* stop;
    };
    bool DownloadFile(const std::string& url, const std::string& localPath, std::int64_t maxBytes, FetchTry fetchTry,
                      const AheadLane* ahead = nullptr);
    // Whether a cache may answer the first attempt of a download: only the first try
    // of a file in a version folder. The files that change in place (this
    // procedure's version URLs, and their signatures and freshness statements) and
    // every later try are fetched fresh.
    CacheUse CacheUseOf(const std::string& url, FetchTry fetchTry) const;
    // Tries urls[0], then urls[1], then urls[2]; the first success wins. first: the
    // try of urls[0]; the backups' are later tries of the same file.
    bool DownloadFromMirrors(const std::string (&urls)[3], const std::string& localPath, std::int64_t maxBytes,
                             FetchTry first, const AheadLane* ahead = nullptr);
    // The version file from version URL 1, 2, 3 in turn.
    bool DownloadVersionFile(const std::string& localPath);
    // A version file, manifest, history or description from the mirrors in turn.
    // With an update key built in, each mirror's copy must come with "<url>.sig" from
    // that same mirror and verify, and a file that changes in place (one of this
    // procedure's version URLs) also with its signed freshness statement
    // (signature/Freshness.h) that vouches for it; otherwise that mirror counts as
    // failed and the copy is removed. When every mirror failed and one of them
    // failed these checks, NM_UPDATE_UNTRUSTED goes to the window before the
    // procedure reports its failure. Without a key: DownloadFromMirrors, and one
    // log line per run.
    // A copy that a cache may have served (the first try of a file in a version
    // folder) whose signature is refused is fetched once more from the same mirror,
    // fresh, before that mirror counts as failed: a damaged copy in a cache must not
    // lock players out.
    // check, when given, binds the file to the entry point that led to it: it reads
    // the downloaded file and returns empty when the file is the release that entry
    // point named, else the reason (a manifest or description of another version,
    // one that cannot be read). A file it refuses counts as that mirror's failure
    // (logged with the reason, the file removed), with or without a key.
    using ContentCheck = std::function<std::string(const std::string& localPath)>;
    bool DownloadVerified(const std::string (&urls)[3], const std::string& localPath, std::int64_t maxBytes,
                          const ContentCheck& check = {});
    // The same for one mirror's URL; it sends no notification (see ReportUntrustedSince).
    bool DownloadVerifiedFrom(const std::string& url, const std::string& localPath, std::int64_t maxBytes,
                              FetchTry first = FetchTry::First, const ContentCheck& check = {});
    // Mirrors whose copy failed the signature or freshness checks so far in this
    // procedure's life, and the notification when it grew since untrustedBefore.
    int UntrustedMirrors() const { return m_nUntrustedMirrors; }
    void ReportUntrustedSince(int untrustedBefore);
    // folder prefix k + relative (e.g. version + "\" + "GameInfo.ini"), k = 1, 2, 3.
    bool DownloadFromFolders(const std::string& relative, const std::string& localPath, std::int64_t maxBytes,
                             FetchTry first, const AheadLane* ahead = nullptr);

    // What differs between the install's and the patch step's package download.
    struct PackageFetch {
        std::string descriptionPath; // the description as downloaded
        std::string localFolder;     // packages land in localFolder + "\" + name
        std::string urlPrefix[3];    // package URL k = urlPrefix[k] + "\" + name
        UINT totalMsg, countMsg, doneBytesMsg, indexMsg;
        UINT beforeFetchMsg; // sent before each package that is fetched; 0 for none
        int success, cancelled, sizeError, lineError, downloadError;
    };
    // Sums the description's package sizes (sizeError when a line cannot be read),
    // sends the total text and the count, then for each package in order: stops
    // with cancelled when the cancel event is set, fetches it from the mirrors
    // unless an intact copy is present (downloadError when no mirror gives one
    // with the right MD5), and sends the bytes done and the package's 1-based index.
    int FetchPackageList(const PackageFetch& fetch);

    // The start of every procedure's Init: keeps the window and the cancel event and
    // applies the main and the two backup base URLs through the setters.
    void InitCommon(WindowHandle window, Event* cancelEvent, std::string mainUrl, std::string backupUrl1,
                    std::string backupUrl2);
    // The same with the built-in backup base URL for both backups.
    void InitCommon(WindowHandle window, Event* cancelEvent, std::string mainUrl);

    // Fields every procedure holds first.
    WindowHandle m_hWnd = nullptr;
    Event* m_hCancelEvent = nullptr;

    // Per mirror (0 main, 1 backup 1, 2 backup 2): version file URL and folder prefix.
    std::string m_strVersionUrl[3];
    std::string m_strFolderUrl[3];
    std::string m_strVersionSuffix;
    std::string m_strFolderSuffix;

private:
    // The path under each mirror's base that url fetches when it is one of this
    // procedure's version URLs (a file that changes in place); empty otherwise.
    std::string EntryPointName(const std::string& url) const;
    // True for a version URL of this procedure and for what lies beside it: its
    // signature, its freshness statement and the statement's signature.
    bool ChangesInPlace(const std::string& url) const;
    // For an entry point: fetches its freshness statement from url's mirror and
    // checks it against the file at localPath; true (and the serial kept) when it
    // vouches for it. True at once for any other file.
    bool TakeFreshStatement(const std::string& url, const std::string& localPath, const std::string& key);
    // A statement of the older form: its signature "<url>.fresh.sig" fetched beside it.
    bool VerifyDetachedStatement(const std::string& url, const std::string& statementPath, const std::string& key);
    // check (when given) on the downloaded file; false (logged, file removed) when it refuses.
    bool ContentBelongs(const std::string& url, const std::string& localPath, const ContentCheck& check);

    ProcedureManager* m_pManager = nullptr;
    int m_nUntrustedMirrors = 0;
    // A statement refused since the last report had expired by more than the grace.
    bool m_bClockSuspect = false;
    IDownloader* m_pDownloader = nullptr;
};
