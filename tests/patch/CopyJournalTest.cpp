// The copy phase's journal: a phase cut short at any point is undone to the folder
// the step started from; a journal whose game folder moved on, or whose undo cannot
// finish, is set aside once and never blocks a later run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "PatchTestSupport.h"
#include "patch/CopyJournal.h"
#include "platform/AtomicFile.h"

using namespace patchtest;

namespace {

struct Crash {};

std::string Manifest(const std::string& version) {
    return "[Version]\nVersion=" + version + "\n[FileList]\nFileCount=0\n";
}

struct JournalTest : ::testing::Test {
    TempFolder root;
    std::string game = root / "game";
    std::string launcher = root / "launcher";
    std::unique_ptr<CurrentFolder> cwd;
    std::map<std::string, std::string> before = {{"GameInfo.ini", Manifest("1.0")},
                                                 {"a/changed.txt", "old content"},
                                                 {"old.dll", "removed by the step"},
                                                 {"keep.txt", "kept"}};
    std::map<std::string, std::string> after = {{"GameInfo.ini", Manifest("1.1")},
                                                {"a/changed.txt", "new content"},
                                                {"new/sub/added.bin", "added by the step"},
                                                {"keep.txt", "kept"}};

    void SetUp() override {
        for (const auto& [path, bytes] : before) ASSERT_TRUE(WriteFile(game + "/" + path, bytes));
        cwd = std::make_unique<CurrentFolder>(launcher);
    }
    void TearDown() override { SetReplacementHook(nullptr); }

    std::string Staged(const std::string& path) {
        const std::string staged = "TempUpdata/" + path;
        EXPECT_TRUE(WriteFile(launcher + "/" + staged, after.at(path)));
        return staged;
    }
    std::string Game(const std::string& relative) { return "..\\game\\" + relative; }

    // The step's copy phase through the journal, in the engine's order (the manifest
    // last). A crash is thrown at crash point crashAt (1-based; 0: none), as a kill
    // would stop the process there; commit decides whether the phase finishes.
    // The points: 1 the journal begun, 2 and 3 the folders new and new/sub made,
    // 4 added.bin put in place, 5 and 6 changed.txt moved aside and put in place,
    // 7 old.dll moved aside, 8 and 9 the manifest moved aside and put in place,
    // 10 the journal removed by the commit.
    void RunPhase(int crashAt, bool commit) {
        int replacements = 0;
        SetReplacementHook([&](const std::string&) {
            if (++replacements == crashAt) throw Crash{};
        });
        CopyJournal journal;
        try {
            ASSERT_TRUE(journal.Begin("..\\game", "1.0", "1.1"));
            ASSERT_TRUE(journal.MakeParents("new\\sub\\added.bin"));
            ASSERT_TRUE(journal.Place(Staged("new/sub/added.bin"), Game("new\\sub\\added.bin"),
                                      Md5OfBytes(after["new/sub/added.bin"])));
            ASSERT_TRUE(
                journal.Place(Staged("a/changed.txt"), Game("a\\changed.txt"), Md5OfBytes(after["a/changed.txt"])));
            ASSERT_TRUE(journal.Remove(Game("old.dll")));
            ASSERT_TRUE(journal.Place(Staged("GameInfo.ini"), Game("GameInfo.ini"), Md5OfBytes(after["GameInfo.ini"])));
            if (commit) {
                ASSERT_TRUE(journal.Commit());
            }
        } catch (const Crash&) {}
        SetReplacementHook(nullptr);
    }

