// The patch engine on real folders: packages written by libzip, deltas by xdelta3,
// LZMA chunk files by liblzma's encoder, digests by md5sum.
#include <gtest/gtest.h>

#include <chrono>

#include "support/TestServers.h"
#include <zip.h>

#include <filesystem>
#include <functional>

#include "PatchTestSupport.h"
#include "patch/CopyJournal.h"
#include "patch/UnCypt.h"
#include "patch/VqPatchUser.h"

using namespace patchtest;
namespace fs = std::filesystem;

namespace {
// The length is given because the zero byte at the end belongs to the tag. Built from the bare
// literal, the string would stop after four characters and lose it.
const std::string kCopyTag("VQCP\0", 5);
const std::string kDeltaTag("VQXD\0", 5);
const std::string kResTag("VQRS\0", 5);

// One File line of the description. In these tests op 1 adds a file, 2 replaces one, 3 removes one
// and 4 leaves the game folder alone. md5Check is the digest of the finished file, md5Source that
// of the installed file it replaces, empty where nothing is replaced.
struct FileLine {
    std::string path;
    int op;
    std::string md5Check;
    std::string md5Source;
};

// entries is what the zip really holds, files is what the description says about the step. They
// are kept apart because they need not match: remove_me.dll has a line but no entry, and the
// failure cases change one side without the other.
struct Package {
    std::string name;
    std::vector<ZipEntry> entries;
    std::vector<FileLine> files;
};

// The version is the one value that differs between releases, so comparing this file tells whether
// a folder counts as 1.0 or 1.1.
std::string Manifest(const std::string& version) {
    return "[Version]\nVersion=" + version + "\n[FileList]\nFileCount=0\n";
}

// One game folder at version 1.0 and the step to 1.1: the launcher folder (the
// current folder) sits beside the game folder.
struct Step {
    // Must stay the first member: game and launcher are initialised from it, and members are
    // destroyed in reverse order, so cwd is gone before the temporary folder is.
    TempFolder root;
    std::string game = root / "game";
    std::string launcher = root / "launcher";
    std::unique_ptr<CurrentFolder> cwd;
    // Relative to the launcher folder and with backslashes, as the engine is given it. PatchPath
    // names the same folder with forward slashes for the test's own file access, so the two must
    // be changed together.
    const std::string patchDir = "temp_patch\\AutoPatch_1.0_1.1";
    const std::string infoName = "patchinfo_1.0_1.1.ini";

    std::string deltaOld = Bytes(200000, 11);
    std::string deltaNew;
    std::string lzmaData = Bytes(120000, 12);
    // Path to content, with forward slashes and relative to the game folder, so that either map
    // can be compared directly with GameFiles().
    std::map<std::string, std::string> before, after;
    std::vector<Package> packages;

    // Has to run before WriteStep and Apply: it enters the launcher folder, fills the game folder
    // with release 1.0 and prepares the packages in memory. A test may still edit packages, before
    // and after until it calls WriteStep.
    void Make() {
        cwd = std::make_unique<CurrentFolder>(launcher);
        deltaNew = deltaOld;
        // 3000 bytes at offset 5000 become 3500, so the file grows from 200000 to 200500 bytes and
        // the old data from offset 8000 on moves to 8500. The delta therefore has to copy from
        // shifted positions, not just patch bytes in place.
        deltaNew.replace(5000, 3000, Bytes(3500, 13));
        before = {{"GameInfo.ini", Manifest("1.0")},
                  {"data/delta.pak", deltaOld},
                  {"data/full.txt", "old text"},
                  {"remove_me.dll", "bye"},
                  {"keep.txt", "keep"}};
        after = {{"GameInfo.ini", Manifest("1.1")},
                 {"data/delta.pak", deltaNew},
                 {"data/full.txt", "new text, full content"},
                 {"new/sub/added.bin", Bytes(50000, 14)},
                 {"lzma.bin", lzmaData},
                 {"keep.txt", "keep"}};
        // The old release alone goes to disk; after is the expected result and reaches the game
        // folder through the engine.
        for (const auto& [path, bytes] : before) ASSERT_TRUE(WriteFile(game + "/" + path, bytes));

        ASSERT_TRUE(WriteFile(root / "delta_old", deltaOld));
        ASSERT_TRUE(WriteFile(root / "delta_new", deltaNew));
        ASSERT_TRUE(XdeltaEncode(root / "delta_old", root / "delta_new", root / "delta.vcdiff"));
        const std::string delta = ReadFile(root / "delta.vcdiff");

        // Two chunks are compressed separately and joined. The tag stands in front of the first
        // one alone, so unpacking gives 5 + 50000 + 70000 bytes, and stripping the tag leaves the
        // 120000 bytes of lzmaData.
        const std::string half1 = kCopyTag + lzmaData.substr(0, 50000);
        const std::string half2 = lzmaData.substr(50000);
        // Seven file lines in two packages: two added, three replaced, one removed and one
        // ignored. GameInfo.ini is the last line of the last package, so the manifest changes
        // after the other files; the interrupted copy test depends on that order.
        packages = {
            {"p0.zip",
             {{"data/delta.pak", kCopyTag + kDeltaTag + delta, ZIP_CM_STORE},
              {"data/full.txt", kResTag + after["data/full.txt"]},
              {"new/sub/added.bin", kCopyTag + after["new/sub/added.bin"]}},
             {{"data\\delta.pak", 2, Md5OfBytes(deltaNew), Md5OfBytes(deltaOld)},
              {"data\\full.txt", 2, Md5OfBytes(after["data/full.txt"]), Md5OfBytes("old text")},
              {"new\\sub\\added.bin", 1, Md5OfBytes(after["new/sub/added.bin"]), ""}}},
            {"p1.zip",
             {{"lzma.bin", LzmaChunk(half1) + LzmaChunk(half2), ZIP_CM_STORE},
              {"GameInfo.ini", kResTag + Manifest("1.1")}},
             {{"lzma.bin", 1, Md5OfBytes(lzmaData), ""},
              {"remove_me.dll", 3, "", ""},
              {"ignored.txt", 4, "", ""},
              {"GameInfo.ini", 2, Md5OfBytes(Manifest("1.1")), Md5OfBytes(Manifest("1.0"))}}},
        };
    }

