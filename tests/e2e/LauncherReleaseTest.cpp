// The real launcher against a published tree, about the launcher itself: two starts
// at once leave one launcher and the published game; a launcher release that cannot
// show its window is replaced by the previous launcher, which says why, and is not
// installed again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "LauncherEndToEnd.h"

namespace fs = std::filesystem;

namespace {

class LauncherRelease : public LauncherEndToEnd {
protected:
    int StartInstalled() {
        return Spawn(m_launcher + "/Launcher.exe", {}, m_launcher, LauncherEnvironment(),
                     m_root + "/launcher-output.txt");
    }

    // The built launcher with its window's module replaced by bytes that are no module.
    std::string DamagedLauncher() {
        const std::string garbage = m_root + "/not-a-module";
        const std::string damaged = m_root + "/Launcher-damaged";
        EXPECT_TRUE(WriteTestFile(garbage, "these bytes are no module"));
        std::string output;
        EXPECT_EQ(0, RunTool("objcopy", {"--update-section", ".vqwindow=" + garbage, VQ_LAUNCHER_PATH, damaged},
                             MakeEnvironment({}), 60000, &output))
            << output;
        return ReadTestFile(damaged);
    }

    // Ends the running launcher (its window has no more to show the test).
    void EndLauncher() {
        for (int pid : LauncherPids()) ::kill(pid, SIGKILL);
        EXPECT_TRUE(WaitUntilLauncherEnded(kEndTimeoutMs));
    }
};

TEST_F(LauncherRelease, TwoStartsAtOnceLeaveOneLauncherAndThePublishedGame) {
    ASSERT_NO_FATAL_FAILURE(Publish());
    ASSERT_NO_FATAL_FAILURE(LayOut());
    const int first = StartInstalled();
    const int second = StartInstalled();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // One of them ends at once; the other once it has started its copy.
    EXPECT_TRUE(WaitForChild(first, 5000));
    EXPECT_TRUE(WaitForChild(second, 5000));
    // The self-update replaces the launcher and restarts it, the new window confirms
    // it; the game is installed and patched by one launcher.
    ASSERT_TRUE(WaitForReady()) << "the launcher did not reach the ready state";
    EXPECT_EQ(1u, LauncherPids().size());
    EXPECT_NE(Log().find("the launcher 1.0.1 reached its window"), std::string::npos) << Log();
    EXPECT_TRUE(
        SameTree(Snapshot(m_game, {"launcher"}), Snapshot(m_server + "/GameVersion/Game_1.2", {"GameInfo.ini.sig"})));
    // The launcher it replaced is kept.
    EXPECT_EQ(ReadTestFile(m_launcher + "/PreviousLauncher/files/Launcher.exe"), ReadTestFile(VQ_LAUNCHER_PATH));
    EXPECT_EQ(ReadTestFile(m_launcher + "/Launcher.exe"),
              ReadTestFile(m_server + "/LauncherVersion/Launcher_1.0.1/Launcher.exe"));
}

TEST_F(LauncherRelease, ReleaseWithoutAWindowIsReplacedByThePreviousLauncherAndNotInstalledAgain) {
    const std::string damaged = DamagedLauncher();
    ASSERT_FALSE(damaged.empty());
    ASSERT_NO_FATAL_FAILURE(Publish(damaged));
    ASSERT_NO_FATAL_FAILURE(LayOut());
    const int pid = StartInstalled();
    ASSERT_GT(pid, 0);
    // The self-update installs the damaged release, which ends at its start; the
    // previous launcher is put back and goes on to make the game ready.
    ASSERT_TRUE(WaitForReady()) << "the previous launcher did not reach the ready state";
    EXPECT_EQ(ReadTestFile(m_launcher + "/Launcher.exe"), ReadTestFile(VQ_LAUNCHER_PATH));
    EXPECT_FALSE(fs::exists(m_launcher + "/LauncherNotes.txt")) << "a file the release added stayed";
    // The new copy's log, with the previous launcher's line at its end, and the log of
    // the previous launcher that started instead, whose self-update refused the release.
    const std::string failed = ReadTestFile(m_launcher + "/Launch.log.bak");
    EXPECT_NE(failed.find("the window cannot be shown"), std::string::npos) << failed;
    EXPECT_NE(failed.find("the launcher 1.0.1 (Launcher.exe "), std::string::npos) << failed;
    EXPECT_NE(failed.find("did not reach its window: it ended before its window showed"), std::string::npos) << failed;
    EXPECT_NE(Log().find("the launcher 1.0.1 (Launcher.exe "), std::string::npos) << Log();
    EXPECT_NE(Log().find("is not installed again"), std::string::npos) << Log();

    // The next start's self-update does not install it again.
    EndLauncher();
    fs::remove(m_launcher + "/Launch.log");
    m_collector.ClearRequests();
    ASSERT_GT(StartInstalled(), 0);
    ASSERT_TRUE(WaitForReady()) << "the launcher did not reach the ready state again";
    EXPECT_NE(Log().find("is not installed again"), std::string::npos) << Log();
    EXPECT_EQ(ReadTestFile(m_launcher + "/Launcher.exe"), ReadTestFile(VQ_LAUNCHER_PATH));
    const std::vector<std::string> milestones = WaitForMilestones(4);
    EXPECT_NE(std::find(milestones.begin(), milestones.end(), "LE_UpdateSelfNoNeed"), milestones.end())
        << Join(milestones);
    EXPECT_EQ(std::find(milestones.begin(), milestones.end(), "LE_UpdateSelfSuccess"), milestones.end())
        << Join(milestones);
}

} // namespace