    // The game folder's files (folders left out).
    std::map<std::string, std::string> GameFiles() {
        std::map<std::string, std::string> files;
        for (auto& [path, bytes] : Snapshot(game))
            if (path.back() != '/') files[path] = bytes;
        return files;
    }
};

TEST_F(JournalTest, APhaseCutShortAnywhereIsUndoneToTheStartingFolder) {
    // A crash at each point but the commit, and one after the last (no commit).
    for (int crashAt = 1; crashAt <= 10; ++crashAt) {
        SCOPED_TRACE(crashAt);
        RunPhase(crashAt, false);
        if (crashAt > 4) {
            EXPECT_NE(GameFiles(), before);
        }
        EXPECT_EQ(CopyJournal::Recover(), CopyJournal::Recovery::Undone);
        EXPECT_EQ(GameFiles(), before);
        EXPECT_FALSE(Exists(game + "/new")) << "the folders the step made go too";
        EXPECT_FALSE(Exists("TempJournal"));
        EXPECT_EQ(CopyJournal::Recover(), CopyJournal::Recovery::None);
    }
    // A committed phase leaves nothing to undo.
    RunPhase(0, true);
    EXPECT_EQ(GameFiles(), after);
    EXPECT_EQ(CopyJournal::Recover(), CopyJournal::Recovery::None);
    EXPECT_EQ(GameFiles(), after);
}

TEST_F(JournalTest, AJournalOfAFolderThatMovedOnIsSetAsideAndTheFolderLeftAlone) {
    // A crash half way (old.dll not yet removed), then a repair of the game to another
    // version before any procedure recovered the journal.
    RunPhase(7, false);
    std::map<std::string, std::string> repaired = {{"GameInfo.ini", Manifest("1.2")},
                                                   {"a/changed.txt", "new content"},
                                                   {"new/sub/added.bin", "added by the step"},
                                                   {"keep.txt", "kept"}};
    ASSERT_TRUE(WriteFile(game + "/GameInfo.ini", repaired["GameInfo.ini"]));
    ASSERT_TRUE(std::filesystem::remove(game + "/old.dll"));
    ASSERT_EQ(GameFiles(), repaired);

    EXPECT_EQ(CopyJournal::Recover(), CopyJournal::Recovery::SetAside);
    EXPECT_EQ(GameFiles(), repaired);
    EXPECT_FALSE(Exists("TempJournal/CopyJournal"));
    EXPECT_NE(std::string::npos, LogText().find("set aside: the game folder has changed since"));
    EXPECT_EQ(CopyJournal::Recover(), CopyJournal::Recovery::None);
}

TEST_F(JournalTest, FilesChangedSinceTheCrashAreLeftAlone) {
    RunPhase(9, false); // new file and changed file placed, old.dll and the manifest moved aside
    WriteFile(game + "/a/changed.txt", "the player's own edit");
    WriteFile(game + "/old.dll", "put back by someone");
    EXPECT_EQ(CopyJournal::Recover(), CopyJournal::Recovery::Undone);
    auto files = GameFiles();
    EXPECT_EQ(files["a/changed.txt"], "the player's own edit");
    EXPECT_EQ(files["old.dll"], "put back by someone");
    EXPECT_EQ(files.count("new/sub/added.bin"), 0u);
    EXPECT_EQ(files["GameInfo.ini"], Manifest("1.0"));
}

TEST_F(JournalTest, AnUndoThatCannotFinishIsSetAsideOnceAndBlocksNothing) {
    RunPhase(9, false);
    // A file now stands where the changed file's folder was: its backup cannot go back.
    ASSERT_TRUE(std::filesystem::remove_all(game + "/a") > 0);
    ASSERT_TRUE(WriteFile(game + "/a", "a file in the way"));
    EXPECT_EQ(CopyJournal::Recover(), CopyJournal::Recovery::SetAside);
    EXPECT_EQ(CopyJournal::Recover(), CopyJournal::Recovery::None);
    const std::string log = LogText();
    std::size_t lines = 0;
    for (std::size_t at = log.find("not undone, set aside"); at != std::string::npos;
         at = log.find("not undone, set aside", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
    // What could be undone was.
    EXPECT_FALSE(Exists(game + "/new/sub/added.bin"));
    EXPECT_EQ(ReadFile(game + "/old.dll"), "removed by the step");
}

TEST_F(JournalTest, DamagedJournals) {
    // A last line cut short while it was written: its change was never made.
    RunPhase(7, false); // the crash comes before old.dll is moved aside
    const std::string journal = launcher + "/TempJournal/CopyJournal";
    std::string text = ReadFile(journal);
    ASSERT_TRUE(WriteFile(journal, text + "P 1 9:..\\game\\x 3:"));
    EXPECT_EQ(CopyJournal::Recover(), CopyJournal::Recovery::Undone);
    EXPECT_EQ(GameFiles(), before);

    // Garbage is no journal: set aside, the game folder untouched.
    ASSERT_TRUE(WriteFile(journal, "not a journal\n"));
    EXPECT_EQ(CopyJournal::Recover(), CopyJournal::Recovery::SetAside);
    EXPECT_EQ(GameFiles(), before);
    EXPECT_EQ(CopyJournal::Recover(), CopyJournal::Recovery::None);
}

} // namespace