    std::string PatchPath(const std::string& name) const { return launcher + "/temp_patch/AutoPatch_1.0_1.1/" + name; }

    // Writes the packages and the description as the server delivers them.
    void WriteStep(const std::string& versionOld = "1.0") {
        // versionOld must equal the version in the installed GameInfo.ini, otherwise the run ends
        // with CP_USER_VERSION_MISMATCH.
        std::string ini = "[PatchVersion]\nVersionOld=" + versionOld +
                          "\nVersionNew=1.1\n[Packages]\nPackageNum=" + std::to_string(packages.size()) + "\n";
        // The File lines are collected apart because the Package lines must stay together under
        // [Packages]; the sections are appended once that list is complete.
        std::string sections;
        for (std::size_t i = 0; i < packages.size(); ++i) {
            const Package& p = packages[i];
            fs::create_directories(PatchPath(""));
            ASSERT_TRUE(MakeZip(PatchPath(p.name), p.entries)) << p.name;
            // The fields are name, number of file lines, size in bytes and MD5. Size and MD5 are
            // taken from the zip just written, so a test that damages the zip afterwards also
            // makes this line wrong unless it rewrites it.
            ini += "Package" + std::to_string(i) + "=" + p.name + "," + std::to_string(p.files.size()) + "," +
                   std::to_string(fs::file_size(PatchPath(p.name))) + "," + Md5Sum(PatchPath(p.name)) + "\n";
            sections += "[Package" + std::to_string(i) + "]\n";
            for (std::size_t j = 0; j < p.files.size(); ++j) {
                // The position j becomes the key, so the order of files is the order in which the
                // step handles them.
                const FileLine& f = p.files[j];
                sections += "File" + std::to_string(j) + "=" + f.path + "," + std::to_string(f.op) + ",0," +
                            f.md5Check + "," + f.md5Source + "\n";
            }
        }
        ASSERT_TRUE(WriteFile(PatchPath(infoName), ini + sections));
    }

    // A new VqPatchUser is made for each run, so a second call learns of an earlier one through
    // the disk alone. The paths are relative, which is why the current folder must be the launcher
    // folder beside the intended game folder.
    int Apply(RecordingWindow* window = nullptr, const std::string& gameDir = "..\\game") {
        VqPatchUser user(window ? window->Handle() : nullptr);
        user.SetPatchFiles(infoName, patchDir);
        user.SetGameDir(gameDir);
        return user.UpdatePatchFile();
    }

    // The game folder's files (folders left out).
    std::map<std::string, std::string> GameFiles() {
        std::map<std::string, std::string> files;
        // Snapshot marks folders with a trailing slash, which is what the filter looks at. Empty
        // folders are therefore not seen here; tests that care about them compare Snapshot itself.
        for (auto& [path, bytes] : Snapshot(game))
            if (path.back() != '/') files[path] = bytes;
        return files;
    }
};

// Inheriting from Step lets a test body use the folders and packages as its own members. If an
// assertion in Make fails, gtest does not run the test body.
struct EngineTest : ::testing::Test, Step {
    void SetUp() override { Make(); }
};

// Drops texts and parameters so that the order of the notifications can be compared as one list.
std::vector<unsigned> Messages(const std::vector<Note>& notes) {
    std::vector<unsigned> msgs;
    for (const Note& n : notes) msgs.push_back(n.msg);
    return msgs;
}
} // namespace

