// The game install and the game patch end to end: server trees made by
// "vqpublish tree", served by nginx on loopback, run by the procedure manager's
// workers with the launcher's folder as the current folder and the game above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "RepairTestSupport.h"
#include "platform/Event.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "procedure/Notifications.h"
#include "procedure/ProcedureBase.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureManager.h"
#include "signature/UpdateSignature.h"
#include "support/GameReleases.h"
#include "support/TestDownloads.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWorkerTimeoutMs = 120000;

// The game's releases, with an executable that changes in 1.2.
Files Game10() {
    return Release10("game 1.0");
}
Files Game11() {
    return Release11("game 1.0");
}
Files Game12() {
    Files f = Release12("game 1.0");
    f["client/QUORVENTIDE.exe"] = "game 1.2";
    return f;
}

// A file of the three releases that each patch step changes in place, so that it
// travels as a delta.
void AddChangingFile(const std::string& path, unsigned seed, Files& v10, Files& v11, Files& v12) {
    v10[path] = Blob(60000, seed);
    v11[path] = v10[path];
    v11[path].replace(20000, 6, "PATCH1");
    v12[path] = v11[path];
    v12[path].replace(40000, 6, "PATCH2");
}

class GameUpdateEndToEnd : public InProcessEndToEnd {
protected:
    GameUpdateEndToEnd() : InProcessEndToEnd("vqgame-") {}

