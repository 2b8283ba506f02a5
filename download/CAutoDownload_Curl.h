#pragma once
// The libcurl download engine. Run performs the whole transfer on the calling
// thread: into the temporary file "temp_d/~Vq.temp.<base name of the local path>",
// then, when the response was 200 and the size matches the announced length, into
// place at the local path. The easy handle (and so the connection) is kept from one
// download to the next.
#include <cstdint>
#include <memory>
#include <string>

#include "download/CAutoDownload.h"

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
    bool Prepare(const std::string& url, const std::string& localPath, HWND window, int id) override;
    void Reset() override;
    // Ends in AD_DONE, AD_FAILED, AD_SIZE_MISMATCH or AD_COPY_FAILED (or stays
    // AD_RUNNING when the received file's size cannot be read).
    void Run() override;
    void Stop() override;
    // True at once: Run is synchronous.
    bool Wait(bool block) override;

    // The temporary file for a local path: "temp_d/~Vq.temp." + its base name
    // without folder and extension.
    static std::string TempPathFor(const std::string& localPath);
    // A transfer slower than 1 byte/s for this many seconds ends (default 30).
    void SetLowSpeedTime(long seconds);

    // Called from libcurl (public only for the callbacks).
    int OnProgress(std::int64_t dltotal, std::int64_t dlnow);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