TEST_F(EngineTest, AppliesAStepWithEveryKindOfFile) {
    WriteStep();
    RecordingWindow window;
    ASSERT_EQ(CP_USER_SUCCESS, Apply(&window));
    EXPECT_EQ(after, GameFiles());
    EXPECT_FALSE(Exists(game + "/ignored.txt"));
    // Work folder and patch folder are looked up from the launcher folder; a successful run
    // removes both, while a failed one keeps the patch folder.
    EXPECT_FALSE(Exists("TempUpdata"));
    EXPECT_FALSE(Exists("temp_patch/AutoPatch_1.0_1.1"));
    EXPECT_NE(std::string::npos, LogText().find(",CP_USER_SUCCESS "));

    // The notifications: counts, the running index through unpack and update
    // phases, a new index for the copy phase, names as they come.
    std::vector<Note> notes = window.Notes();
    // The list built here has 40 entries, and the positions used below follow from it: 0 to 2 open
    // the run, 3 to 6 are the two packages, 7 is the analysis, 8 to 21 the seven files, 22 and 23
    // open the copy phase, 24 to 37 are the seven files again, 38 and 39 end it.
    std::vector<unsigned> expected = {NM_PATCH_BEGIN, NM_PATCH_FILE_COUNT, NM_PATCH_UNZIP};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), {NM_PATCH_FILE_NAME, NM_PATCH_FILE_INDEX});
    expected.push_back(NM_PATCH_ANALYSE);
    for (int i = 0; i < 7; ++i) expected.insert(expected.end(), {NM_PATCH_FILE_NAME, NM_PATCH_FILE_INDEX});
    expected.insert(expected.end(), {NM_PATCH_FILE_COUNT, NM_PATCH_OVERWRITE});
    for (int i = 0; i < 7; ++i) expected.insert(expected.end(), {NM_PATCH_FILE_NAME, NM_PATCH_FILE_INDEX});
    expected.insert(expected.end(), {NM_PATCH_CLEANUP, NM_PATCH_DONE});
    ASSERT_EQ(expected, Messages(notes));

    // The total of 8 is the two packages plus the six lines that change something; 2, 3 and 1
    // match the added, replaced and removed files. The ignored line is left out of the total but
    // still gets an index, so the index runs on to 9.
    EXPECT_EQ((std::vector<std::int32_t>{8, 2, 3, 1}), notes[1].counts);
    EXPECT_EQ("p0.zip", notes[3].text);
    EXPECT_EQ(1, notes[4].lParam);
    EXPECT_EQ("p1.zip", notes[5].text);
    std::vector<std::intptr_t> indexes;
    std::vector<std::string> names;
    // Names stand at the even positions from 8 to 20 and their indexes right behind them. The
    // first index is 3 because the two packages have used 1 and 2.
    for (std::size_t i = 8; i < 8 + 14; i += 2) {
        names.push_back(notes[i].text);
        indexes.push_back(notes[i + 1].lParam);
    }
    EXPECT_EQ((std::vector<std::intptr_t>{3, 4, 5, 6, 7, 8, 9}), indexes);
    EXPECT_EQ("ignored.txt", names[5]);
    const Note& copyCount = notes[22];
    // Six files for the copy phase, again without the ignored line, although its index ends at 7.
    EXPECT_EQ((std::vector<std::int32_t>{6, 0, 0, 0}), copyCount.counts);
    EXPECT_EQ(1, notes[25].lParam);
    EXPECT_EQ(7, notes[37].lParam);
    EXPECT_EQ("GameInfo.ini", notes[36].text);
    EXPECT_EQ(1u, notes[38].wParam);
}