    // Publishes the releases (oldest first) with "vqpublish tree" and serves them.
    void Publish(const std::vector<std::pair<std::string, Files>>& releases,
                 const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"tree", "--out", m_server};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const auto& [version, files] : releases) args.push_back(version + "=" + Source("v" + version, files));
        ProgramResult r = RunPublish(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string error;
        ASSERT_TRUE(m_nginx.Start(m_server, &error)) << error;
    }

    void PublishAll(const std::vector<std::string>& extra = {}) {
        Publish({{"1.0", Game10()}, {"1.1", Game11()}, {"1.2", Game12()}}, extra);
    }

    // Lays out an installed game of this version: its files and its manifest.
    void InstallLocally(const std::string& version, const Files& files) {
        for (const auto& [path, content] : files) ASSERT_TRUE(WriteTestFile(m_game + "/" + path, content));
        ProgramResult r = RunPublish({"manifest", "--version", version, m_game, "--out", m_root + "/GameInfo.ini"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        fs::rename(m_root + "/GameInfo.ini", m_game + "/GameInfo.ini");
    }

    // Empties the game folder but for the launcher's folder, which is the current one.
    void ClearGame() {
        for (const auto& entry : fs::directory_iterator(m_game))
            if (entry.path().filename() != "launcher") fs::remove_all(entry.path());
    }

    void RunPatch(RecorderWindow& window) {
        ProcedureManager manager(m_downloadSettings);
        manager.Init(window.Handle());
        NoBackups(manager, PROCEDURE_KEY_GAME_PATCH);
        ASSERT_TRUE(manager.LaunchGamePatch(Base()));
        ASSERT_TRUE(manager.WaitForWorker(kWorkerTimeoutMs));
    }

    void RunInstall(RecorderWindow& window) {
        ProcedureManager manager(m_downloadSettings);
        manager.Init(window.Handle());
        NoBackups(manager, PROCEDURE_KEY_GAME_INSTALL);
        ASSERT_TRUE(manager.LaunchGameInstall(Base()));
        ASSERT_TRUE(manager.WaitForWorker(kWorkerTimeoutMs));
    }

    // A game repair; its outcome code.
    int RunRepair() {
        RecorderWindow window;
        ProcedureManager manager(m_downloadSettings);
        manager.Init(window.Handle());
        NoBackups(manager, PROCEDURE_KEY_GAME_REPAIR);
        EXPECT_TRUE(manager.LaunchGameRepair(Base()));
        EXPECT_TRUE(manager.WaitForWorker(kWorkerTimeoutMs));
        return FinalOutcome(window, {NM_REPAIR_FAILED, PRO_REPAIR_DOWN_VERSION_ERROR, NM_REPAIR_NONEED,
                                     PRO_REPAIR_NO_NEED, NM_REPAIR_DONE, PRO_REPAIR_SUCCESS});
    }

    // Where the procedures' main mirror points: the nginx that serves the tree, unless
    // a test put a server in front of it.
    std::string Base() const { return m_base.empty() ? m_nginx.BaseUrl() : m_base; }

    // The backups point at a folder nginx does not have, so failures end quickly.
    void NoBackups(ProcedureManager& manager, int key) {
        manager.GetProcedure(key)->SetBackupUrl1(m_nginx.Url("/nowhere1"));
        manager.GetProcedure(key)->SetBackupUrl2(m_nginx.Url("/nowhere2"));
    }

    // The game folder (without the launcher's folder) against a published release.
    Files Game() const { return Snapshot(m_game, {"launcher"}); }
    // A published release as the player's folder must hold it (signatures stay on the server).
    Files Published(const std::string& version) const {
        return Snapshot(m_server + "/GameVersion/Game_" + version, {"GameInfo.ini.sig"});
    }
    std::string m_base;
};

TEST_F(GameUpdateEndToEnd, InstallIntoAnEmptyGameFolder) {
    Publish({{"1.0", Game10()}});
    RecorderWindow window;
    RunInstall(window);
    ASSERT_EQ(InstallOutcome(window), PRO_INSTALL_SUCCESS) << Log();
    EXPECT_TRUE(SameTree(Game(), Published("1.0")));
    EXPECT_FALSE(Exists(m_launcher + "/temp_game_install/InstallPage_1.0"));
    ASSERT_EQ(window.Of(NM_VERSION_NEW).size(), 1u);
    EXPECT_EQ(window.Of(NM_VERSION_NEW)[0].text, "1.0");
    EXPECT_FALSE(window.Of(NM_INSTALL_TIMER).empty());
}

TEST_F(GameUpdateEndToEnd, PatchAlongTheChainToTheNewestVersion) {
    PublishAll();
    InstallLocally("1.0", Game10());
    RecorderWindow window;
    RunPatch(window);
    ASSERT_EQ(PatchOutcome(window), PRO_GAME_PATCH_SUCCESS) << Log();
    EXPECT_TRUE(SameTree(Game(), Published("1.2")));

    // Both steps in order, each folder applied and then deleted.
    const std::string log = Log();
    const auto first = log.find("start game autopatch 1.0 --> 1.1");
    const auto second = log.find("start game autopatch 1.1 --> 1.2");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(window.Of(NM_GAME_PATCH_STEP).size(), 2u);
    EXPECT_FALSE(Exists(m_launcher + "/temp_patch/AutoPatch_1.0_1.1"));
    EXPECT_FALSE(Exists(m_launcher + "/temp_patch/AutoPatch_1.1_1.2"));
    EXPECT_TRUE(Exists(m_launcher + "/temp_patch/AutoPatch.ini"));
    const auto news = window.Of(NM_VERSION_NEW);
    ASSERT_FALSE(news.empty());
    EXPECT_EQ(news.back().text, "1.2");
}

TEST_F(GameUpdateEndToEnd, InstallThenPatchIsCurrent) {
    PublishAll();
    RecorderWindow install;
    RunInstall(install);
    ASSERT_EQ(InstallOutcome(install), PRO_INSTALL_SUCCESS) << Log();
    RecorderWindow patch;
    RunPatch(patch);
    EXPECT_EQ(PatchOutcome(patch), PRO_GAME_PATCH_NO_NEED) << Log();
    EXPECT_TRUE(SameTree(Game(), Published("1.2")));
}

TEST_F(GameUpdateEndToEnd, AnInterruptedPatchResumesWithoutFetchingPackagesAgain) {
    PublishAll();
    InstallLocally("1.0", Game10());
    // The first step's packages are already in its folder; the server lost them, so
    // a second download would fail the run.
    const std::string stepServer = m_server + "/AutoPatch/AutoPatch_1.0_1.1";
    const std::string stepLocal = m_launcher + "/temp_patch/AutoPatch_1.0_1.1";
    fs::create_directories(stepLocal);
    int moved = 0;
    for (const auto& entry : fs::directory_iterator(stepServer)) {
        if (entry.path().extension() != ".zip") continue;
        fs::rename(entry.path(), stepLocal + "/" + entry.path().filename().string());
        ++moved;
    }
    ASSERT_GT(moved, 0);
    RecorderWindow window;
    RunPatch(window);
    ASSERT_EQ(PatchOutcome(window), PRO_GAME_PATCH_SUCCESS) << Log();
    EXPECT_TRUE(SameTree(Game(), Published("1.2")));
    // Every package of the first step was counted and reported.
    const auto indexes = window.Of(NM_GAME_PATCH_FILE_INDEX);
    ASSERT_GE(indexes.size(), static_cast<std::size_t>(moved));
    EXPECT_EQ(indexes[0].lParam, 1);
}

TEST_F(GameUpdateEndToEnd, PatchOutcomesOfBadStates) {
    PublishAll();
    struct Case {
        const char* name;
        std::string version;
        int outcome;
    };
    const Case cases[] = {
        {"newest installed", "1.2", PRO_GAME_PATCH_NO_NEED},
        {"no step from the installed version", "0.9", PRO_GAME_PATCH_VERSION_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearGame();
        InstallLocally(c.version, Game12());
        const Files before = Game();
        RecorderWindow window;
        RunPatch(window);
        EXPECT_EQ(PatchOutcome(window), c.outcome) << Log();
        EXPECT_TRUE(SameTree(Game(), before));
    }
}

TEST_F(GameUpdateEndToEnd, ADescriptionForAnotherStepIsRefusedBeforeAnyPackage) {
    PublishAll();
    InstallLocally("1.0", Game10());
    // The first step's folder serves the second step's description under its name.
    ASSERT_TRUE(ReplaceWithCopy(m_server + "/AutoPatch/AutoPatch_1.1_1.2/patchinfo_1.1_1.2.ini",
                                m_server + "/AutoPatch/AutoPatch_1.0_1.1/patchinfo_1.0_1.1.ini"));
    const Files before = Game();
    RecorderWindow window;
    RunPatch(window);
    EXPECT_EQ(PatchOutcome(window), PRO_GAME_PATCH_PATCHINFO_ERROR) << Log();
    EXPECT_TRUE(window.Of(NM_GAME_PATCH_FILE_INDEX).empty());
    EXPECT_TRUE(SameTree(Game(), before));
}

TEST_F(GameUpdateEndToEnd, TheGameRunningAndThePlayerDeclining) {
    PublishAll();
    InstallLocally("1.0", Game10());
    // A real process named like the game.
    const std::string fake = m_root + "/QUORVENTIDE.exe";
    fs::copy_file(VQ_STAND_IN_GAME, fake);
    auto game = StartProcess(fake, {"30"}, m_root);
    ASSERT_TRUE(game);
    m_boxAnswer = 2;
    const Files before = Game();
    RecorderWindow window;
    RunPatch(window);
    game->Terminate();
    game->Wait(5000);
    EXPECT_EQ(PatchOutcome(window), PRO_GAME_PATCH_GAME_RUNNING) << Log();
    EXPECT_EQ(m_boxes, 1);
    EXPECT_TRUE(SameTree(Game(), before));
}

TEST_F(GameUpdateEndToEnd, InstallFailures) {
    PublishAll();
    struct Case {
        const char* name;
        std::function<void(const std::string& server)> damage;
        int outcome;
    };
    const Case cases[] = {
        {"version file missing", [](const std::string& s) { fs::remove(s + "/InstallVersion/version"); },
         PRO_INSTALL_DOWN_VERSION_ERROR},
        {"version file of 64 bytes",
         [](const std::string& s) { WriteTestFile(s + "/InstallVersion/version", std::string(64, '1')); },
         PRO_INSTALL_READ_VERSION_ERROR},
        {"description missing",
         [](const std::string& s) { fs::remove(s + "/InstallVersion/InstallPage_1.2/intallinfo_1.2.ini"); },
         PRO_INSTALL_DOWN_INFO_ERROR},
        {"a package line with three fields",
         [](const std::string& s) {
             WriteTestFile(s + "/InstallVersion/InstallPage_1.2/intallinfo_1.2.ini",
                           "[Packages]\nPackageNum=1\nPackage0=install_0.zip,1,100\n");
         },
         PRO_INSTALL_SIZE_ERROR},
        {"a package name that climbs out",
         [](const std::string& s) {
             WriteTestFile(s + "/InstallVersion/InstallPage_1.2/intallinfo_1.2.ini",
                           "[Packages]\nPackageNum=1\nPackage0=..\\..\\evil.zip,1,100,00\n");
         },
         PRO_INSTALL_SIZE_ERROR},
        {"a package whose MD5 never matches",
         [](const std::string& s) {
             const std::string page = s + "/InstallVersion/InstallPage_1.2/install_0.zip";
             std::string bytes = ReadTestFile(page);
             bytes[bytes.size() / 2] ^= 0x55;
             WriteTestFile(page, bytes);
         },
         PRO_INSTALL_DOWNLOAD_ERROR},
    };
    const std::string pristine = m_root + "/pristine";
    CopyTree(m_server, pristine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_server);
        CopyTree(pristine, m_server);
        fs::remove_all(m_launcher + "/temp_game_install");
        c.damage(m_server);
        RecorderWindow window;
        RunInstall(window);
        EXPECT_EQ(InstallOutcome(window), c.outcome) << Log();
        EXPECT_TRUE(Game().empty());
    }
    EXPECT_EQ(CountOf(Log(), "DownFile Md5 Warning"), 3);
}

TEST_F(GameUpdateEndToEnd, AScrambledInstallDescriptionCallsTheEngineAtOnce) {
    Publish({{"1.0", Game10()}});
    const std::string description = m_server + "/InstallVersion/InstallPage_1.0/intallinfo_1.0.ini";
    ProgramResult r = RunPublish({"scramble", description});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    RecorderWindow window;
    RunInstall(window);
    ASSERT_EQ(window.Of(NM_INSTALL_TOTAL).size(), 1u);
    EXPECT_EQ(window.Of(NM_INSTALL_TOTAL)[0].text, "0.000000");
    EXPECT_TRUE(window.Of(NM_INSTALL_TIMER).empty());
    EXPECT_TRUE(Game().empty());
}

TEST_F(GameUpdateEndToEnd, ASignedTreeIsAcceptedAndATamperedHistoryRefused) {
    const std::string key = m_root + "/update.key", pub = m_root + "/update.pub";
    ProgramResult r = RunPublish({"keygen", key, pub});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    PublishAll({"--sign", key});
    std::string publicKey;
    ASSERT_TRUE(ReadKeyFile(pub, publicKey));
    ASSERT_TRUE(SetUpdatePublicKeyForTesting(BytesToHex(publicKey)));

    RecorderWindow install;
    RunInstall(install);
    ASSERT_EQ(InstallOutcome(install), PRO_INSTALL_SUCCESS) << Log();
    EXPECT_TRUE(SameTree(Game(), Published("1.2")));

    // The signed history and descriptions carry a patch from 1.0 along the chain.
    ClearGame();
    InstallLocally("1.0", Game10());
    RecorderWindow signedPatch;
    RunPatch(signedPatch);
    ASSERT_EQ(PatchOutcome(signedPatch), PRO_GAME_PATCH_SUCCESS) << Log();
    EXPECT_TRUE(SameTree(Game(), Published("1.2")));

    // A history changed after signing: the patch refuses it from every mirror.
    ClearGame();
    InstallLocally("1.0", Game10());
    const std::string history = m_server + "/AutoPatch/AutoPatch.ini";
    WriteTestFile(history, ReadTestFile(history) + "\n");
    const Files before = Game();
    RecorderWindow patch;
    RunPatch(patch);
    EXPECT_EQ(PatchOutcome(patch), PRO_GAME_PATCH_DOWNLOAD_ERROR) << Log();
    EXPECT_TRUE(SameTree(Game(), before));
    EXPECT_EQ(patch.Of(NM_UPDATE_UNTRUSTED).size(), 1u);

    // Signed again, but beside the freshness statement of the history before: the
    // statement does not vouch for these bytes.
    const std::string statement = ReadTestFile(history + ".fresh"), statementSig = ReadTestFile(history + ".fresh.sig");
    ASSERT_EQ(RunPublish({"sign", "--key", key, history}).exitCode, 0);
    ASSERT_TRUE(WriteTestFile(history + ".fresh", statement));
    ASSERT_TRUE(WriteTestFile(history + ".fresh.sig", statementSig));
    RecorderWindow stale;
    RunPatch(stale);
    EXPECT_EQ(PatchOutcome(stale), PRO_GAME_PATCH_DOWNLOAD_ERROR) << Log();
    EXPECT_TRUE(SameTree(Game(), before));
    EXPECT_EQ(stale.Of(NM_UPDATE_UNTRUSTED).size(), 1u);
    EXPECT_NE(Log().find("Freshness Error"), std::string::npos);

    // With its own statement it is taken.
    ASSERT_EQ(RunPublish({"sign", "--key", key, history}).exitCode, 0);
    RecorderWindow renewed;
    RunPatch(renewed);
    EXPECT_EQ(PatchOutcome(renewed), PRO_GAME_PATCH_SUCCESS) << Log();
}

// ------------------------------------------------------------------ names and files in use

// Names in both Chinese scripts, and one path component of 251 bytes of UTF-8: the
// patch step (a new, a changed and a removed file, one by a delta) and the repair
// (a damaged, a missing and an obsolete file) both end with the published bytes.
TEST_F(GameUpdateEndToEnd, ChineseAndLongNamesArePatchedAndRepairedAsPublished) {
    std::string longName = "长名";
    while (longName.size() + 3 <= 249) longName += "长";
    longName += std::string(251 - longName.size(), 'n');
    ASSERT_EQ(longName.size(), 251u);
    const std::string simplified = "游戏数据/设置.ini";
    const std::string traditional = "遊戲資料/設定檔.ini";
    const std::string longPath = "游戏数据/" + longName;
    Files v10 = Game10(), v11 = Game11();
    v10[simplified] = "[设置]\n版本=1.0\n";
    v11[simplified] = "[设置]\n版本=1.1\n";
    v11[traditional] = "[設定]\n新增=1.1\n";
    v10[longPath] = Blob(70000, 11);
    v11[longPath] = v10[longPath];
    v11[longPath].replace(30000, 8, "長名變更");
    v10["舊檔案/移除.dll"] = "1.0 only";
    Publish({{"1.0", v10}, {"1.1", v11}});
    InstallLocally("1.0", v10);
    // Every file's bytes (a folder emptied by the step may stay).
    auto filesOf = [](Files tree) {
        std::erase_if(tree, [](const auto& entry) { return entry.first.back() == '/'; });
        return tree;
    };
    const Files published = filesOf(Published("1.1"));
    ASSERT_EQ(published.count(longPath), 1u);

    RecorderWindow window;
    RunPatch(window);
    ASSERT_EQ(PatchOutcome(window), PRO_GAME_PATCH_SUCCESS) << Log();
    EXPECT_TRUE(SameTree(filesOf(Game()), published));

    ASSERT_TRUE(WriteTestFile(m_game + "/" + traditional, "damaged"));
    fs::remove(Utf8Path(m_game + "/" + longPath));
    ASSERT_TRUE(WriteTestFile(m_game + "/舊檔案/多餘.dll", "obsolete"));
    // The local manifest lists the obsolete file, so that the repair purges it.
    const std::string manifest = m_game + "/GameInfo.ini";
    ProgramResult r = RunPublish({"manifest", "--version", "1.1", m_game, "--out", m_root + "/GameInfo.ini"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(WriteTestFile(manifest, ReadTestFile(m_root + "/GameInfo.ini")));
    ASSERT_EQ(RunRepair(), PRO_REPAIR_SUCCESS) << Log();
    EXPECT_TRUE(SameTree(filesOf(Game()), published));
}

// A game file that the game (or a scanner) holds open without sharing deletion, while
// a patch step, an install or a repair would replace it: each tries again for a
// while, then ends with its failure code, the game folder as it was and a log line
// naming the file; once the file is released the same run finishes as published.
TEST_F(GameUpdateEndToEnd, AHeldGameFileLeavesTheFolderAsItWasUntilItIsReleased) {
    VQ_SKIP_ON_POSIX("Linux replaces and deletes files that others hold open");
    struct Case {
        const char* name;
        const char* held;              // the game file held open
        std::function<void()> prepare; // the game folder before the run
        std::function<int()> run;      // the run; its outcome code
        int failure;                   // its outcome while the file is held
        int success;
    };
    auto patch = [this] {
        RecorderWindow window;
        RunPatch(window);
        return PatchOutcome(window);
    };
    auto install = [this] {
        RecorderWindow window;
        RunInstall(window);
        return InstallOutcome(window);
    };
    // The newest release installed, with a file that differs from the published one.
    auto damaged = [this] {
        InstallLocally("1.1", Game11());
        ASSERT_TRUE(WriteTestFile(m_game + "/readme.txt", "damaged"));
    };
    const Case cases[] = {
        {"patch step", "readme.txt", [this] { InstallLocally("1.0", Game10()); }, patch, PRO_GAME_PATCH_UPDATE_ERROR,
         PRO_GAME_PATCH_SUCCESS},
        // Over an installation: the install replaces every file it brings.
        {"install", "readme.txt", damaged, install, PRO_INSTALL_UNZIP_ERROR, PRO_INSTALL_SUCCESS},
        {"repair", "readme.txt", damaged, [this] { return RunRepair(); }, PRO_REPAIR_REPLACE_FILE_ERROR,
         PRO_REPAIR_SUCCESS},
    };
    Publish({{"1.0", Game10()}, {"1.1", Game11()}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearGame();
        for (const auto& entry : fs::directory_iterator(m_launcher)) fs::remove_all(entry.path());
        c.prepare();
        ASSERT_FALSE(HasFatalFailure());
        const Files before = Game();
        {
            HeldFile hold(m_game + "/" + c.held);
            ASSERT_TRUE(hold.Held());
            EXPECT_EQ(c.run(), c.failure) << Log();
            EXPECT_TRUE(SameTree(Game(), before));
            const std::string log = Log();
            const std::size_t line = log.find("a file of the game is in use: ");
            ASSERT_NE(line, std::string::npos) << log;
            EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(c.held), std::string::npos) << log;
        }
        EXPECT_EQ(c.run(), c.success) << Log();
        EXPECT_TRUE(SameTree(Game(), Published("1.1")));
    }
}

// ------------------------------------------------------------------ crash safety

class CrashSafety : public GameUpdateEndToEnd {
protected:
    // What a killed child's run gives (128 + SIGKILL; on Windows the code it is
    // terminated with).
    static constexpr int kKilled = 128 + 9;
    // The procedure in a process of its own, in the launcher's folder; killAt: the
    // replacement before which it is killed (0: none). Its exit code, kKilled when killed.
    int Child(const std::string& what, int killAt, int* replacements = nullptr) {
        const std::string countFile = m_root + "/replacements";
        std::vector<std::string> args = {what, m_nginx.BaseUrl(), std::to_string(killAt)};
        if (replacements) args.push_back(countFile);
        ProgramResult r = RunProgram(VQ_PROCEDURE_CHILD, args);
        if (replacements) *replacements = std::atoi(ReadTestFile(countFile).c_str());
        return r.exitCode;
    }
    // Puts the installation (game and launcher folders) back as saved.
    void Restore(const std::string& saved) {
        for (const auto& entry : fs::directory_iterator(m_game))
            if (entry.path().filename() != "launcher") fs::remove_all(entry.path());
        for (const auto& entry : fs::directory_iterator(m_launcher)) fs::remove_all(entry.path());
        CopyTree(saved, m_game);
    }
};

// A patch killed before any file is put in place (each download, each copy, each
// file of each step's copy phase in turn) always ends at the newest version when it
// runs again.
TEST_F(CrashSafety, APatchKilledAtEveryReplacementEndsAtTheNewestVersionWhenRunAgain) {
    PublishAll();
    InstallLocally("1.0", Game10());
    const std::string saved = m_root + "/saved";
    CopyTree(m_game, saved);
    int total = 0;
    ASSERT_EQ(Child("patch", 0, &total), PRO_GAME_PATCH_SUCCESS) << Log();
    ASSERT_TRUE(SameTree(Game(), Published("1.2")));
    ASSERT_GE(total, 8) << "both steps' copy phases put files in place";
    for (int killAt = 1; killAt <= total; ++killAt) {
        SCOPED_TRACE(killAt);
        Restore(saved);
        ASSERT_EQ(Child("patch", killAt), kKilled) << "the run was not killed";
        ASSERT_EQ(Child("patch", 0), PRO_GAME_PATCH_SUCCESS) << Log();
        EXPECT_TRUE(SameTree(Game(), Published("1.2")));
    }
}

// A step cut short, then a repair before any patch ran: the patch that follows
// replays nothing of the crashed step over the repaired files.
TEST_F(CrashSafety, AStaleJournalNeverUndoesTheRepair) {
    PublishAll();
    InstallLocally("1.0", Game10());
    const std::string saved = m_root + "/saved";
    CopyTree(m_game, saved);
    // The first kill point after which a copy phase's journal is left behind.
    bool journal = false;
    for (int killAt = 1; killAt < 40 && !journal; ++killAt) {
        Restore(saved);
        ASSERT_EQ(Child("patch", killAt), kKilled);
        journal = Exists(m_launcher + "/TempJournal/CopyJournal");
    }
    ASSERT_TRUE(journal);
    ASSERT_EQ(Child("repair", 0), PRO_REPAIR_SUCCESS) << Log();
    const Files repaired = Game();
    EXPECT_TRUE(SameTree(repaired, Published("1.2")));
    EXPECT_EQ(Child("patch", 0), PRO_GAME_PATCH_NO_NEED) << Log();
    EXPECT_TRUE(SameTree(Game(), repaired));
    EXPECT_FALSE(Exists(m_launcher + "/TempJournal/CopyJournal"));
}

// The self-update killed at each replacement leaves a whole launcher program, the
// old one or the new one, never a part; run again it finishes.
TEST_F(CrashSafety, TheSelfUpdateKilledAtEveryReplacementLeavesAWholeLauncher) {
    const std::string oldProgram = "old launcher program " + std::string(200000, 'o');
    const std::string newProgram = "new launcher program " + std::string(300000, 'n');
    const std::string source = Source("launcher", {{"Launcher.exe", newProgram}, {"LauncherNotes.txt", "notes"}});
    PublishAll({"--launcher", source, "--launcher-version", "1.0.1"});
    ASSERT_TRUE(WriteTestFile(m_launcher + "/Launcher.exe", oldProgram));
    const std::string saved = m_root + "/saved";
    CopyTree(m_game, saved);
    int total = 0;
    ASSERT_EQ(Child("selfpatch", 0, &total), PRO_REPAIR_SUCCESS) << Log();
    ASSERT_EQ(ReadTestFile(m_launcher + "/Launcher.exe"), newProgram);
    ASSERT_GE(total, 2);
    for (int killAt = 1; killAt <= total; ++killAt) {
        SCOPED_TRACE(killAt);
        Restore(saved);
        ASSERT_EQ(Child("selfpatch", killAt), kKilled);
        const std::string program = ReadTestFile(m_launcher + "/Launcher.exe");
        EXPECT_TRUE(program == oldProgram || program == newProgram) << program.size() << " bytes";
        // Killed after the last file but before the manifest, nothing is left to fetch.
        const int code = Child("selfpatch", 0);
        EXPECT_TRUE(code == PRO_REPAIR_SUCCESS || code == PRO_REPAIR_NO_NEED) << code << Log();
        EXPECT_TRUE(ReadTestFile(m_launcher + "/Launcher.exe") == newProgram);
    }
}

// ------------------------------------------------------------------ code page 936

// A tree published for old launchers names its files in code page 936: the game is
// installed, patched (the Chinese-named file changes once as a delta) and repaired,
// and the file always lands under its UTF-8 name, as the server serves it.
TEST_F(GameUpdateEndToEnd, ATreeInCodePage936InstallsPatchesAndRepairs) {
    const std::string name = "data/\xE5\x9C\xB0\xE5\x9C\x96.txt"; // data/地圖.txt
    Files v10 = Game10(), v11 = Game11(), v12 = Game12();
    AddChangingFile(name, 31, v10, v11, v12);
    Publish({{"1.0", v10}, {"1.1", v11}, {"1.2", v12}}, {"--install-version", "1.0", "--legacy-encoding", "cp936"});
    // The published manifest names the file in code page 936 ("地圖" is B5 D8 88 44).
    const std::string manifest = ReadTestFile(m_server + "/GameVersion/Game_1.2/GameInfo.ini");
    EXPECT_NE(manifest.find("data\\\xB5\xD8\x88\x44.txt"), std::string::npos);
    EXPECT_EQ(manifest.find("\xE5\x9C\xB0"), std::string::npos);

    RecorderWindow install;
    RunInstall(install);
    ASSERT_EQ(InstallOutcome(install), PRO_INSTALL_SUCCESS) << Log();
    EXPECT_TRUE(ReadTestFile(m_game + "/" + name) == v10[name]);

    RecorderWindow patch;
    RunPatch(patch);
    ASSERT_EQ(PatchOutcome(patch), PRO_GAME_PATCH_SUCCESS) << Log();
    EXPECT_TRUE(SameTree(Game(), Published("1.2")));
    EXPECT_NE(Log().find("start m_bUserXdel"), std::string::npos) << "no delta was applied";

    // The file damaged locally is fetched again by its UTF-8 name.
    ASSERT_TRUE(WriteTestFile(m_game + "/" + name, "damaged"));
    EXPECT_EQ(RunRepair(), PRO_REPAIR_SUCCESS) << Log();
    EXPECT_TRUE(SameTree(Game(), Published("1.2")));
}

// ------------------------------------------------------------------ names of 255 bytes

// 85 three-byte characters: 255 bytes, the longest name a folder entry holds.
std::string LongestChineseName() {
    std::string name;
    for (int i = 0; i < 85; ++i) name += "\xE5\x9C\xB0"; // 地
    return name;
}

// Files whose names are the longest a folder holds are installed and patched (one
// changed by a delta, one copied whole and then removed, one added), and nothing is
// left beside them.
TEST_F(GameUpdateEndToEnd, NamesOfTheLongestLengthInstallAndPatch) {
    const std::string chinese = "data/" + LongestChineseName();
    const std::string ascii(255, 'a');
    const std::string added = "new/" + std::string(255, 'z');
    Files v10 = Game10(), v11 = Game11(), v12 = Game12();
    AddChangingFile(chinese, 41, v10, v11, v12);
    v10[ascii] = "whole one";
    v11[ascii] = "whole two, copied whole";
    v11[added] = v12[added] = "added in 1.1";
    Publish({{"1.0", v10}, {"1.1", v11}, {"1.2", v12}}, {"--install-version", "1.0"});

    RecorderWindow install;
    RunInstall(install);
    ASSERT_EQ(InstallOutcome(install), PRO_INSTALL_SUCCESS) << Log();
    Files installed = Game();
    EXPECT_EQ(installed.erase("GameInfo.ini"), 1u);
    EXPECT_TRUE(SameTree(installed, Snapshot(m_root + "/src/v1.0", {})));

    RecorderWindow patch;
    RunPatch(patch);
    ASSERT_EQ(PatchOutcome(patch), PRO_GAME_PATCH_SUCCESS) << Log();
    EXPECT_TRUE(SameTree(Game(), Published("1.2")));
    EXPECT_NE(Log().find("start m_bUserXdel"), std::string::npos) << "no delta was applied";
}

// The repair fetches damaged files of the longest name again. Their download goes
// through the download engine's temporary file as well.
TEST_F(GameUpdateEndToEnd, ARepairReplacesFilesOfTheLongestName) {
    Files v10 = Game10();
    v10["data/" + LongestChineseName()] = Blob(30000, 42);
    v10[std::string(255, 'r')] = "ascii named";
    Publish({{"1.0", v10}});
    InstallLocally("1.0", v10);
    ASSERT_TRUE(WriteTestFile(m_game + "/data/" + LongestChineseName(), "damaged"));
    ASSERT_TRUE(WriteTestFile(m_game + "/" + std::string(255, 'r'), "damaged too"));

    EXPECT_EQ(RunRepair(), PRO_REPAIR_SUCCESS) << Log();
    EXPECT_TRUE(SameTree(Game(), Published("1.0")));
}

} // namespace

// An install of many small packages without and with downloads ahead: the window
// hears the same notices in the same order, the game folder is the same, and the
// packages fetched ahead leave nothing behind.
TEST_F(GameUpdateEndToEnd, InstallPackagesFetchedAheadChangeNothingTheWindowSees) {
    Files files;
    for (int k = 0; k < 12; ++k)
        files["data/p" + std::to_string(k) + ".bin"] = std::string(3000 + 17 * k, static_cast<char>('a' + k));
    Publish({{"1.0", files}});
    // The install page again, with one package of at most 4 KiB per file.
    const std::string page = m_server + "/InstallVersion/InstallPage_1.0";
    fs::remove_all(page);
    ProgramResult r = RunPublish(
        {"install", "--version", "1.0", "--out", page, "--package-size", "4K", m_server + "/GameVersion/Game_1.0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The third package named like the folder the downloads ahead once used.
    const std::string descriptionPath = page + "/intallinfo_1.0.ini";
    std::string description = ReadTestFile(descriptionPath);
    const std::size_t nameAt = description.find("Package2=") + 9;
    ASSERT_NE(nameAt, std::string::npos + 9) << description;
    const std::string third = description.substr(nameAt, description.find(',', nameAt) - nameAt);
    description.replace(nameAt, third.size(), "~ahead");
    ASSERT_TRUE(WriteTestFile(descriptionPath, description));
    fs::rename(page + "/" + third, page + "/~ahead");

    struct Run {
        int outcome;
        std::vector<std::string> protocol;
        Files game;
        std::string log;
    };
    auto run = [&](int parallel) {
        ClearGame();
        fs::remove_all(m_launcher + "/temp_game_install");
        fs::remove(m_launcher + "/Launch.log");
        EXPECT_TRUE(
            WriteTestFile(m_launcher + "/launcher.ini", "[download]\nparallel=" + std::to_string(parallel) + "\n"));
        RecorderWindow window;
        RunInstall(window);
        EXPECT_FALSE(Exists(m_launcher + "/temp_game_install/InstallPage_1.0"));
        return Run{InstallOutcome(window), ProtocolOf(window), Game(), Log()};
    };
    const Run today = run(0);
    const Run ahead = run(4);
    ASSERT_EQ(today.outcome, PRO_INSTALL_SUCCESS) << today.log;
    EXPECT_EQ(ahead.outcome, PRO_INSTALL_SUCCESS) << ahead.log;
    EXPECT_TRUE(SameTree(ahead.game, Published("1.0")));
    EXPECT_EQ(ahead.protocol, today.protocol);
    EXPECT_GE(CountOf(today.log, "start file download success"), 12);
    EXPECT_EQ(CountOf(today.log, "~Vq.fetched"), 0);
    // Every package was fetched once, ahead of the loop or, where the loop got there
    // first (a busy machine), by the loop itself; the first always by the loop.
    auto fetchedPackages = [](const std::string& log) {
        std::multiset<std::string> packages;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find("/InstallPage_1.0/");
            if (line.find("start file download success") == std::string::npos || at == std::string::npos) continue;
            std::string package = line.substr(at + 17);
            package.erase(package.find_last_not_of(" \r") + 1);
            if (package != "intallinfo_1.0.ini") packages.insert(package);
        }
        return packages;
    };
    const std::multiset<std::string> packages = fetchedPackages(today.log);
    EXPECT_EQ(packages.size(), 12u) << today.log;
    EXPECT_EQ(fetchedPackages(ahead.log), packages) << ahead.log;
    const int cameAhead = CountOf(ahead.log, "start file download success : 5 temp_d\\~Vq.fetched\\");
    EXPECT_GE(cameAhead, 1) << ahead.log;
    EXPECT_EQ(CountOf(ahead.log, "success : 5 temp_game_install\\InstallPage_1.0\\install_0.zip "), 1) << ahead.log;
    EXPECT_FALSE(Exists(m_launcher + "/temp_d/~Vq.fetched"));
}

// ------------------------------------------------------------ caches on the way

namespace {

// Routes of the scripted server that serve every file of a published tree; faults:
// a tree path ("/InstallVersion/...") -> further members of its route.
std::string TreeRoutes(const std::string& tree, const std::map<std::string, std::string>& faults) {
    std::string json = "{";
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = "/" + fs::relative(entry.path(), tree).generic_string();
        auto fault = faults.find(path);
        json += (json.size() > 1 ? ",\n" : "") + JsonQuote(path) +
                ": {\"body_base64\": " + JsonQuote(Base64Encode(ReadTestFile(entry.path().string()))) +
                (fault == faults.end() ? "" : ", " + fault->second) + "}";
    }
    return json + "}";
}

// A request's path, percent-decoded, and whether it carries the random suffix.
std::pair<std::string, bool> PathAndSuffix(const std::string& uri) {
    const std::size_t query = uri.find('?');
    std::string path;
    const std::string encoded = uri.substr(0, query);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            path += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += encoded[i];
        }
    }
    const bool suffix =
        query != std::string::npos && std::regex_match(uri.substr(query), std::regex(R"(\?rand%3D\d+)"));
    return {path, suffix};
}

// The first .zip package in a folder of the tree, as a tree path.
std::string FirstPackage(const std::string& tree, const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tree + folder))
        if (entry.path().extension() == ".zip") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names.empty() ? std::string() : folder + "/" + names.front();
}

} // namespace

