// vqpublish patch, install and history, run as the program, and what they write
// read back by the launcher's own engine.
#include <gtest/gtest.h>

#include "support/TestServers.h"

#include <filesystem>

#include "PatchTestSupport.h"
#include "patch/VqPatchUser.h"
#include "platform/Process.h"
#include "platform/Profile.h"

using namespace patchtest;
namespace fs = std::filesystem;

#ifndef VQ_PUBLISH_PROGRAM
// A build can name another program; otherwise the path is joined at compile time from
// VQ_BINARY_DIR, which the build must then define as a string literal.
#define VQ_PUBLISH_PROGRAM VQ_BINARY_DIR "/tools/publish/vqpublish"
#endif

namespace {
struct Result {
    int code;
    std::string out, err;
};

// RunProcess takes the error text before the number and the normal output after it. Both are
// string pointers, so a swap would compile and make the tests search the wrong text.
Result Publish(const std::vector<std::string>& args) {
    Result r;
    r.code = RunProcess(VQ_PUBLISH_PROGRAM, args, &r.err, 300000, &r.out);
    return r;
}

// Writes a game folder and its manifest made by "vqpublish manifest".
void MakeGame(const std::string& folder, const std::string& version, const std::map<std::string, std::string>& files) {
    // The files must all exist before the manifest command reads the folder, which leaves
    // GameInfo.ini among them. A failed ASSERT ends only this helper: the test is marked as
    // failed, but its body goes on.
    for (const auto& [path, bytes] : files) ASSERT_TRUE(WriteFile(folder + "/" + path, bytes));
    Result r = Publish({"manifest", "--version", version, folder});
    ASSERT_EQ(0, r.code) << r.err;
}

// Drops the folder keys of a Snapshot, which end in '/'. Whether gone/ itself stays behind after
// its only file is removed therefore does not affect a comparison.
std::map<std::string, std::string> FilesOnly(const std::map<std::string, std::string>& snapshot) {
    std::map<std::string, std::string> files;
    for (const auto& [path, bytes] : snapshot)
        if (path.back() != '/') files[path] = bytes;
    return files;
}

// GoogleTest builds a new fixture for each test, so each starts with an empty root. The root must
// stay declared before the two paths, whose initialisers use it.
struct PublishTest : ::testing::Test {
    void SetUp() override { VQ_SKIP_ON_WINDOWS("the publishing tool is a Linux program"); }
    TempFolder root;
    std::string oldDir = root / "old";
    std::string newDir = root / "new";

    // The two folders fix the counts that the step test expects. Four files change:
    // small_diff.pak, rewritten.txt, big.pak and was_empty.txt. Six are new, one is removed and
    // same.txt stays equal. GameInfo.ini differs as well but is not part of those counts.
    void MakeGames() {
        std::string big = Bytes(700000, 21);
        std::string bigChanged = big;
        // Replaces 100 bytes in place, so the file keeps its 700000 bytes and differs from the old
        // one in a single short range, where a delta is far smaller than the file.
        bigChanged.replace(300000, 100, Bytes(100, 22));
        MakeGame(oldDir, "1.0",
                 {{"data/small_diff.pak", Bytes(150000, 23)},
                  {"data/rewritten.txt", "the old text"},
                  {"big.pak", big},
                  {"was_empty.txt", ""},
                  {"gone/away.dll", "removed"},
                  {"same.txt", "unchanged"}});
        std::string smallDiff = Bytes(150000, 23);
        smallDiff.replace(70000, 10, "0123456789");
        // The two looks_like files begin like special formats but must arrive as plain content.
        // The "VQXD" text is given its length of 5 because the zero byte would otherwise end it.
        // Case.txt and case.txt need a file system that tells case apart.
        MakeGame(newDir, "1.1",
                 {{"data/small_diff.pak", smallDiff},
                  {"data/rewritten.txt", Bytes(3000, 24)},
                  {"big.pak", bigChanged},
                  {"was_empty.txt", "now it has text"},
                  {"same.txt", "unchanged"},
                  {"new/deep/added.bin", Bytes(90000, 25)},
                  {"looks_like_delta.bin", std::string("VQXD\0", 5) + "plain content"},
                  {"looks_like_lzma.bin", "LZMA and more bytes than twelve"},
                  {"empty_new.txt", ""},
                  {"Case.txt", "upper"},
                  {"case.txt", "lower"}});
    }

