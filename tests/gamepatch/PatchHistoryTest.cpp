// The patch history as the game patch reads it: the newest version and the chain of
// steps from the installed version, whatever count the history claims.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RepairTestSupport.h"
#include "procedure/ProcedureGamePatch.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The launcher's folder as the current one, and an installed game 1.0 above it.
class PatchHistory : public ::testing::Test {
protected:
    // GameInfo.ini goes one level above the launcher's folder, and the current folder changes only
    // once both exist. A failed ASSERT leaves m_cwd null, which TearDown accepts.
    void SetUp() override {
        m_root = MakeTempDir("vqhistory-");
        ASSERT_FALSE(m_root.empty());
        m_launcher = m_root + "/install/launcher";
        fs::create_directories(m_launcher);
        ASSERT_TRUE(WriteTestFile(m_root + "/install/GameInfo.ini", "[Version]\nVersion=1.0\n"));
        m_cwd = std::make_unique<ScopedCurrentDir>(m_launcher);
    }
    // The scope on the current folder ends before the tree around that folder is removed.
    void TearDown() override {
        m_cwd.reset();
        RemoveTree(m_root);
    }

    std::string m_root, m_launcher;
    std::unique_ptr<ScopedCurrentDir> m_cwd;
};

// The patch history is read from the "Patch_<i>" sections it holds, below PatchNum,
// in ascending index order: what reading every index up to PatchNum would give,
// however large PatchNum is.
TEST_F(PatchHistory, IsReadFromTheSectionsItHolds) {
    struct Case {
        const char* name;
        std::string history;
        // What ParseAllPatchList must return; the rows with false also expect an empty chain.
        bool parsed;
        std::vector<std::string> chain; // "from>to" from the installed 1.0
    };
    // The name is taken whole, not as an index, so that a row can also write names that must be
    // ignored, such as Patch_01 or Patch_1x.
    auto section = [](const std::string& name, const std::string& from, const std::string& to) {
        return "[" + name + "]\nVersionFrom=" + from + "\nVersionTo=" + to + "\n";
    };
    // PatchNum is an exclusive bound: 3 admits the indexes 0 to 2.
    const std::string head3 = "[PatchHistory]\nPatchNum=3\nVersionNow=1.5\n";
    // 2147483647 is the largest 32-bit signed value, so the last index admitted is 2147483646. One
    // lookup per index would mean over two billion of them, which the five-second limit below
    // would catch.
    const std::string headHuge = "[PatchHistory]\nPatchNum=2147483647\nVersionNow=1.2\n";
    // In the first row Patch_0 gives 1.0>1.1 and Patch_2 then replaces it with 1.0>1.5; no section
    // starts from 1.5, so the chain ends there without Patch_1. The second row holds the same
    // sections backwards: in file order Patch_0 would win and the chain would be 1.0>1.1, 1.1>1.2.
    const Case cases[] = {
        {"a later section from the same version replaces an earlier one",
         head3 + section("Patch_0", "1.0", "1.1") + section("Patch_1", "1.1", "1.2") + section("Patch_2", "1.0", "1.5"),
         true,
         {"1.0>1.5"}},
        {"index order, not file order",
         head3 + section("Patch_2", "1.0", "1.5") + section("Patch_1", "1.1", "1.2") + section("Patch_0", "1.0", "1.1"),
         true,
         {"1.0>1.5"}},
        {"PatchNum 2147483647 with the last index present",
         headHuge + section("Patch_0", "1.0", "1.1") + section("Patch_2147483646", "1.1", "1.2"),
         true,
         {"1.0>1.1", "1.1>1.2"}},
        {"sections at PatchNum and beyond are not read",
         "[PatchHistory]\nPatchNum=1\nVersionNow=1.2\n" + section("Patch_0", "1.0", "1.1") +
             section("Patch_1", "1.1", "1.2"),
         true,
         {"1.0>1.1"}},
        {"names as \"Patch_%d\" prints them, in any case",
         headHuge + section("patch_0", "1.0", "1.1") + section("Patch_01", "1.1", "1.2") +
             section("Patch_+1", "1.1", "1.2") + section("Patch_-1", "1.1", "1.2") + section("Patch_1x", "1.1", "1.2"),
         true,
         {"1.0>1.1"}},
        {"a section without VersionTo is skipped",
         head3 + section("Patch_0", "1.0", "1.1") + "[Patch_1]\nVersionFrom=1.0\n",
         true,
         {"1.0>1.1"}},
        {"a cycle is taken once",
         head3 + section("Patch_0", "1.0", "1.1") + section("Patch_1", "1.1", "1.0"),
         true,
         {"1.0>1.1", "1.1>1.0"}},
        {"PatchNum 2147483647 and no sections", headHuge, true, {}},
        {"PatchNum 0", "[PatchHistory]\nPatchNum=0\nVersionNow=1.1\n" + section("Patch_0", "1.0", "1.1"), false, {}},
        {"PatchNum negative",
         "[PatchHistory]\nPatchNum=-5\nVersionNow=1.1\n" + section("Patch_0", "1.0", "1.1"),
         false,
         {}},
        {"no VersionNow", "[PatchHistory]\nPatchNum=2147483647\n" + section("Patch_0", "1.0", "1.1"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row overwrites the history of the row before, and a new ProcedureGamePatch per row
        // keeps steps from carrying over.
        ASSERT_TRUE(WriteTestFile(m_launcher + "/temp_patch/AutoPatch.ini", c.history));
        ProcedureGamePatch patch;
        patch.Init(nullptr, ".\\launcher.ini", nullptr);
        // The installed version is read first, since the expected chains start from it.
        ASSERT_TRUE(patch.ParseVersionNow());
        const auto t0 = Clock::now();
        EXPECT_EQ(patch.ParseAllPatchList(), c.parsed);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
        // With each step joined as from>to, one comparison checks the versions, the order and the
        // number of steps.
        std::vector<std::string> chain;
        for (const PatchStep& step : patch.GetStepList()) chain.push_back(step.strVerFrom + ">" + step.strVerTo);
        EXPECT_EQ(chain, c.chain);
    }
}

} // namespace
