#include "TelemetryFixture.h"

#include "platform/Registry.h"
#include "util/StringUtil.h"

#include <chrono>
#include <regex>

namespace {

const char* const kUploadPath = "/kt-bi-log-service/UploadHttpServlet";
// Three parts joined by 0x02. The literal is split after each \x02 because a hex escape takes in
// every hex digit that follows: written in one piece, "\x02" and "0123" would be read as a single
// escape.
const std::string kStoredId = "UNITYPC\x02"
                              "0123456789abcdef0123456789abcdef01234567\x02"
                              "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// Checks the shape, not the ranges: 10 characters of date, a space and 8 of time, 19 in all. The
// body test cuts the time out by that length.
const std::regex kTimePattern("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");

// Starts with one empty field and adds one per 0x01, so 17 separators give 18 fields. An empty
// last field is kept: "a\x01" gives "a" and "", and an empty record gives one empty field.
std::vector<std::string> SplitRecord(const std::string& record) {
    std::vector<std::string> fields(1);
    for (char c : record) {
        if (c == '\x01')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// Route table with a single path that has a reply for POST only. Path, body and mode go through
// JsonQuote, so quotes or control characters in them cannot break the JSON.
std::string CollectorRoutes(int status, const std::string& body, const std::string& mode = "normal") {
    return std::string("{") + JsonQuote(kUploadPath) +
           ": {\"methods\": {\"POST\": {\"status\": " + std::to_string(status) + ", \"body\": " + JsonQuote(body) +
           ", \"mode\": " + JsonQuote(mode) + "}}}}";
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t CountOccurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class AnalyticsTest : public TelemetryTest {
protected:
    // The base class is set up first, then the id is written as binary with exactly the bytes of
    // kStoredId and no terminating zero. Tests can therefore expect that id as the second field of
    // a record.
    void SetUp() override {
        TelemetryTest::SetUp();
        RegistryValue id;
        id.type = RegistryValue::Type::Binary;
        id.bytes.assign(kStoredId.begin(), kStoredId.end());
        ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, DEVICE_ID_KEY_PATH, DEVICE_ID_VALUE_NAME, id));
    }

    void TearDown() override {
        // The base class is torn down while the collector is still running; the server stops last.
        TelemetryTest::TearDown();
        m_server.Stop();
    }

    // May be called repeatedly in one test. Each start picks a new port, so the base URL has to be
    // set again; the other settings keep their current values. A failed start returns before the
    // settings are touched.
    void StartCollector(int status, const std::string& body, const std::string& mode = "normal") {
        m_server.Stop();
        std::string error;
        ASSERT_TRUE(m_server.Start(CollectorRoutes(status, body, mode), &error)) << error;
        AnalyticsSettings settings = GetAnalyticsSettings();
        settings.baseUrl = m_server.BaseUrl();
        SetAnalyticsSettings(settings);
    }

    // What precedes the record in a request body. Its length is where the tests cut to get at the
    // record.
    std::string BodyPrefix() const { return "appkey=" + GetAnalyticsSettings().appKey + "&type=adevent&log="; }

    ScriptedServer m_server;
};

} // namespace

TEST_F(AnalyticsTest, DefaultSettingsComeFromTheBuild) {
    AnalyticsSettings defaults = m_savedSettings;
    // The whole string must match, so a path or even a trailing slash fails. The upload path
    // brings its own leading slash.
    EXPECT_TRUE(std::regex_match(defaults.baseUrl, std::regex("https?://[^/]+"))) << defaults.baseUrl;
    EXPECT_TRUE(std::regex_match(defaults.appKey, std::regex("[0-9]+"))) << defaults.appKey;
    EXPECT_EQ(defaults.connectTimeoutMs, 10000);
    EXPECT_EQ(defaults.totalTimeoutMs, 30000);
}

TEST_F(AnalyticsTest, RecordHasTheEighteenFields) {
    RegistryValue gclid;
    gclid.type = RegistryValue::Type::Text;
    gclid.text = "abc";

    // The field numbers count from one: field7 is f[6], field16 is f[15] and field18 is f[17].
    struct Case {
        const char* name;
        bool withIdFile;
        bool withGclid;
        std::wstring value;
        std::string field7, field16, field18;
    } cases[] = {
        {"all present", true, true, L"a=1&b=2 \u4f60",
         "gclid\x02"
         "abc",
         "kt\xc3\xa9-42\n", "a=1&b=2 \xe4\xbd\xa0"},
        {"no id file, no gclid, empty value", false, false, L"", "pc", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with neither the id file nor the gclid value, so the second does not
        // inherit what the first one wrote.
        std::remove("ktbiID");
        if (c.withIdFile) {
            ASSERT_TRUE(WriteTestFile(m_dir + "/ktbiID", "kt\xc3\xa9-42\n"));
        }
        RegistryDeleteValue(RegistryRoot::CurrentUser, DEVICE_ID_KEY_PATH, GCLID_VALUE_NAME);
        if (c.withGclid) {
            ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, DEVICE_ID_KEY_PATH, GCLID_VALUE_NAME, gclid));
        }

        std::string record = WideToUtf8(BuildAnalyticsRecord(L"LE_InstallSuccess", c.value));
        std::vector<std::string> f = SplitRecord(record);
        ASSERT_EQ(f.size(), 18u) << record;
        EXPECT_TRUE(std::regex_match(f[0], kTimePattern)) << f[0];
        // The time cannot be predicted, so f[0] stands for itself after the pattern check; the
        // comparison then covers the other 17 fields.
        const std::vector<std::string> expected = {
            f[0],
            kStoredId,
            "1000000002",
            "0",
            "0",
            "pc",
            c.field7,
            "0x0",
            "network",
            "0",
            "1000",
            "v1.8",
            "",
            "",
            "",
            c.field16,
            "LE_InstallSuccess",
            c.field18,
        };
        EXPECT_EQ(f, expected);
        if (c.value.empty()) {
            EXPECT_EQ(record.back(), '\x01'); // the last field is empty, not missing
        }
    }
}