// Which requests may come from a cache: the first request of a file in a version
// folder goes without the random suffix; every later one (a failed transfer, an MD5
// or signature check that failed) and every request of a file that changes in place
// (version files, the history, their signatures and freshness statements) carries it;
// with [download] cacheBust=all every request does. Install, patch chain and repair
// of a signed tree, against a server that records what it is asked.
TEST_F(GameUpdateEndToEnd, WhichRequestsCarryTheRandomSuffix) {
    const std::string key = m_root + "/update.key", pub = m_root + "/update.pub";
    ASSERT_EQ(RunPublish({"keygen", key, pub}).exitCode, 0);
    PublishAll({"--sign", key, "--install-version", "1.0"});
    std::string publicKey;
    ASSERT_TRUE(ReadKeyFile(pub, publicKey));
    ASSERT_TRUE(SetUpdatePublicKeyForTesting(BytesToHex(publicKey)));

    const std::string installPage = "/InstallVersion/InstallPage_1.0";
    const std::string installPackage = FirstPackage(m_server, installPage);
    const std::string step1Package = FirstPackage(m_server, "/AutoPatch/AutoPatch_1.0_1.1");
    const std::string step2Package = FirstPackage(m_server, "/AutoPatch/AutoPatch_1.1_1.2");
    ASSERT_FALSE(installPackage.empty() || step1Package.empty() || step2Package.empty());
    const std::string description = installPage + "/intallinfo_1.0.ini";
    const std::string manifest = "/GameVersion/Game_1.2/GameInfo.ini";
    const std::string repaired = "/GameVersion/Game_1.2/readme.txt";
    const std::map<std::string, std::string> faults = {
        {installPackage, "\"fail_first\": 1"}, // a failed transfer: the next attempt of the same call
        {description, "\"damage_first\": 1"},  // its signature refused: the same mirror again
        {step1Package, "\"damage_first\": 1"}, // its MD5 wrong: the next pass
        {repaired, "\"damage_first\": 1"},     // its MD5 wrong: the next pass
    };

    // Each file's requests in order: "-" without the suffix, "S" with it.
    struct Row {
        const char* kind;
        std::string path;
        std::string requests;
    };
    const std::vector<Row> table = {
        {"install version file", "/InstallVersion/version", "S"},
        {"its signature", "/InstallVersion/version.sig", "S"},
        // The statement carries its signature: nothing is fetched beside it.
        {"its freshness statement", "/InstallVersion/version.fresh", "S"},
        {"description, signature refused once", description, "-S"},
        {"its signature", description + ".sig", "-S"},
        {"install package, transfer failed once", installPackage, "-S"},
        {"patch history", "/AutoPatch/AutoPatch.ini", "S"},
        {"its signature", "/AutoPatch/AutoPatch.ini.sig", "S"},
        {"its freshness statement", "/AutoPatch/AutoPatch.ini.fresh", "S"},
        {"step description", "/AutoPatch/AutoPatch_1.0_1.1/patchinfo_1.0_1.1.ini", "-"},
        {"its signature", "/AutoPatch/AutoPatch_1.0_1.1/patchinfo_1.0_1.1.ini.sig", "-"},
        {"step package, MD5 wrong once", step1Package, "-S"},
        {"step package", step2Package, "-"},
        {"repair version file", "/GameVersion/version", "S"},
        {"its freshness statement", "/GameVersion/version.fresh", "S"},
        {"manifest", manifest, "-"},
        {"its signature", manifest + ".sig", "-"},
        {"repaired file, MD5 wrong once", repaired, "-S"},
    };

    for (const bool bustAll : {false, true}) {
        SCOPED_TRACE(bustAll ? "cacheBust=all" : "default");
        ScriptedServer origin;
        ASSERT_TRUE(origin.Start(TreeRoutes(m_server, faults)));
        m_base = origin.BaseUrl();
        ClearGame();
        for (const auto& entry : fs::directory_iterator(m_launcher)) fs::remove_all(entry.path());
        ASSERT_TRUE(WriteTestFile(m_launcher + "/launcher.ini", bustAll ? "[download]\ncacheBust=all\n" : ""));

        RecorderWindow install;
        RunInstall(install);
        ASSERT_EQ(InstallOutcome(install), PRO_INSTALL_SUCCESS) << Log();
        RecorderWindow patch;
        RunPatch(patch);
        ASSERT_EQ(PatchOutcome(patch), PRO_GAME_PATCH_SUCCESS) << Log();
        ASSERT_TRUE(WriteTestFile(m_game + "/readme.txt", "damaged"));
        ASSERT_EQ(RunRepair(), PRO_REPAIR_SUCCESS) << Log();
        EXPECT_TRUE(SameTree(Game(), Published("1.2")));

        std::map<std::string, std::string> seen;
        for (const RecordedRequest& request : origin.Requests()) {
            const auto [path, suffix] = PathAndSuffix(request.path);
            seen[path] += suffix ? "S" : "-";
        }
        for (const Row& row : table) {
            std::string expected = row.requests;
            if (bustAll) std::replace(expected.begin(), expected.end(), '-', 'S');
            EXPECT_EQ(seen[row.path], expected) << row.kind << ": " << row.path;
        }
        // Every other file of a version folder: once, from the cache's side.
        for (const auto& [path, requests] : seen) {
            const bool inTable =
                std::any_of(table.begin(), table.end(), [&](const Row& row) { return row.path == path; });
            const bool changesInPlace =
                path.find("/version") != std::string::npos || path.rfind("/AutoPatch/AutoPatch.ini", 0) == 0;
            if (!inTable) {
                EXPECT_EQ(requests, changesInPlace || bustAll ? "S" : "-") << path;
            }
        }
        m_base.clear();
    }
}

