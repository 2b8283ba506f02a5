#pragma once
// Analytics events: each event becomes one 18-field record posted over HTTP to the
// analytics service, on a thread of its own, with up to five attempts. Nothing waits
// for the outcome and a failure is never shown; the only trace is the logged request.
#include <string>

// Attempts per event, made one after another without a pause.
constexpr int ANALYTICS_ATTEMPTS = 5;
// Separator between the fields of a record.
constexpr wchar_t ANALYTICS_FIELD_SEPARATOR = L'\x01';
// Name of the id file read from the current folder into field 16.
extern const char* const ANALYTICS_ID_FILE;

// Where and how records are uploaded. The defaults come from the build settings
// (the service's base URL, scheme and host without a trailing slash, and the app
// key) and from the time-outs below.
struct AnalyticsSettings {
    std::string baseUrl;
    std::string appKey;
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
};
// The settings every upload reads when it starts. Setting them affects uploads
// started afterwards (tests point the reporter at a local collector).
AnalyticsSettings GetAnalyticsSettings();
void SetAnalyticsSettings(const AnalyticsSettings& settings);

// Copies name and value and returns at once; a new thread builds the record once and
// uploads it with type "adevent" until one attempt succeeds or five have failed.
void PostAnalyticsEvent(const std::wstring& name, const std::wstring& value);

// The fields of one record, in the order they are joined. The fixed client
// descriptors are the same for every event.
struct AnalyticsRecord {
    std::wstring time;     // local time, "YYYY-MM-DD hh:mm:ss"
    std::wstring deviceId; // see DeviceIdentity.h
    std::wstring clientCode = L"1000000002";
    std::wstring fixed4 = L"0";
    std::wstring fixed5 = L"0";
    std::wstring platform = L"pc";
    std::wstring gclid = L"pc"; // the gclid field, "pc" when it is empty
    std::wstring screen = L"0x0";
    std::wstring connection = L"network";
    std::wstring fixed10 = L"0";
    std::wstring fixed11 = L"1000";
    std::wstring clientVersion = L"v1.8";
    std::wstring empty13, empty14, empty15;
    std::wstring idFile; // the content of the id file, or empty
    std::wstring name;
    std::wstring value;

    static constexpr int kFieldCount = 18;
    // The fields joined by ANALYTICS_FIELD_SEPARATOR (none after the last).
    std::wstring Join() const;
};

// The record of one event: local time, device id, fixed client descriptors, gclid
// field (or "pc"), the content of the id file (or empty), name and value.
std::wstring BuildAnalyticsRecord(const std::wstring& name, const std::wstring& value);

// One POST of "appkey=<key>&type=<type>&log=<record>" (UTF-8, not percent-encoded) to
// "<base URL>/kt-bi-log-service/UploadHttpServlet". True when the transfer completed
// and the response body contains the character '0' anywhere (the HTTP status is not
// looked at). The body from "type=" on is written to the log; the key never is.
bool UploadAnalyticsRecord(const std::wstring& type, const std::wstring& record);

// Event threads that have not finished yet.
int PendingAnalyticsEvents();
// Waits up to milliseconds (negative: no limit) until every posted event's thread has
// finished; true when none is left. For an orderly shutdown and for tests.
bool WaitForAnalyticsEvents(int milliseconds);