TEST_F(EngineTest, BadInputEndsWithItsCodeAndLeavesTheGameFolderAsItWas) {
    // A case may spoil the step at two moments. arrange edits the packages in memory, so the
    // description agrees with the change; damage edits the files on disk, so the description no
    // longer fits them. Either may be null.
    struct Case {
        const char* name;
        std::function<void(Step&)> arrange; // before the step is written
        std::function<void(Step&)> damage;  // after
        int code;
        std::string logLine;
    };
    // One valid chunk. The bad case puts a copy with its first four bytes changed behind it, so
    // the failure comes after the first chunk has already been unpacked.
    const std::string lzmaGood = LzmaChunk(kCopyTag + Bytes(1000, 1));
    std::vector<Case> cases = {
        {"installed version differs", nullptr, [](Step& t) { WriteFile(t.game + "/GameInfo.ini", Manifest("0.9")); },
         CP_USER_VERSION_MISMATCH, ",GameVersion not mate,GameVersion=1.0,updateVersion=0.9"},
        {"no GameInfo.ini", nullptr, [](Step& t) { fs::remove(t.game + "/GameInfo.ini"); }, CP_USER_NO_GAMEINFO,
         ",Cant Find GameInfo.ini,PathofGameInfo=..\\game\\GameInfo.ini"},
        {"description missing", nullptr, [](Step& t) { fs::remove(t.PatchPath(t.infoName)); }, CP_USER_FILE_ERROR,
         "patchinfo_1.0_1.1.ini not found"},
        {"package missing", nullptr, [](Step& t) { fs::remove(t.PatchPath("p1.zip")); }, CP_USER_FILE_ERROR,
         ",UpdatePackge cant find,Package=temp_patch\\AutoPatch_1.0_1.1\\p1.zip"},
        {"package with a wrong MD5", nullptr,
         [](Step& t) {
             std::string bytes = ReadFile(t.PatchPath("p0.zip"));
             // Flipping one bit keeps the size as described, which leaves the MD5 as the check
             // that has to notice.
             bytes[bytes.size() / 2] ^= 1;
             WriteFile(t.PatchPath("p0.zip"), bytes);
         },
         CP_USER_MD5_MISMATCH, ",Package Md5 not mate loaclMD5="},
        {"package name outside the patch folder", [](Step& t) { t.packages[1].name = "../p1.zip"; }, nullptr,
         CP_USER_FILE_ERROR, ",UpdatePackge unsafe name,Package="},
        {"truncated package", nullptr,
         [](Step& t) {
             std::string bytes = ReadFile(t.PatchPath("p1.zip"));
             WriteFile(t.PatchPath("p1.zip"), bytes.substr(0, bytes.size() - 100));
             // The description names the truncated file, so only the unpacking fails.
             std::string ini = ReadFile(t.PatchPath(t.infoName));
             // The equals sign makes this find the line under [Packages] and not the section
             // header [Package1]. The last comma before the line's end stands in front of the MD5,
             // whose 32 hex digits are then replaced; the size field keeps its old value.
             std::size_t at = ini.find("Package1=");
             std::size_t comma = ini.rfind(',', ini.find('\n', at));
             ini.replace(comma + 1, 32, Md5Sum(t.PatchPath("p1.zip")));
             WriteFile(t.PatchPath(t.infoName), ini);
         },
         CP_USER_UNZIP_ERROR, ",Unzip Error, UnComPress Error  Path =temp_patch\\AutoPatch_1.0_1.1\\p1.zip"},
        {"zip-slip entry",
         [](Step& t) {
             t.packages[1].entries.push_back({"../../game/keep.txt", "overwritten", ZIP_CM_STORE});
         },
         nullptr, CP_USER_UNZIP_ERROR, ",Unzip Error, UnComPress Error"},
        {"entry with an unsupported method (skipped)", [](Step& t) { t.packages[0].entries[2].method = ZIP_CM_BZIP2; },
         nullptr, CP_USER_ANALYSIS_ERROR,
         ",Analysis Error, FileExist error  Path =TempUpdata\\Unzip\\new\\sub\\added.bin"},
        {"file path outside the game folder",
         [](Step& t) {
             // Seen from the game folder this path leads to evil.txt directly under root, which is
             // the file the loop below looks for.
             t.packages[0].files.push_back({"..\\evil.txt", 1, "X", ""});
         },
         nullptr, CP_USER_ANALYSIS_ERROR, ",Analysis Error, unsafe path  Path =..\\evil.txt"},
        {"installed file with the wrong source MD5", nullptr,
         [](Step& t) { WriteFile(t.game + "/data/delta.pak", t.deltaOld + "x"); }, CP_USER_ANALYSIS_ERROR,
         ",Analysis Error, mate md5 error file=data\\delta.pak"},
        {"delta made against another source",
         [](Step& t) {
             // Same length as the real source but other content. The installed file still has the
             // MD5 that the description asks for, so the source check passes and the error has to
             // come from applying the delta.
             WriteFile(t.root / "other", Bytes(200000, 99));
             XdeltaEncode(t.root / "other", t.root / "delta_new", t.root / "foreign.vcdiff");
             t.packages[0].entries[0].data = kDeltaTag + ReadFile(t.root / "foreign.vcdiff");
         },
         nullptr, CP_USER_ANALYSIS_ERROR, ",CPT_XDELTA Error, mate md5 error SrcDir =..\\game\\data\\delta.pak"},
        {"LZMA file with a bad second chunk",
         [lzmaGood](Step& t) { t.packages[1].entries[0].data = lzmaGood + "LZMX" + lzmaGood.substr(4); }, nullptr,
         CP_USER_ANALYSIS_ERROR, ",Analysis Error, DoUnLzma error  Path =lzma.bin"},
        {"result with the wrong MD5", [](Step& t) { t.packages[0].files[2].md5Check = Md5OfBytes("other"); }, nullptr,
         CP_USER_ANALYSIS_ERROR, ",Analysis Error, mate md5 error "},
        {"removed file already missing", nullptr, [](Step& t) { fs::remove(t.game + "/remove_me.dll"); },
         CP_USER_FILE_ERROR, ",Analysis Error,DeleteFile error  Path =..\\game\\remove_me.dll"},
        {"new file where a folder stands", nullptr, [](Step& t) { fs::create_directories(t.game + "/lzma.bin/inner"); },
         CP_USER_COPY_ERROR, ",Analysis Error,MoveFile error  Path =TempUpdata\\lzma.bin"},
        {"no packages", [](Step& t) { t.packages.clear(); }, nullptr, CP_USER_FILE_ERROR,
         ",Analysis Error,DeleteDir error  Path =TempUpdata\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets folders of its own, so damage does not carry over. This object also
        // changes the current folder, and relative paths below refer to its launcher folder, not
        // to the one of the fixture.
        Step fresh;
        fresh.Make();
        if (c.arrange) c.arrange(fresh);
        fresh.WriteStep();
        if (c.damage) c.damage(fresh);
        // Taken after the damage: the folder must come back as the run found it, which in several
        // cases is not the content of before.
        const auto gameBefore = Snapshot(fresh.game);
        RecordingWindow window;
        EXPECT_EQ(c.code, fresh.Apply(&window));
        EXPECT_NE(std::string::npos, LogText().find(c.logLine)) << LogText();
        EXPECT_EQ(gameBefore, Snapshot(fresh.game));
        EXPECT_FALSE(Exists(fresh.root / "evil.txt"));
        // Failures found while checking the step open no package at all.
        if (c.code == CP_USER_VERSION_MISMATCH || c.code == CP_USER_NO_GAMEINFO || c.code == CP_USER_MD5_MISMATCH ||
            c.logLine.find("UpdatePackge") != std::string::npos) {
            EXPECT_FALSE(Exists("TempUpdata/Unzip"));
        }
        std::vector<Note> notes = window.Notes();
        ASSERT_FALSE(notes.empty());
        // The failure is the last notification and carries in lParam the same code that
        // UpdatePatchFile returns.
        EXPECT_EQ(NM_PATCH_FAIL, notes.back().msg);
        EXPECT_EQ(c.code, notes.back().lParam);
        // The patch folder stays for the next attempt.
        EXPECT_TRUE(Exists(fresh.PatchPath("")));
    }
}

TEST_F(EngineTest, ACopyPhaseCutShortIsUndoneByTheNextRun) {
    WriteStep();
    // Freeze the disk as it stands in the middle of the copy phase, as a crash would
    // leave it: the engine waits in its notification while the image is taken.
    const std::string image = root / "image";
    bool overwriting = false, taken = false;
    RecordingWindow window;
    window.SetHook([&](const Note& n) {
        if (n.msg == NM_PATCH_OVERWRITE) overwriting = true;
        // The index starts again in the copy phase, so 5 also occurs while the files are being
        // analysed; the overwriting flag tells the two apart. The fifth file is remove_me.dll:
        // delta.pak is in place by then, and GameInfo.ini, the seventh, is still old.
        if (overwriting && !taken && n.msg == NM_PATCH_FILE_INDEX && n.lParam == 5) {
            CopyTree(game, image + "/game");
            CopyTree(launcher, image + "/launcher");
            taken = true;
        }
    });
    ASSERT_EQ(CP_USER_SUCCESS, Apply(&window));
    ASSERT_TRUE(taken);
    EXPECT_EQ(after, GameFiles());

    // The image: some files of the step in place, the manifest still the old one.
    game = image + "/game";
    // game and launcher now name the image, so GameFiles and PatchPath work on the frozen copy
    // from here on.
    launcher = image + "/launcher";
    auto half = GameFiles();
    EXPECT_EQ(after["data/delta.pak"], half["data/delta.pak"]);
    EXPECT_EQ(Manifest("1.0"), half["GameInfo.ini"]);

    // Apply uses relative paths, so entering the image's launcher folder is what directs the
    // second run at the image. That single run both undoes the half copy and applies the step:
    // without the undo, delta.pak would no longer have the source MD5 that the description
    // demands.
    CurrentFolder inImage(launcher);
    ASSERT_EQ(CP_USER_SUCCESS, Apply());
    EXPECT_EQ(after, GameFiles());
    EXPECT_NE(std::string::npos, LogText().find("Restore interrupted CopyFile"));
}

namespace {
// The whole folder tree (files, links and folders) of a release made from its files.
std::map<std::string, std::string> Published(const std::string& folder,
                                             const std::map<std::string, std::string>& files) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    for (const auto& [path, bytes] : files) EXPECT_TRUE(WriteFile(folder + "/" + path, bytes));
    return Snapshot(folder);
}

// The paths at which two trees differ, for a failure message.
std::string Differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    // A path that b lacks or holds with other content is listed plainly, one found in b alone gets
    // a plus sign. With a = {x:1, y:1} and b = {x:2, z:1} the result is " x y +z".
    std::string text;
    for (const auto& [path, bytes] : a)
        if (!b.count(path) || b.at(path) != bytes) text += " " + path;
    for (const auto& [path, bytes] : b)
        if (!a.count(path)) text += " +" + path;
    return text;
}