    // Applies the step in stepDir to a copy of the old folder with the engine.
    void ApplyAndCompare(const std::string& stepDir, RecordingWindow& window) {
        // The cases of one test share the root, so the game left by the previous case is removed
        // and the old version copied afresh.
        const std::string game = root / "game";
        fs::remove_all(game);
        CopyTree(oldDir, game);
        // The engine's relative paths start here: "..\\game" is root/game, and the step is read
        // from temp_patch below the launcher folder. The object must therefore live until the last
        // check.
        CurrentFolder cwd(root / "launcher");
        // Packages left from an earlier case would otherwise mix with this step's, since cases
        // with other package sizes can write other file names.
        fs::remove_all(root / "launcher/temp_patch");
        CopyTree(stepDir, root / "launcher/temp_patch/AutoPatch_1.0_1.1");
        VqPatchUser user(window.Handle());
        user.SetPatchFiles("patchinfo_1.0_1.1.ini", "temp_patch\\AutoPatch_1.0_1.1");
        user.SetGameDir("..\\game");
        // The log is read only when the check fails, while the launcher folder is still the
        // current one. The ASSERT returns from this helper alone, so the caller's later checks
        // still run.
        ASSERT_EQ(CP_USER_SUCCESS, user.UpdatePatchFile()) << LogText();
        EXPECT_EQ(FilesOnly(Snapshot(newDir)), FilesOnly(Snapshot(game)));
        EXPECT_EQ(ReadFile(newDir + "/GameInfo.ini"), ReadFile(game + "/GameInfo.ini"));
    }
};
} // namespace

TEST_F(PublishTest, StepFromTwoFoldersTurnsTheOldIntoTheNew) {
    MakeGames();
    // The options change how the step is packed, never which files it touches. Each case therefore
    // has a summary of its own, while the counts of new and removed files are checked alike for
    // all three.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* summary;
    } cases[] = {
        {"plain", {}, "4 changed (3 as deltas)"},
        {"scrambled, small packages, LZMA chunk files",
         {"--scramble", "--package-size", "100K", "--lzma-threshold", "64K", "--lzma-chunk", "32K"},
         "1 LZMA chunk files"},
        {"no deltas", {"--no-delta"}, "(0 as deltas)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string step = root / "step";
        // Each case writes to the same path, so the output of the one before is cleared first.
        fs::remove_all(step);
        std::vector<std::string> args = {"patch", "--from", "1.0", "--to", "1.1", "--out", step};
        // The options go before the two folders, which are positional: the old one first, then the
        // new one.
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(oldDir);
        args.push_back(newDir);
        Result r = Publish(args);
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.summary)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("6 new")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("1 removed")) << r.out;
        // A finished run must leave no staging folder in the step, since the whole folder is
        // handed to the engine.
        EXPECT_FALSE(Exists(step + "/.vqpublish-staging"));

        // A new window for each case starts with no notes, so the search below sees this run
        // alone.
        RecordingWindow window;
        ApplyAndCompare(step, window);
        // The manifest is the last file the copy phase writes.
        std::string lastName;
        // File names are also announced outside the copy phase, so they count only once
        // NM_PATCH_OVERWRITE has been seen. With the manifest written last, a run stopped earlier
        // in this phase still has the old version's manifest.
        bool overwriting = false;
        for (const Note& n : window.Notes()) {
            if (n.msg == NM_PATCH_OVERWRITE) overwriting = true;
            if (overwriting && n.msg == NM_PATCH_FILE_NAME) lastName = n.text;
        }
        EXPECT_EQ("GameInfo.ini", lastName);
    }
}

