// The xdelta3 patcher: deltas made by the real xdelta3 encoder, applied by ours.
#include <gtest/gtest.h>

#include <set>

#include "PatchTestSupport.h"
#include "patch/VqPatcher_xdelta.h"
#include "platform/Process.h"

using namespace patchtest;

namespace {
struct PatcherTest : ::testing::Test {
    TempFolder temp;
    CurrentFolder cwd{temp.Path()};
    std::string oldBytes = Bytes(300000, 1);
    std::string newBytes;
    void SetUp() override {
        newBytes = oldBytes;
        newBytes.replace(1000, 500, Bytes(700, 9));
        newBytes += "tail";
        ASSERT_TRUE(WriteFile("old.bin", oldBytes));
        ASSERT_TRUE(WriteFile("new.bin", newBytes));
    }
};
} // namespace

TEST_F(PatcherTest, AppliesDeltaFromTheEncoderAndReplacesAnExistingOutput) {
    ASSERT_TRUE(XdeltaEncode("old.bin", "new.bin", "delta.vcdiff"));
    ASSERT_TRUE(WriteFile("out.bin", "stale content"));
    EXPECT_EQ(0, SharedXdeltaPatcher().ApplyPatch("old.bin", "delta.vcdiff", "out.bin"));
    EXPECT_EQ(newBytes, ReadFile("out.bin"));
    EXPECT_EQ(2, SharedXdeltaPatcher().GetPatchType());
}

TEST_F(PatcherTest, FailuresGiveTwoAndOneLogLine) {
    // A delta made against another source, and a delta that does not exist.
    ASSERT_TRUE(WriteFile("other.bin", Bytes(300000, 2)));
    ASSERT_TRUE(XdeltaEncode("other.bin", "new.bin", "foreign.vcdiff"));
    struct Case {
        const char* delta;
    } cases[] = {{"foreign.vcdiff"}, {"missing.vcdiff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        std::remove("Launch.log");
        EXPECT_EQ(2, SharedXdeltaPatcher().ApplyPatch("old.bin", c.delta, "out.bin"));
        std::string log = LogText();
        std::size_t first = log.find(",xdelta Fail ErrorCode = ");
        ASSERT_NE(std::string::npos, first) << log;
        EXPECT_EQ(std::string::npos, log.find(",xdelta Fail ErrorCode = ", first + 1));
        EXPECT_NE(std::string::npos, log.find("FILE =patch/VqPatcher_xdelta.cpp, Line ="));
        // xdelta3's own explanation reaches the log.
        EXPECT_NE(std::string::npos, log.find("xdelta3: ")) << log;
    }
}

TEST_F(PatcherTest, MakePatchWritesTheTagAndAValidDelta) {
    EXPECT_EQ(0, SharedXdeltaPatcher().MakePatch("old.bin", "new.bin", "made.vqxd"));
    // A second run over an existing delta file works as well.
    EXPECT_EQ(0, SharedXdeltaPatcher().MakePatch("old.bin", "new.bin", "made.vqxd"));
    std::string made = ReadFile("made.vqxd");
    ASSERT_GT(made.size(), 5u);
    EXPECT_EQ(std::string("VQXD\0", 5), made.substr(0, 5));
    // The rest is plain VCDIFF that the real decoder turns into the new file.
    ASSERT_TRUE(WriteFile("plain.vcdiff", made.substr(5)));
    ASSERT_EQ(0, RunProcess("xdelta3", {"-d", "-f", "-s", "old.bin", "plain.vcdiff", "decoded.bin"}));
    EXPECT_EQ(newBytes, ReadFile("decoded.bin"));
}

// The tagged delta is put in place through a temporary name of its own, so a delta
// named after a game file of the longest name (255 bytes) is written too.
TEST_F(PatcherTest, MakePatchWritesADeltaOfTheLongestName) {
    const std::string name(255, 'd');
    ASSERT_EQ(0, SharedXdeltaPatcher().MakePatch("old.bin", "new.bin", name));
    const std::string made = ReadFile(name);
    ASSERT_GT(made.size(), 5u);
    EXPECT_EQ(std::string("VQXD\0", 5), made.substr(0, 5));
    ASSERT_TRUE(WriteFile("plain.vcdiff", made.substr(5)));
    ASSERT_EQ(0, SharedXdeltaPatcher().ApplyPatch("old.bin", "plain.vcdiff", "decoded.bin"));
    EXPECT_EQ(newBytes, ReadFile("decoded.bin"));
    const std::set<std::string> known = {"old.bin", "new.bin", name, "plain.vcdiff", "decoded.bin", "Launch.log"};
    for (const auto& entry : Snapshot(".")) EXPECT_EQ(known.count(entry.first), 1u) << "left behind: " << entry.first;
}

TEST_F(PatcherTest, MakePatchRefusesEmptyPathsWithoutRunningTheEncoder) {
    EXPECT_EQ(3, SharedXdeltaPatcher().MakePatch("old.bin", "", "x.vqxd"));
    EXPECT_EQ(3, SharedXdeltaPatcher().MakePatch("", "new.bin", "x.vqxd"));
    EXPECT_EQ(3, SharedXdeltaPatcher().MakePatch("old.bin", "new.bin", ""));
    EXPECT_FALSE(Exists("x.vqxd"));
    EXPECT_EQ(2, SharedXdeltaPatcher().MakePatch("old.bin", "absent.bin", "x.vqxd"));
}