// Replaces the contents of folder by those of image (the folder itself stays, it
// may be the current one).
void PutBack(const std::string& image, const std::string& folder) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    CopyTree(image, folder);
}
} // namespace

// The process killed at every step of the copy phase (each record of the journal,
// each move, the commit) and then again at every step of the recovery that follows:
// the game folder always ends as the release the step starts from or the one it
// leads to, and the next run of the step brings it to the new release.
// Names as players' game folders hold them: Traditional and Simplified Chinese, and a
// name of 251 bytes deep in the folder (a path longer than Windows' old 260-character
// limit): added, replaced and removed, the folder ends as published.
TEST_F(EngineTest, ChineseAndLongNamesArePatchedAsPublished) {
    // 256 characters relative to the game folder, so the full path exceeds 260 as soon as the
    // folder's own path is put in front.
    const std::string longName = "data/" + std::string(251, 'n');
    const std::string traditional = "遊戲資料/繁體中文說明.txt";
    const std::string simplified = "游戏数据/简体中文说明.txt";
    const std::string removed = "旧文件/删除.dll";
    // The maps and zip entries use forward slashes, the description uses backslashes. Replacing
    // single bytes does not harm the Chinese names, since in UTF-8 no byte of a multi-byte
    // character equals a slash.
    auto backslashes = [](std::string path) {
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    };
    // SetUp has already written the files in before, so additions to the old release must be made
    // both on disk and in the map.
    ASSERT_TRUE(WriteFile(game + "/" + simplified, "简体 1.0"));
    ASSERT_TRUE(WriteFile(game + "/" + removed, "旧"));
    before[simplified] = "简体 1.0";
    before[removed] = "旧";
    after[simplified] = "简体 1.1";
    after[traditional] = "繁體 1.1";
    after[longName] = std::string(3000, 'L');
    // The new lines go into the first package, which keeps GameInfo.ini the last line of the whole
    // step.
    Package& p = packages[0];
    p.entries.push_back({simplified, kResTag + after[simplified]});
    p.entries.push_back({traditional, kCopyTag + after[traditional]});
    p.entries.push_back({longName, kCopyTag + after[longName]});
    p.files.push_back({backslashes(simplified), 2, Md5OfBytes(after[simplified]), Md5OfBytes("简体 1.0")});
    p.files.push_back({backslashes(traditional), 1, Md5OfBytes(after[traditional]), ""});
    p.files.push_back({backslashes(longName), 1, Md5OfBytes(after[longName]), ""});
    p.files.push_back({backslashes(removed), 3, "", ""});
    WriteStep();
    // Checks the preparation itself: map and folder must agree before the run, or the comparison
    // afterwards would prove little.
    ASSERT_EQ(before, GameFiles());
    ASSERT_EQ(CP_USER_SUCCESS, Apply()) << LogText();
    EXPECT_EQ(after, GameFiles());
}

