// Which link addresses the window opens.
#include <gtest/gtest.h>

#include "app/LauncherLinks.h"

namespace {

// Counts calls to the opener: file: and javascript: addresses must return false without reaching
// it, while an https address reaches it once and returns true.
TEST(LauncherLinks, RefusedAddressesNeverReachTheOpener) {
    int calls = 0;
    auto opener = [&](const std::string&) { return ++calls, true; };
    EXPECT_FALSE(OpenLauncherLink("file:///etc/passwd", opener));
    EXPECT_FALSE(OpenLauncherLink("javascript:alert(1)", opener));
    EXPECT_EQ(0, calls);
    EXPECT_TRUE(OpenLauncherLink("https://video.example.com/q", opener));
    EXPECT_EQ(1, calls);
}

} // namespace