// A caching edge in front of the server kept a package that the server sent damaged
// once: the player whose request filled the cache and the next player, whom the edge
// answers from it, both end with a good install, through the retry that passes the
// cache; everything else the second player fetched from a version folder came from
// the edge.
TEST_F(GameUpdateEndToEnd, APackageCachedDamagedStillEndsInAGoodInstall) {
    PublishAll();
    const std::string package = FirstPackage(m_server, "/InstallVersion/InstallPage_1.2");
    ASSERT_FALSE(package.empty());
    ScriptedServer origin;
    ASSERT_TRUE(origin.Start(TreeRoutes(m_server, {{package, "\"damage_first\": 1"}})));
    NginxServer edge;
    std::string error;
    ASSERT_TRUE(edge.StartEdge(origin.BaseUrl(), &error)) << error;
    m_base = edge.BaseUrl();

    for (int player = 1; player <= 2; ++player) {
        SCOPED_TRACE(player);
        ClearGame();
        for (const auto& entry : fs::directory_iterator(m_launcher)) fs::remove_all(entry.path());
        const std::size_t before = edge.Requests().size();
        RecorderWindow install;
        RunInstall(install);
        ASSERT_EQ(InstallOutcome(install), PRO_INSTALL_SUCCESS) << Log();
        EXPECT_TRUE(SameTree(Game(), Published("1.2")));
        EXPECT_NE(Log().find("DownFile Md5 Warning"), std::string::npos);

        const std::vector<NginxRequest> requests = edge.Requests();
        std::string packageAnswers;
        for (std::size_t k = before; k < requests.size(); ++k) {
            const auto [path, suffix] = PathAndSuffix(requests[k].uri);
            if (path == package) {
                packageAnswers += (suffix ? "S:" : "-:") + requests[k].cache + " ";
            } else if (!suffix && player == 2) {
                EXPECT_EQ(requests[k].cache, "HIT") << path;
            }
        }
        // The first player's first request filled the cache with the damaged copy;
        // the second player's was answered from it.
        EXPECT_EQ(packageAnswers, player == 1 ? "-:MISS S:MISS " : "-:HIT S:MISS ");
    }
    // Each request with the suffix passed the edge; the origin sent the package thrice.
    int originGets = 0;
    for (const RecordedRequest& request : origin.Requests()) originGets += PathAndSuffix(request.path).first == package;
    EXPECT_EQ(originGets, 3);
    m_base.clear();
}
