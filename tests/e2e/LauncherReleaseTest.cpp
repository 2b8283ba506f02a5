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

    // The built launcher changed by objcopy with args (its window's module damaged or
    // cut out); "GARBAGE" in them stands for a file of bytes that are no module.
    std::string BrokenLauncher(std::vector<std::string> args) {
        const std::string garbage = m_root + "/not-a-module";
        const std::string broken = m_root + "/Launcher-broken";
        EXPECT_TRUE(WriteTestFile(garbage, "these bytes are no module"));
        for (std::string& arg : args)
            if (arg.find("GARBAGE") != std::string::npos) arg.replace(arg.find("GARBAGE"), 7, garbage);
        args.push_back(VQ_LAUNCHER_PATH);
        args.push_back(broken);
        std::string output;
        EXPECT_EQ(0, RunTool("objcopy", args, MakeEnvironment({}), 60000, &output)) << output;
        return ReadTestFile(broken);
    }

    // Ends the running launcher (its window has no more to show the test).
    // A process's files (the lock among them) are closed only after its executable
    // no longer shows, so each is waited for until it is gone or a zombie.
    void EndLauncher() {
        const std::vector<int> pids = LauncherPids();
        for (int pid : pids) ::kill(pid, SIGKILL);
        for (int pid : pids) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndTimeoutMs);
            std::string stat = ReadTestFile("/proc/" + std::to_string(pid) + "/stat");
            while (!stat.empty() && stat.compare(stat.rfind(')') + 2, 1, "Z") != 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                stat = ReadTestFile("/proc/" + std::to_string(pid) + "/stat");
            }
            EXPECT_TRUE(stat.empty() || stat.compare(stat.rfind(')') + 2, 1, "Z") == 0) << "process " << pid;
        }
    }

    // The server's launcher release is the built launcher changed by objcopy with
    // objcopyArgs: the self-update installs it, it ends at its start, the previous
    // launcher is put back, says why and goes on to make the game ready; the next start
    // does not install that release again.
    void RunBrokenRelease(const std::vector<std::string>& objcopyArgs) {
        const std::string broken = BrokenLauncher(objcopyArgs);
        ASSERT_FALSE(broken.empty());
        // vqpublish refuses such a launcher: the release is put in the tree as a tool
        // that does not look at it would, with a manifest of its bytes.
        ASSERT_NO_FATAL_FAILURE(Publish());
        const std::string release = m_server + "/LauncherVersion/Launcher_1.0.1";
        ASSERT_TRUE(WriteTestFile(release + "/Launcher.exe", broken));
        std::string output;
        ASSERT_EQ(0, RunTool(VQ_PUBLISH_EXE, {"manifest", "--version", "1.0.1", release}, MakeEnvironment({}), 60000,
                             &output))
            << output;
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
        EXPECT_NE(failed.find("did not reach its window: it ended before its window showed"), std::string::npos)
            << failed;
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

TEST_F(LauncherRelease, ReleaseWithADamagedWindowModuleIsReplacedByThePreviousLauncher) {
    RunBrokenRelease({"--update-section", ".vqwindow=GARBAGE"});
}

TEST_F(LauncherRelease, ReleaseWithoutAWindowModuleIsReplacedByThePreviousLauncher) {
    RunBrokenRelease({"--remove-section", ".vqwindow"});
}

} // namespace
