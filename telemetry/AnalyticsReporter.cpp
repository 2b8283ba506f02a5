#include "telemetry/AnalyticsReporter.h"

#include "download/CurlGlobal.h"
#include "download/CurlHandles.h"
#include "platform/Time.h"
#include "telemetry/DeviceIdentity.h"
#include "util/GuardedThread.h"
#include "util/Log.h"
#include "util/StringUtil.h"

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#if !defined(VQ_ANALYTICS_BASE_URL) || !defined(VQ_ANALYTICS_APP_KEY)
#error "the analytics address and key come from the build (telemetry/CMakeLists.txt)"
#endif

const char* const ANALYTICS_ID_FILE = "ktbiID";

namespace {

// An id file larger than this is not an id; it is sent as empty rather than
// blowing every upload up to its size.
constexpr std::streamoff ID_FILE_LIMIT = 64 * 1024;

// Created on first use and never freed: event threads are detached and may still be
// running while the process's static objects are destroyed at exit.
struct ReporterState {
    std::mutex settingsLock;
    AnalyticsSettings settings;

    std::mutex pendingLock;
    std::condition_variable pendingDone;
    int pending = 0;

    ReporterState() {
        settings.baseUrl = VQ_ANALYTICS_BASE_URL;
        settings.appKey = VQ_ANALYTICS_APP_KEY;
    }
};

ReporterState& State() {
    static ReporterState* state = new ReporterState;
    return *state;
}

// The service answers with a short text; a longer reply is not the service's and ends
// the upload as failed, before it can fill the memory.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

size_t CollectResponse(char* data, size_t size, size_t count, void* userData) {
    try {
        auto* reply = static_cast<std::string*>(userData);
        if (size * count > kMaxReplyBytes - reply->size()) return 0;
        reply->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0; // ends the transfer with a write error
    }
}

std::wstring ReadIdFile() {
    std::ifstream in(ANALYTICS_ID_FILE, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::streamoff size = in.tellg();
    if (size <= 0 || size > ID_FILE_LIMIT) return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size)) return {};
    return Utf8ToWide(bytes);
}

std::wstring LocalTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!LocalTimeOf(now, local)) return {};
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return n == 0 ? std::wstring() : Utf8ToWide(std::string(text, n));
}

void EventFinished() {
    ReporterState& state = State();
    std::lock_guard<std::mutex> lock(state.pendingLock);
    --state.pending;
    state.pendingDone.notify_all();
}

void SendEvent(std::pair<std::wstring, std::wstring>* event) {
    std::unique_ptr<std::pair<std::wstring, std::wstring>> owned(event);
    try {
        // One record for all attempts, so they all carry the same time and id.
        const std::wstring record = BuildAnalyticsRecord(owned->first, owned->second);
        for (int attempt = 0; attempt < ANALYTICS_ATTEMPTS; ++attempt) {
            if (UploadAnalyticsRecord(L"adevent", record)) break;
        }
    } catch (...) {
        // An event is never worth the process: drop it.
    }
    owned.reset();
    EventFinished();
}

} // namespace

AnalyticsSettings GetAnalyticsSettings() {
    ReporterState& state = State();
    std::lock_guard<std::mutex> lock(state.settingsLock);
    return state.settings;
}

void SetAnalyticsSettings(const AnalyticsSettings& settings) {
    ReporterState& state = State();
    std::lock_guard<std::mutex> lock(state.settingsLock);
    state.settings = settings;
}

void PostAnalyticsEvent(const std::wstring& name, const std::wstring& value) {
    try {
        auto event = std::make_unique<std::pair<std::wstring, std::wstring>>(name, value);
        ReporterState& state = State();
        {
            std::lock_guard<std::mutex> lock(state.pendingLock);
            ++state.pending;
        }
        // The thread owns the event once it runs.
        std::pair<std::wstring, std::wstring>* owned = event.get();
        if (StartGuardedThread("analytics event", [owned] { SendEvent(owned); })) {
            event.release();
        } else {
            EventFinished();
            VQ_LOG("cannot start the analytics thread");
        }
    } catch (...) {
        // Out of memory while copying the event: it is lost, the caller goes on.
    }
}

std::wstring AnalyticsRecord::Join() const {
    const std::wstring* const fields[kFieldCount] = {
        &time,    &deviceId, &clientCode,    &fixed4,  &fixed5,  &platform, &gclid,  &screen, &connection,
        &fixed10, &fixed11,  &clientVersion, &empty13, &empty14, &empty15,  &idFile, &name,   &value,
    };
    std::wstring record;
    for (int i = 0; i < kFieldCount; ++i) {
        if (i > 0) record += ANALYTICS_FIELD_SEPARATOR;
        record += *fields[i];
    }
    return record;
}

std::wstring BuildAnalyticsRecord(const std::wstring& name, const std::wstring& value) {
    AnalyticsRecord record;
    record.idFile = ReadIdFile();
    const std::wstring gclid = GetGclidField();
    if (!gclid.empty()) record.gclid = gclid;
    record.deviceId = GetDeviceId();
    record.time = LocalTimeText();
    record.name = name;
    record.value = value;
    return record.Join();
}

bool UploadAnalyticsRecord(const std::wstring& type, const std::wstring& record) {
    const AnalyticsSettings settings = GetAnalyticsSettings();
    if (!CurlGlobalInit()) return false;
    bool success = false;
    try {
        const CurlEasyPtr handle(curl_easy_init());
        CURL* curl = handle.get();
        if (curl) {
            const std::string url = settings.baseUrl + "/kt-bi-log-service/UploadHttpServlet";
            // The key is kept out of the logged part of the body.
            const std::string logged = WideToUtf8(L"type=" + type + L"&log=" + record);
            const std::string body = "appkey=" + settings.appKey + "&" + logged;
            WriteLog("%s", logged.c_str());

            std::string response;
            // Freed before the handle, after the transfer.
            CurlHeaderList headers;
            AppendHeader(headers, "Content-Type: application/x-www-form-urlencoded");
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectResponse);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
            // Time-outs bound what a silent service can cost: one event thread for a
            // while, never the launcher's exit. No signals: this runs on many threads.
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, settings.totalTimeoutMs);

            CURLcode result = curl_easy_perform(curl);
            success = result == CURLE_OK && response.find('0') != std::string::npos;
        }
    } catch (...) {
        success = false;
    }
    CurlGlobalCleanup();
    return success;
}

int PendingAnalyticsEvents() {
    ReporterState& state = State();
    std::lock_guard<std::mutex> lock(state.pendingLock);
    return state.pending;
}

bool WaitForAnalyticsEvents(int milliseconds) {
    ReporterState& state = State();
    std::unique_lock<std::mutex> lock(state.pendingLock);
    auto done = [&state] { return state.pending == 0; };
    if (milliseconds < 0) {
        state.pendingDone.wait(lock, done);
        return true;
    }
    return state.pendingDone.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
}
