// The run-time replacement of the analytics address: only a plain http(s) host (and
// port) is taken; anything else leaves the built-in address, and the key never moves.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/AnalyticsEnvironment.h"
#include "telemetry/AnalyticsReporter.h"

namespace {

TEST(AnalyticsEnvironment, TakesOnlyAPlainHttpHostAndPort) {
    struct Case {
        const char* url;
        bool usable;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", true},
        {"https://analytics.example", true},
        {"http://collector-1.staging.example.net:65535", true},
        {"http://[::1]:9000", true},
        {"", false},
        {"127.0.0.1:8080", false},
        {"ftp://analytics.example", false},
        {"file:///etc/passwd", false},
        {"http://", false},
        {"http://analytics.example/", false},
        {"http://analytics.example/path", false},
        {"http://analytics.example?x=1", false},
        {"http://user:secret@analytics.example", false},
        {"http://analytics.example:0", false},
        {"http://analytics.example:65536", false},
        {"http://analytics.example:", false},
        {"http://analytics .example", false},
        {"http://analytics.example\r\nX-Injected: 1", false},
        {"http://[::1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsUsableAnalyticsBaseUrl(c.url), c.usable) << c.url;
}

TEST(AnalyticsEnvironment, ReplacesTheAddressButNeverTheKey) {
    const AnalyticsSettings before = GetAnalyticsSettings();

    setenv(ANALYTICS_BASE_URL_VARIABLE, "http://analytics.example/steal?to=", 1);
    EXPECT_FALSE(ApplyAnalyticsBaseUrlFromEnvironment());
    EXPECT_EQ(GetAnalyticsSettings().baseUrl, before.baseUrl);

    unsetenv(ANALYTICS_BASE_URL_VARIABLE);
    EXPECT_FALSE(ApplyAnalyticsBaseUrlFromEnvironment());
    EXPECT_EQ(GetAnalyticsSettings().baseUrl, before.baseUrl);

    setenv(ANALYTICS_BASE_URL_VARIABLE, "http://127.0.0.1:4711", 1);
    EXPECT_TRUE(ApplyAnalyticsBaseUrlFromEnvironment());
    EXPECT_EQ(GetAnalyticsSettings().baseUrl, "http://127.0.0.1:4711");
    EXPECT_EQ(GetAnalyticsSettings().appKey, before.appKey);

    unsetenv(ANALYTICS_BASE_URL_VARIABLE);
    SetAnalyticsSettings(before);
}

} // namespace
