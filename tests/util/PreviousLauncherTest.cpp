// The previous launcher kept by the self-update, on real files in a temporary
// launcher folder: what a restore gives back, which version of a file is kept across
// runs, and who decides a trial.
#include "util/PreviousLauncher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/FileSystem.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Every file below the current folder, PreviousLauncher and the log left out.
Files Tree() {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
        const std::string path = fs::relative(entry.path(), ".").generic_string();
        if (entry.is_regular_file() && path.rfind("PreviousLauncher", 0) != 0 && path != "Launch.log")
            files[path] = ReadTestFile(path);
    }
    return files;
}

class PreviousLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_cwd.Enter("vqprevious-"));
        ASSERT_NO_FATAL_FAILURE(Reset());
    }
    // The launcher folder as it was before any update, nothing kept.
    void Reset() {
        fs::remove_all("PreviousLauncher");
        fs::remove_all("client");
        fs::create_directories("client");
        for (const auto& [path, bytes] : m_before) ASSERT_TRUE(WriteTestFile(path, bytes));
    }
    void TearDown() override { EXPECT_TRUE(m_cwd.Leave()); }

    // An update as the self-update makes it, paths as its manifest names them: each
    // file kept before it is replaced (by a rename) or deleted.
    void Update(const Files& replaced, const std::string& deleted) {
        for (const auto& [path, bytes] : replaced) {
            ASSERT_TRUE(KeepLauncherFile(path));
            const std::string native = Native(path);
            ASSERT_TRUE(WriteTestFile(native + ".new", bytes));
            ASSERT_TRUE(RenamePath(native + ".new", Native(path)));
        }
        ASSERT_TRUE(KeepLauncherFile(deleted));
        ASSERT_TRUE(DeleteExistingFile(Native(deleted)));
    }
    static std::string Native(std::string path) {
        for (char& c : path)
            if (c == '\\') c = '/';
        return path;
    }

    TempCurrentDir m_cwd;
    const Files m_before = {{"GameInfo.ini", "manifest 1.0"},
                            {"Launcher.exe", "launcher 1.0"},
                            {"client/a.dll", "a 1.0"},
                            {"notes.txt", "notes 1.0"}};
    const LauncherRelease m_release{"1.0.1", "0123456789ABCDEF0123456789ABCDEF"};
};

TEST_F(PreviousLauncherTest, RestoreGivesBackReplacedAndDeletedFilesAndRemovesAddedOnes) {
    ASSERT_TRUE(BeginKeepingLauncher());
    ASSERT_NO_FATAL_FAILURE(Update({{"Launcher.exe", "launcher 1.0.1"},
                                    {"client\\a.dll", "a 1.0.1"},
                                    {"client\\new.dll", "new"},
                                    {"GameInfo.ini", "manifest 1.0.1"}},
                                   "notes.txt"));
    EndKeepingLauncher(&m_release);
    LauncherRelease trial;
    ASSERT_TRUE(ReadLauncherTrial(trial));
    EXPECT_EQ(m_release, trial);

    ASSERT_TRUE(RefuseLauncherTrial(m_release, "it ended"));
    ASSERT_TRUE(RestorePreviousLauncher());
    EXPECT_EQ(m_before, Tree());
    EXPECT_FALSE(ReadLauncherTrial(trial));
    LauncherRelease refused;
    std::string reason;
    ASSERT_TRUE(ReadRefusedLauncher(refused, reason));
    EXPECT_EQ(m_release, refused);
    EXPECT_EQ("it ended", reason);
    ForgetRefusedLauncher();
    EXPECT_FALSE(ReadRefusedLauncher(refused, reason));
}

// A run cut short keeps what it kept: the next run keeps nothing newer in its place.
// Once an update has ended, the next one keeps the launcher it replaces instead.
TEST_F(PreviousLauncherTest, FirstVersionStaysKeptUntilAnUpdateEnds) {
    ASSERT_TRUE(BeginKeepingLauncher());
    ASSERT_NO_FATAL_FAILURE(Update({{"Launcher.exe", "half updated"}}, "notes.txt"));
    // Cut short; the next run goes on keeping.
    ASSERT_TRUE(BeginKeepingLauncher());
    ASSERT_NO_FATAL_FAILURE(Update({{"Launcher.exe", "launcher 1.0.1"}}, "client/a.dll"));
    EXPECT_EQ("launcher 1.0", ReadTestFile("PreviousLauncher/files/Launcher.exe"));
    EndKeepingLauncher(&m_release);
    ASSERT_TRUE(ConfirmLauncherWindow());

    // The next update keeps 1.0.1, not 1.0.
    ASSERT_TRUE(BeginKeepingLauncher());
    ASSERT_NO_FATAL_FAILURE(Update({{"Launcher.exe", "launcher 1.0.2"}}, "GameInfo.ini"));
    EXPECT_EQ("launcher 1.0.1", ReadTestFile("PreviousLauncher/files/Launcher.exe"));
    EXPECT_FALSE(fs::exists("PreviousLauncher/files/notes.txt"));
}

// A window that confirms and a watcher that gives up at the same moment: exactly one
// of them decides.
TEST_F(PreviousLauncherTest, TrialIsDecidedOnce) {
    for (bool windowFirst : {true, false}) {
        SCOPED_TRACE(windowFirst);
        ASSERT_NO_FATAL_FAILURE(Reset());
        ASSERT_TRUE(BeginKeepingLauncher());
        ASSERT_NO_FATAL_FAILURE(Update({{"Launcher.exe", "launcher 1.0.1"}}, "notes.txt"));
        EndKeepingLauncher(&m_release);
        const bool confirmed = windowFirst && ConfirmLauncherWindow();
        const bool refused = RefuseLauncherTrial(m_release, "no window");
        EXPECT_EQ(windowFirst, confirmed);
        EXPECT_NE(windowFirst, refused);
        EXPECT_FALSE(ConfirmLauncherWindow());
        LauncherRelease release;
        std::string reason;
        EXPECT_EQ(!windowFirst, ReadRefusedLauncher(release, reason));
        if (refused) {
            ASSERT_TRUE(RestorePreviousLauncher());
            EXPECT_EQ(m_before, Tree());
        }
        ForgetRefusedLauncher();
    }
}

} // namespace
