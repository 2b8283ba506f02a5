// Which link addresses the window opens.
#include <gtest/gtest.h>

#include "app/LauncherLinks.h"

namespace {

TEST(LauncherLinks, OnlyHttpAndHttpsAddressesWithAHost) {
    const struct {
        const char* url;
        bool web;
    } cases[] = {
        {"https://forum.example.com/board", true},
        {"http://example.com", true},
        {"HTTPS://example.com/x", true},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"..\\client\\QUORVENTIDE.exe", false},
        {"ftp://example.com", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n--x", false},
        {"", false},
        {" https://example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.web, IsWebAddress(c.url)) << c.url;
}

TEST(LauncherLinks, RefusedAddressesNeverReachTheOpener) {
    int calls = 0;
    auto opener = [&](const std::string&) { return ++calls, true; };
    EXPECT_FALSE(OpenLauncherLink("file:///etc/passwd", opener));
    EXPECT_FALSE(OpenLauncherLink("javascript:alert(1)", opener));
    EXPECT_EQ(0, calls);
    EXPECT_TRUE(OpenLauncherLink("https://video.example.com/q", opener));
    EXPECT_EQ(1, calls);
}

}  // namespace
