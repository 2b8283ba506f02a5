#include <gtest/gtest.h>

#include "download/FormatByteSize.h"

TEST(FormatByteSize, Ranges) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {1023, "1023"},
        {1024, "1.0K"},
        {1536, "1.5K"},
        {1048575, "1024.0K"},
        {1048576, "1.0M"},
        {1073741824, "1.0G"},
        {1099511627776LL, "1.0T"},
        {5LL * 1099511627776LL + 549755813888LL, "5.5T"},
        {-5, "-5"},
        {-2000, "-2000"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(FormatByteSize(n), text) << n;
}