TEST_F(AnalyticsTest, PostedEventArrivesAsTheExactBody) {
    StartCollector(200, "0");
    ASSERT_TRUE(WriteTestFile(m_dir + "/ktbiID", "id-7"));
    auto before = std::chrono::system_clock::now();
    {
        // The caller's strings may go away at once.
        std::wstring name = L"LE_PatchFail", value = L"code=3&step=a b";
        PostAnalyticsEvent(name, value);
    }
    ASSERT_TRUE(WaitForAnalyticsEvents(20000));
    std::vector<RecordedRequest> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, kUploadPath);
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");

    const std::string prefix = BodyPrefix();
    ASSERT_EQ(r.body.compare(0, prefix.size(), prefix), 0) << r.body;
    ASSERT_GE(r.body.size(), prefix.size() + 19);
    const std::string time = r.body.substr(prefix.size(), 19);
    EXPECT_TRUE(std::regex_match(time, kTimePattern)) << time;
    // The exact bytes after the time: separators as raw 0x01/0x02, nothing encoded.
    const std::string rest = "\x01" + kStoredId +
                             "\x01"
                             "1000000002\x01"
                             "0\x01"
                             "0\x01"
                             "pc\x01"
                             "pc\x01"
                             "0x0\x01"
                             "network\x01"
                             "0\x01"
                             "1000\x01"
                             "v1.8\x01\x01\x01\x01"
                             "id-7\x01"
                             "LE_PatchFail\x01"
                             "code=3&step=a b";
    EXPECT_EQ(r.body.substr(prefix.size() + 19), rest);
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));

    // The time is the local time of building the record.
    std::time_t t = std::chrono::system_clock::to_time_t(before);
    const std::tm local = *std::localtime(&t);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    EXPECT_EQ(time.substr(0, 10), date);

    // The log holds the request from "type=" on, and never the key.
    std::string log = ReadTestFile(m_dir + "/Launch.log");
    EXPECT_NE(log.find(r.body.substr(r.body.find("type="))), std::string::npos) << log;
    EXPECT_EQ(log.find(GetAnalyticsSettings().appKey), std::string::npos) << log;
    EXPECT_EQ(log.find("appkey"), std::string::npos) << log;
}