TEST_F(PublishTest, InstallOfAWholeGameFolder) {
    std::map<std::string, std::string> files = {{"client/game.exe", Bytes(120000, 31)},
                                                {"data/one.pak", Bytes(90000, 32)},
                                                {"data/two.pak", Bytes(90000, 33)},
                                                {"readme.txt", "hello"}};
    MakeGame(newDir, "2.0", files);
    // Written after the manifest was made, so the manifest does not list it. The tool succeeds
    // with a warning and leaves the file out, which is why it is erased from the expected files
    // below.
    ASSERT_TRUE(WriteFile(newDir + "/empty.txt", ""));
    const std::string page = root / "launcher/temp_game_install/InstallPage_2.0";
    Result r = Publish({"install", "--version", "2.0", "--out", page, "--package-size", "100K", newDir});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("\"empty.txt\" is empty")) << r.err;
    // The name is spelled "intallinfo" both in what the tool writes and in what the engine is
    // given below; the two must agree.
    EXPECT_TRUE(Exists(page + "/intallinfo_2.0.ini"));
    // Packages are numbered from 0, so this name means that the small package size really split
    // the game into at least three.
    EXPECT_TRUE(Exists(page + "/install_2.zip"));

    // No game folder is set here, and the check below finds the game in root, the parent of the
    // launcher folder.
    CurrentFolder cwd(root / "launcher");
    RecordingWindow window;
    VqPatchUser user(window.Handle());
    user.SetInstallFiles("temp_game_install\\InstallPage_2.0\\intallinfo_2.0.ini",
                         "temp_game_install\\InstallPage_2.0");
    ASSERT_EQ(CP_USER_SUCCESS, user.InstallGamePage());
    auto installed = FilesOnly(Snapshot(root.Path()));
    // Root also holds the launcher and the source folder, which are not installed files. erase
    // returns the next position, so the loop advances itself only when it keeps an entry.
    for (auto it = installed.begin(); it != installed.end();) {
        if (it->first.rfind("launcher/", 0) == 0 || it->first.rfind("new/", 0) == 0)
            it = installed.erase(it);
        else
            ++it;
    }
    auto expected = FilesOnly(Snapshot(newDir));
    expected.erase("empty.txt");
    EXPECT_EQ(expected, installed);
    // The manifest comes last, in the last package.
    std::string lastPackage;
    for (const Note& n : window.Notes())
        if (n.msg == NM_UNZIP_FILE_NAME) lastPackage = n.text;
    // The second note carries the counts, the first of which is the number of packages. Numbering
    // starts at 0, so 3 packages end with install_2.zip.
    EXPECT_EQ("install_" + std::to_string(window.Notes()[1].counts[0] - 1) + ".zip", lastPackage);
}

