// Which addresses from outside reach the browser.
#include <gtest/gtest.h>

#include "util/WebLink.h"

namespace {

// The opener counts its calls: zero shows that the refused addresses were stopped before it, one
// that the web address reached it a single time.
TEST(WebLink, RefusedAddressesNeverReachTheOpener) {
    int calls = 0;
    auto opener = [&](const std::string&) { return ++calls, true; };
    EXPECT_FALSE(OpenWebLink("file:///etc/passwd", opener));
    EXPECT_FALSE(OpenWebLink("javascript:alert(1)", opener));
    EXPECT_EQ(0, calls);
    EXPECT_TRUE(OpenWebLink("https://video.example.com/q", opener));
    EXPECT_EQ(1, calls);
}

} // namespace
