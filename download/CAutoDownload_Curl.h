#pragma once
// The libcurl download engine. Run performs the whole transfer on the calling
// thread: into the temporary file "temp_d/~Vq.temp.<base name of the local path>",
// then, when the response was 200 (or a 206 that continues bytes kept from an
// earlier attempt) and the size matches the announced length, into place at the
// local path. The easy handle (and so the
// connection) is kept from one download to the next.
//
// Its parts: the response's headers (download/HttpResponse.h), resuming a cut
// download (download/ResumeRecord.h), the temporary files' names and their sweep
// (download/KeptDownloads.h), progress and speed (download/TransferMeter.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "download/CAutoDownload.h"
#include "download/KeptDownloads.h"
#include "download/NetSocket.h"
#include "download/ReceiveBudget.h"
#include "util/ServerLimits.h"

class CAutoDownload_Curl : public CAutoDownload {
public:
    CAutoDownload_Curl();
    ~CAutoDownload_Curl() override;

    int GetKind() override { return 2; }
    std::uint32_t GetStatus() override;
    // False while the phase is 0; else copies the sampled values and returns
    // whether the total is known (non-zero).
    bool GetProgress(std::int64_t& total, std::int64_t& downloaded) override;
    int GetSpeed() override;
    // Refused (false, nothing changes) while running. AD_BAD_REQUEST and false for
    // an empty URL or path, a handle that cannot be made, a temporary file that
    // cannot be opened or an option refused; AD_READY and true otherwise.
    bool Prepare(const std::string& url, const std::string& localPath, WindowHandle window, int id) override;
    void Reset() override;
    // Ends in AD_DONE, AD_FAILED, AD_SIZE_MISMATCH, AD_TOO_LARGE or AD_COPY_FAILED
    // (or stays AD_RUNNING when the received file's size cannot be read).
    void Run() override;
    // Any thread. A running transfer ends at once: its connection is shut down.
    void Stop() override;
    // True at once: Run is synchronous.
    bool Wait(bool block) override;

    // The temporary file for a local path under the default prefix
    // "temp_d/~Vq.temp." (the naming rule is TempPathFor in download/KeptDownloads.h).
    static std::string TempPathFor(const std::string& localPath);
    // The resume record of that temporary file.
    static std::string ResumeRecordFor(const std::string& localPath);
    // The same with another prefix in place of "temp_d/~Vq.temp.".
    static std::string TempPathFor(const std::string& localPath, const std::string& prefix);
    // The prefix of the engine of a lane of the downloads ahead: "temp_d/~Vq.ahead<lane>.".
    static std::string LaneTempPrefix(int lane);
    // Engines that run at the same time name their temporary files with prefixes of
    // their own, so that two of them never write one file (empty: the default).
    // Takes effect at the next Prepare.
    void SetTempPrefix(std::string prefix);
    // Removes what a cut download of localPath kept for a later attempt (the
    // temporary file and its resume record under this engine's prefix); not while
    // running.
    void DiscardKeptFile(const std::string& localPath);
    // A transfer slower than the low speed limit for this many seconds ends
    // (default 60). Takes effect at the next Prepare.
    void SetLowSpeedTime(long seconds);
    // Bytes per second (default 1024). Takes effect at the next Prepare.
    void SetLowSpeedLimit(long bytesPerSecond);
    // The most bytes the next prepared downloads may bring (kNoSizeBound at
    // construction; a negative bound admits none). A transfer that announces or
    // brings more ends with AD_TOO_LARGE. Takes effect at the next Prepare.
    void SetMaxFileSize(std::int64_t bytes);
    // The budget of received bytes a second that the transfers draw from (null: no
    // limit), shared with the other engines that run at the same time. Takes effect
    // at the next Prepare.
    void SetReceiveBudget(std::shared_ptr<ReceiveBudget> budget);

    // For tests: called by Run once it has found the engine ready, just before the
    // transfer is marked running (where a Stop from another thread may fall).
    void SetBeforeRunHook(std::function<void()> hook);

    // Called from libcurl (public only for the callbacks).
    int OnProgress(std::int64_t dltotal, std::int64_t dlnow);
    // Writes a received block to the temporary file; fewer bytes than given (which
    // ends the transfer) when it cannot, or when the block would pass the bound.
    std::size_t OnWrite(const char* data, std::size_t bytes);
    // Reads the status line and the headers that decide about resuming.
    std::size_t OnHeader(const char* data, std::size_t bytes);
    // Open and close libcurl's sockets, keeping the list that Stop shuts down.
    NetSocket OnOpenSocket(int family, int type, int protocol);
    int OnCloseSocket(NetSocket socket);

private:
    // Sets every option of the transfer (a range request when bytes are kept);
    // false when libcurl refuses one.
    bool Configure();
    // Decides what the first body byte (or the end of a response without body)
    // does with the temporary file.
    void DecideBody();
    // Empties the temporary file and records the response's validator when the
    // announced length makes the file worth continuing.
    bool StartFileOver(std::int64_t announced);
    // After the transfer: the file in place, or the status that tells why not.
    void Finish(int curlCode);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