TEST_F(PublishTest, HistoryIsWrittenAndExtended) {
    const std::string file = root / "AutoPatch/AutoPatch.ini";
    Result r = Publish({"history", "--out", file, "--step", "1.0:1.1", "--step", "1.1:1.2"});
    ASSERT_EQ(0, r.code) << r.err;
    // Extends the file of the first run. A step is identified by its old version, so 1.0:1.5
    // replaces 1.0:1.1 with a warning while 1.2:1.3 is added: two steps become three, not four.
    r = Publish({"history", "--out", file, "--step", "1.2:1.3", "--step", "1.0:1.5", "--now", "1.3"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("now leads to 1.5 instead of 1.1"));

    const char* path = file.c_str();
    EXPECT_EQ(3, ReadProfileInt("PatchHistory", "PatchNum", 0, path));
    char buffer[260];
    // The empty default makes a missing key fail the comparison instead of leaving the previous
    // text in the buffer.
    ReadProfileString("PatchHistory", "VersionNow", "", buffer, sizeof buffer, path);
    EXPECT_STREQ("1.3", buffer);
    // The replaced step keeps its place as Patch_0, and the added one comes last.
    const char* expected[][2] = {{"1.0", "1.5"}, {"1.1", "1.2"}, {"1.2", "1.3"}};
    for (int i = 0; i < 3; ++i) {
        std::string section = "Patch_" + std::to_string(i);
        ReadProfileString(section.c_str(), "VersionFrom", "", buffer, sizeof buffer, path);
        EXPECT_STREQ(expected[i][0], buffer);
        ReadProfileString(section.c_str(), "VersionTo", "", buffer, sizeof buffer, path);
        EXPECT_STREQ(expected[i][1], buffer);
    }
}

TEST_F(PublishTest, BadInputIsRefusedWithAClearError) {
    MakeGame(oldDir, "1.0", {{"a.txt", "a"}});
    MakeGame(newDir, "1.1", {{"a.txt", "b"}});
    ASSERT_TRUE(WriteFile(root / "comma/a,b.txt", "x"));
    // This manifest is written by hand with the version that --to asks for, so the comma in the
    // file name is what gets refused, not the version.
    ASSERT_TRUE(WriteFile(root / "comma/GameInfo.ini", "[Version]\nVersion=1.1\n"));
    MakeGame(root / "noinfo", "1.1", {{"a.txt", "x"}});
    // The folder is complete except for its manifest, so the refusal can come only from the
    // missing GameInfo.ini.
    fs::remove(root / "noinfo/GameInfo.ini");
    // A name that code page 936 cannot write (an emoji).
    ASSERT_TRUE(WriteFile(root / "emoji/\xF0\x9F\x98\x80.txt", "x"));
    const std::string step = root / "step";
    // Some cases hold more than one mistake and so fix which is reported first: --bogus comes
    // before the missing --from and --to, and "the same version" before the mismatch with the new
    // folder's 1.1.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"patch", "--from", "1.0", "--out", step, oldDir, newDir}, "--to is required"},
        {{"patch", "--from", "1.0", "--to", "1.1", "--out", step, oldDir}, "give the OLD and the NEW"},
        {{"patch", "--from", "1.0", "--to", "1.1", "--out", step, oldDir, root / "absent"}, "is not a folder"},
        {{"patch", "--from", "1.0", "--to", "1.2", "--out", step, oldDir, newDir},
         "names version \"1.1\", not \"1.2\""},
        {{"patch", "--from", "1.0", "--to", "1.1", "--out", step, oldDir, root / "noinfo"}, "has no GameInfo.ini"},
        {{"patch", "--from", "1.0", "--to", "1.0", "--out", step, oldDir, newDir}, "the same version"},
        {{"patch", "--from", "1 0", "--to", "1.1", "--out", step, oldDir, newDir}, "without blanks"},
        {{"patch", "--from", "1.0", "--to", "1.1", "--out", step, oldDir, root / "comma"}, "cannot hold ,"},
        {{"patch", "--from", "1.0", "--to", "1.1", "--out", newDir + "/step", oldDir, newDir}, "must not lie inside"},
        {{"patch", "--from", "1.0", "--to", "1.1", "--out", step, "--package-size", "lots", oldDir, newDir},
         "--package-size needs a byte count"},
        {{"patch", "--bogus", oldDir, newDir}, "unknown option --bogus"},
        {{"install", "--out", step, newDir}, "--version is required"},
        {{"install", "--version", "1.0", "--out", step, newDir}, "not \"1.0\""},
        {{"history", "--step", "1.0:1.1"}, "--out is required"},
        {{"history", "--out", root / "h.ini", "--step", "1.0"}, "--step needs OLDVER:NEWVER"},
        {{"history", "--out", root / "h.ini"}, "give a --step or --now"},
        {{"manifest", "--version", "1.0", "--legacy-encoding", "latin1", newDir}, "knows only cp936"},
        {{"manifest", "--version", "1.0", "--legacy-encoding", "cp936", "--out", root / "m.ini", root / "emoji"},
         "cannot be written in code page 936"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.message);
        // Both checks are needed: the exit code shows the refusal, and the message shows that it
        // came for the expected reason.
        Result r = Publish(c.args);
        EXPECT_NE(0, r.code);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
    // A refused command must leave no result behind, so none of the outputs named in the cases may
    // exist.
    EXPECT_FALSE(Exists(step + "/patchinfo_1.0_1.1.ini"));
    EXPECT_FALSE(Exists(root / "h.ini"));
    EXPECT_FALSE(Exists(root / "m.ini"));
    // Help that was asked for is a success: exit code 0, with the text on the normal output and
    // not among the errors.
    for (const char* sub : {"patch", "install", "history"}) {
        Result r = Publish({sub, "--help"});
        EXPECT_EQ(0, r.code);
        EXPECT_NE(std::string::npos, r.out.find(std::string("Usage: vqpublish ") + sub)) << sub;
    }
}