// A game file that another program holds (the game still running, a scanner): the
// step tries again for a while, then ends with its failure code, the game folder as
// it was and a log line naming the file; once the file is released, the same step
// finishes as published.
TEST(FilesInUse, AHeldGameFileEndsTheStepAsItWasAndItsReleaseLetsItFinish) {
    VQ_SKIP_ON_POSIX("Linux renames and deletes files that others hold open");
    const struct {
        const char* file;
        int code;
    } cases[] = {
        {"data/full.txt", CP_USER_COPY_ERROR},  // replaced whole
        {"data/delta.pak", CP_USER_COPY_ERROR}, // patched by a delta
        {"remove_me.dll", CP_USER_FILE_ERROR},  // removed by the step
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Step step;
        step.Make();
        step.WriteStep();
        {
            // The inner block limits the hold: the file is released at its end, before the second
            // Apply.
            HeldFile hold(step.game + "/" + c.file);
            ASSERT_TRUE(hold.Held());
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(c.code, step.Apply());
            // Four seconds is the lower bound for the repeated attempts; a step that gave up at
            // the first refusal would return much sooner.
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "tried again";
            EXPECT_EQ(step.before, step.GameFiles());
            EXPECT_NE(std::string::npos, LogText().find("a file of the game is in use: ")) << LogText();
        }
        // The step is not written again, so this also shows that the failed run left packages and
        // description fit for use.
        EXPECT_EQ(CP_USER_SUCCESS, step.Apply());
        EXPECT_EQ(step.after, step.GameFiles());
    }
}

TEST_F(EngineTest, AKillAnywhereInTheCopyPhaseOrItsRecoveryEndsAtTheOldOrTheNewRelease) {
    VQ_SKIP_ON_WINDOWS("the kills are made in forked copies of the test");
    WriteStep();
    // The game folder named as the patch procedure names it, with a separator at the end.
    auto apply = [this] { return Apply(nullptr, "..\\game\\"); };
    // Built in separate folders from the file maps, and compared by Snapshot, so a leftover or
    // missing empty folder counts as a difference too.
    const auto release10 = Published(root / "release10", before);
    const auto release11 = Published(root / "release11", after);
    // Compared inside ASSERT_TRUE so that a failure does not print whole file contents; elsewhere
    // Differences names the paths instead.
    ASSERT_TRUE(release10 == Snapshot(game));
    const std::string start = root / "start", crashed = root / "crashed";
    // Both folders must be saved before the first run, because a successful one deletes the patch
    // folder and later rounds would have nothing to apply.
    CopyTree(game, start + "/game");
    CopyTree(launcher, start + "/launcher");
    auto putBack = [&](const std::string& image) {
        PutBack(image + "/game", game);
        PutBack(image + "/launcher", launcher);
    };

    // An undisturbed run counts the hook calls, and that count is the number of places at which
    // the loop below kills the process.
    int total = HookCalls([&] { EXPECT_EQ(CP_USER_SUCCESS, apply()); });
    ASSERT_TRUE(release11 == Snapshot(game)) << Differences(release11, Snapshot(game));
    // Without a lower bound, a copy phase that stopped calling the hook would make the loop run
    // zero times and the test pass.
    ASSERT_GE(total, 12) << "every step of the copy phase is a crash point";

    for (int killAt = 1; killAt <= total; ++killAt) {
        SCOPED_TRACE("copy phase killed at " + std::to_string(killAt));
        putBack(start);
        ASSERT_TRUE(KilledAtHookCall(killAt, [&] { apply(); }));
        // CopyTree would otherwise add to the image of the previous round and mix files from two
        // crashes.
        fs::remove_all(crashed);
        CopyTree(game, crashed + "/game");
        CopyTree(launcher, crashed + "/launcher");

        // Recovered without a second crash: the old release, or the new one when the
        // step was committed.
        const int steps = HookCalls([] { CopyJournal::Recover(); });
        // The result of the undisturbed recovery is the reference for the inner loop: whichever
        // release it reached, a recovery that is itself killed must reach the same one.
        const auto recovered = Snapshot(game);
        EXPECT_TRUE(recovered == release10 || recovered == release11)
            << "differs from 1.0 at" << Differences(release10, recovered) << "; from 1.1 at"
            << Differences(release11, recovered);
        EXPECT_FALSE(Exists("TempJournal.aside")) << "the recovery gave up";
        // Files not moved yet, or put back already, are no changes of someone else's.
        EXPECT_EQ(std::string::npos, LogText().find("changed since"));

        // The second loop starts from the same crash each time, kills the recovery at one of its
        // own steps, then lets a second recovery finish. It therefore requires that undoing can be
        // repeated over work already undone.
        for (int recoveryKilledAt = 1; recoveryKilledAt <= steps; ++recoveryKilledAt) {
            SCOPED_TRACE("recovery killed at " + std::to_string(recoveryKilledAt));
            putBack(crashed);
            ASSERT_TRUE(KilledAtHookCall(recoveryKilledAt, [] { CopyJournal::Recover(); }));
            CopyJournal::Recover();
            EXPECT_TRUE(recovered == Snapshot(game)) << Differences(recovered, Snapshot(game));
            EXPECT_FALSE(Exists("TempJournal"));
            EXPECT_EQ(std::string::npos, LogText().find("changed since"));
        }

        // The next run applies the step (or finds it applied).
        putBack(crashed);
        // No Recover call comes first, so apply has to deal with the journal by itself.
        const int code = apply();
        EXPECT_TRUE(release11 == Snapshot(game)) << code << Differences(release11, Snapshot(game));
        // If the crash came after the commit, the game is already at 1.1 while the step starts
        // from 1.0, so the version mismatch is the expected answer and the folder is right
        // nevertheless.
        EXPECT_EQ(code, recovered == release10 ? CP_USER_SUCCESS : CP_USER_VERSION_MISMATCH);
    }
}