// A '0' anywhere in the reply decides: status 500 with "error 0" succeeds on the first attempt,
// while status 200 with "OK" or an empty body fails and is tried five times.
TEST_F(AnalyticsTest, SuccessIsAZeroInTheResponseWhateverTheStatus) {
    struct Case {
        int status;
        std::string body;
        bool success;
        std::size_t attempts;
    } cases[] = {
        {500, "error 0", true, 1}, {200, "0", true, 1},        {200, "OK", false, 5},
        {200, "", false, 5},       {404, "missing", false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        StartCollector(c.status, c.body);
        EXPECT_EQ(UploadAnalyticsRecord(L"adevent", L"r"), c.success);
        // Drops the direct upload's request, so that the count below holds only the attempts for
        // the posted event.
        m_server.ClearRequests();

        PostAnalyticsEvent(L"LE_Test", L"");
        ASSERT_TRUE(WaitForAnalyticsEvents(20000));
        std::vector<RecordedRequest> requests = m_server.Requests();
        ASSERT_EQ(requests.size(), c.attempts);
        for (const RecordedRequest& r : requests)
            EXPECT_EQ(r.body, requests[0].body) << "every attempt sends the same record";
    }
}

TEST_F(AnalyticsTest, ServiceThatNeverAnswersCostsABoundedTime) {
    StartCollector(200, "0", "hang");
    AnalyticsSettings settings = GetAnalyticsSettings();
    settings.connectTimeoutMs = 2000;
    // Shorter than the connect timeout on purpose: the server accepts the request but stays
    // silent, so the total limit has to end it. Five attempts at 300 ms take about 1.5 s, which
    // leaves room for pauses within the 10 s allowed below.
    settings.totalTimeoutMs = 300;
    SetAnalyticsSettings(settings);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(UploadAnalyticsRecord(L"adevent", L"r"));
    auto one = std::chrono::steady_clock::now() - start;
    EXPECT_LT(one, std::chrono::seconds(5));

    start = std::chrono::steady_clock::now();
    PostAnalyticsEvent(L"LE_Test", L"v");
    // The server never answers, so the event must still be pending right after the post.
    EXPECT_GE(PendingAnalyticsEvents(), 1);
    ASSERT_TRUE(WaitForAnalyticsEvents(20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Waits for the sixth request first, then checks that there was no seventh.
    EXPECT_TRUE(m_server.WaitForRequests(6, 5000)); // 1 direct upload + 5 attempts
    EXPECT_EQ(m_server.Requests().size(), 6u);
}

// A reply far longer than the service's short text fails the upload at once, even
// though it holds a '0', instead of being gathered in memory.
TEST_F(AnalyticsTest, AnEndlessReplyFailsTheUpload) {
    StartCollector(200, "0", "endless");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(UploadAnalyticsRecord(L"adevent", L"r"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A reply just under the bound is still read.
    StartCollector(200, "0" + std::string(60000, ' '));
    // The reply is 60001 bytes, a zero followed by spaces, so success does not need the zero to
    // stand alone.
    EXPECT_TRUE(UploadAnalyticsRecord(L"adevent", L"r"));
}

TEST_F(AnalyticsTest, NoNetworkGivesFiveLoggedAttemptsAndNoHarm) {
    int port = PickFreePort();
    ASSERT_GT(port, 0);
    AnalyticsSettings settings = GetAnalyticsSettings();
    settings.baseUrl = "http://127.0.0.1:" + std::to_string(port);
    SetAnalyticsSettings(settings);

    EXPECT_FALSE(UploadAnalyticsRecord(L"adevent", L"r"));
    std::remove("Launch.log");
    PostAnalyticsEvent(L"LE_NoNet", L"");
    ASSERT_TRUE(WaitForAnalyticsEvents(20000));
    EXPECT_EQ(CountOccurrences(ReadTestFile(m_dir + "/Launch.log"), "type=adevent&log="), 5u);
}

TEST_F(AnalyticsTest, ConcurrentFirstEventsShareOneNewDeviceId) {
    // Removes the id that SetUp stored, so the events have to create one while they overlap.
    RegistryDeleteValue(RegistryRoot::CurrentUser, DEVICE_ID_KEY_PATH, DEVICE_ID_VALUE_NAME);
    StartCollector(200, "0");
    const int events = 8;
    for (int i = 0; i < events; ++i) PostAnalyticsEvent(L"LE_Burst", std::to_wstring(i));
    ASSERT_TRUE(WaitForAnalyticsEvents(30000));
    std::vector<RecordedRequest> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(events));

    std::wstring stored;
    ASSERT_EQ(ReadRegistryString(DEVICE_ID_VALUE_NAME, DEVICE_ID_KEY_PATH, stored), VQ_REG_BINARY);
    // Requests may arrive in any order, so the values are gathered in a set: eight requests with
    // eight different values mean that no event was lost or sent twice.
    std::set<std::string> values;
    for (const RecordedRequest& r : requests) {
        std::vector<std::string> f = SplitRecord(r.body.substr(BodyPrefix().size()));
        ASSERT_EQ(f.size(), 18u);
        // Had two events each made an id of their own, at least one record would differ from the
        // id that ended up stored.
        EXPECT_EQ(f[1], WideToUtf8(stored));
        values.insert(f[17]);
    }
    EXPECT_EQ(values.size(), static_cast<std::size_t>(events));
}