TEST_F(EngineTest, ScrambledDescriptionIsReadThroughTheTemporaryCopy) {
    WriteStep();
    const std::string plain = ReadFile(PatchPath(infoName));
    // Input and output are the same path: the description is scrambled in place, and the engine is
    // given the same name as for a plain one.
    ASSERT_TRUE(CryptFile(BuildCryptKey(), PatchPath(infoName), PatchPath(infoName)));
    // Guards the test: if the scrambling changed nothing, the run would succeed without reading
    // through the temporary copy.
    ASSERT_NE(plain, ReadFile(PatchPath(infoName)));
    ASSERT_EQ(CP_USER_SUCCESS, Apply());
    EXPECT_EQ(after, GameFiles());
    // The temporary copy is gone again.
    EXPECT_FALSE(Exists(std::string(std::getenv("TMPDIR")) + "/GameInfo.ini.UnCypt"));
}

namespace {
// The launcher folder is the current one and root, its parent, is the game root into which the
// packages are unpacked.
struct InstallTest : ::testing::Test {
    TempFolder root;
    std::unique_ptr<CurrentFolder> cwd;
    const std::string pageDir = "temp_game_install\\InstallPage_1.0";
    void SetUp() override { cwd = std::make_unique<CurrentFolder>(root / "launcher"); }
    // Writes the zips and the description that lists them. A package with no entries is listed but
    // gets no zip, which is how the tests describe a missing one.
    void WriteInstall(const std::vector<std::pair<std::string, std::vector<ZipEntry>>>& packages) {
        std::string ini =
            "[PatchVersion]\nVersionNew=1.0\n[Packages]\nPackageNum=" + std::to_string(packages.size()) + "\n";
        for (std::size_t i = 0; i < packages.size(); ++i) {
            const std::string path = root / ("launcher/temp_game_install/InstallPage_1.0/" + packages[i].first);
            fs::create_directories(fs::path(path).parent_path());
            if (!packages[i].second.empty()) {
                ASSERT_TRUE(MakeZip(path, packages[i].second));
            }
            // The size 1 and the MD5 ABC fit no package, yet the successful test passes with them,
            // so an install does not reject a package over these two fields.
            ini += "Package" + std::to_string(i) + "=" + packages[i].first + "," +
                   std::to_string(packages[i].second.size()) + ",1,ABC\n";
        }
        ASSERT_TRUE(WriteFile(root / "launcher/temp_game_install/InstallPage_1.0/intallinfo_1.0.ini", ini));
    }
    int Run(RecordingWindow& window) {
        VqPatchUser user(window.Handle());
        // Unlike SetPatchFiles, which gets the bare name of the description, this call gets it
        // with the page folder in front.
        user.SetInstallFiles(pageDir + "\\intallinfo_1.0.ini", pageDir);
        return user.InstallGamePage();
    }
};
} // namespace

TEST_F(InstallTest, UnpacksEveryPackageIntoTheGameRoot) {
    WriteInstall({{"i0.zip", {{"client/game.exe", "exe"}, {"data/a.pak", Bytes(30000, 2)}}},
                  {"i1.zip", {{"GameInfo.ini", Manifest("1.0")}}}});
    RecordingWindow window;
    ASSERT_EQ(CP_USER_SUCCESS, Run(window));
    // One level above the launcher folder, where the run was started.
    EXPECT_EQ("exe", ReadFile(root / "client/game.exe"));
    EXPECT_EQ(Manifest("1.0"), ReadFile(root / "GameInfo.ini"));
    EXPECT_FALSE(Exists(root / "launcher/temp_game_install/InstallPage_1.0"));
    auto notes = window.Notes();
    EXPECT_EQ((std::vector<unsigned>{NM_UNZIP_BEGIN, NM_UNZIP_FILE_COUNT, NM_UNZIP_PAGE, NM_UNZIP_FILE_NAME,
                                     NM_UNZIP_FILE_INDEX, NM_UNZIP_FILE_NAME, NM_UNZIP_FILE_INDEX, NM_INSTALL_DONE}),
              Messages(notes));
    EXPECT_EQ((std::vector<std::int32_t>{2, 2, 0, 0}), notes[1].counts);
    EXPECT_EQ("i1.zip", notes[5].text);
    EXPECT_EQ(2, notes[6].lParam);
}

// The cases share one root, so zips and unpacked files of earlier cases remain. Each case rewrites
// the description, and with it the list of packages that are read.
TEST_F(InstallTest, MissingOrBadPackages) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<ZipEntry>>> packages;
        int code;
        unsigned note;
        std::string logLine;
    } cases[] = {
        {"missing",
         {{"i0.zip", {{"a.txt", "a"}}}, {"gone.zip", {}}},
         CP_USER_FILE_ERROR,
         NM_UNZIP_FILE_MISSING,
         ",Unzip Error Packahe not find  Package =temp_game_install\\InstallPage_1.0\\gone.zip"},
        {"outside the page folder",
         {{"../../x.zip", {}}},
         CP_USER_FILE_ERROR,
         NM_UNZIP_FILE_MISSING,
         "Packahe not find"},
        {"zip-slip",
         {{"i0.zip", {{"a.txt", "a"}, {"../outside.txt", "x"}}}},
         CP_USER_UNZIP_ERROR,
         NM_UNZIP_FAIL,
         ",Unzip Error, UnComPress Error  Path =temp_game_install\\InstallPage_1.0\\i0.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteInstall(c.packages);
        RecordingWindow window;
        EXPECT_EQ(c.code, Run(window));
        auto notes = window.Notes();
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(c.note, notes.back().msg);
        // As in the patch run, the last notification carries the returned code; a missing package
        // and a failed unpacking differ in the message itself.
        EXPECT_EQ(c.code, notes.back().lParam);
        EXPECT_NE(std::string::npos, LogText().find(c.logLine));
        EXPECT_FALSE(Exists(root / "../outside.txt"));
        EXPECT_TRUE(Exists(root / "launcher/temp_game_install/InstallPage_1.0"));
    }
}

// The tags are tried once each in the order copy, delta, third. With delta + copy + body the copy
// test fails, the delta tag is removed and the copy tag now in front stays, since its turn is
// over; for the same reason a doubled copy tag loses just its first one.
TEST(DoAnalysisFile, TagsAreStrippedOnlyAtTheStartInTheirOrder) {
    TempFolder temp;
    CurrentFolder cwd(temp.Path());
    const std::string body = "payload";
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        bool delta;
    } cases[] = {
        {"no tag", body, body, false},
        {"copy and delta tags", kCopyTag + kDeltaTag + body, body, true},
        {"only the third tag", kResTag + body, body, false},
        {"all three", kCopyTag + kDeltaTag + kResTag + body, body, true},
        {"out of order", kDeltaTag + kCopyTag + body, kCopyTag + body, true},
        {"a tag twice", kCopyTag + kCopyTag + body, kCopyTag + body, false},
        {"tag without its zero byte", "VQCPx" + body, "VQCPx" + body, false},
        {"shorter than a tag", "VQC", "VQC", false},
        {"empty", "", "", false},
    };
    // One object serves the whole table, so UsedDelta must follow the latest call: the case after
    // a delta expects false again.
    VqPatchUser user(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile("in", c.input));
        // The output folder does not exist at first and is named with backslashes, so the call has
        // to create it; later cases must replace the longer or shorter output of the one before.
        ASSERT_TRUE(user.DoAnalysisFile("in", "sub\\dir\\out"));
        EXPECT_EQ(c.output, ReadFile("sub/dir/out"));
        EXPECT_EQ(c.delta, user.UsedDelta());
    }
    // A tag at 10 MiB, the start of the second piece, stays in the output.
    std::string big = kCopyTag + Bytes(20 * 1024 * 1024, 3);
    // 10485760 is 10 * 1024 * 1024, counted in the input with its leading tag. Five bytes replace
    // five, so the size stays the same and the expected output is the input without its first five
    // bytes.
    big.replace(10485760, 5, kDeltaTag);
    ASSERT_TRUE(WriteFile("big", big));
    ASSERT_TRUE(user.DoAnalysisFile("big", "out\\big.out"));
    // EXPECT_TRUE keeps a failure from printing 20 MiB of data.
    EXPECT_TRUE(ReadFile("out/big.out") == big.substr(5));
    EXPECT_FALSE(user.UsedDelta());

    // A missing input and an empty path on either side are reported by the return value.
    EXPECT_FALSE(user.DoAnalysisFile("absent", "x"));
    EXPECT_FALSE(user.DoAnalysisFile("", "x"));
    EXPECT_FALSE(user.DoAnalysisFile("in", ""));
}
