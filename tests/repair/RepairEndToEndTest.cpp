// The self-update and the game repair end to end: server trees built with vqpublish
// and served by nginx on loopback, the launcher's folder as the current folder and
// the game folder one level up, run by the procedure manager's workers.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "RepairTestSupport.h"
#include "checksum/VqChecksum.h"
#include "patch/VqVersionRepairInfo.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "procedure/Notifications.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureGameRepair.h"
#include "procedure/ProcedureManager.h"
#include "signature/UpdateSignature.h"
#include "support/TestDownloads.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWorkerTimeoutMs = 120000;

std::vector<std::uintptr_t> PurgeProgress(const RecorderWindow& window) {
    std::vector<std::uintptr_t> values;
    for (const auto& n : window.Of(NM_REPAIR_PURGE_PROGRESS)) values.push_back(n.wParam);
    return values;
}

class RepairEndToEnd : public InProcessEndToEnd {
protected:
    RepairEndToEnd() : InProcessEndToEnd("vqrepair-") {}

    void SetUp() override {
        // Unsigned trees unless a test sets a key, whatever key the build carries.
        SetUpdatePublicKeyForTesting("");
        ASSERT_NO_FATAL_FAILURE(InProcessEndToEnd::SetUp());
        fs::create_directories(m_server);
        std::string error;
        ASSERT_TRUE(m_nginx.Start(m_server, &error)) << error;
        WriteConfig();
    }

    std::string Mirror(const std::string& name) const { return m_nginx.Url("/" + name); }

    // extra: more sections ("[download]\nparallel=0\n").
    void WriteConfig(const std::string& extra = "") {
        ASSERT_TRUE(WriteTestFile(m_launcher + "/launcher.ini",
                                  "[launcher]\nlauncherUrl=" + Mirror("main") + "\nlauncherback1Url=" + Mirror("b1") +
                                      "\nlauncherback2Url=" + Mirror("b2") + "\n[game]\ngameUrl=" + Mirror("main") +
                                      "\n" + extra));
    }

    // The manifest that vqpublish writes for files, without publishing them.
    std::string ManifestOf(const std::string& name, const std::string& version,
                           const std::map<std::string, std::string>& files) {
        std::string dir = Source(name, files);
        ProgramResult r = RunPublish({"manifest", "--version", version, dir});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadTestFile(dir + "/GameInfo.ini");
    }

    void PublishGame(const std::string& mirror, const std::string& version,
                     const std::map<std::string, std::string>& files, const std::vector<std::string>& extra = {},
                     const std::string& signKey = "") {
        PublishTree(m_server + "/" + mirror, "GameVersion", "Game_", version, Source(mirror + "-" + version, files),
                    extra, signKey);
    }

    std::string GameFolder(const std::string& mirror, const std::string& version) const {
        return m_server + "/" + mirror + "/GameVersion/Game_" + version;
    }

    // Runs a repair through the manager, with the backups on loopback.
    void RunRepair(RecorderWindow& window, const std::string& mainMirror = "main") {
        ProcedureManager manager(m_downloadSettings);
        manager.Init(window.Handle());
        manager.GetProcedure(PROCEDURE_KEY_GAME_REPAIR)->SetBackupUrl1(Mirror("b1"));
        manager.GetProcedure(PROCEDURE_KEY_GAME_REPAIR)->SetBackupUrl2(Mirror("b2"));
        ASSERT_TRUE(manager.LaunchGameRepair(Mirror(mainMirror)));
        ASSERT_TRUE(manager.WaitForWorker(kWorkerTimeoutMs));
    }

    // A game repair run directly on the calling thread (not by a worker), with the
    // mirrors on loopback and its downloads through manager.
    void SetUpDirectRepair(ProcedureGameRepair& repair, RecorderWindow& window, Event& cancel,
                           ProcedureManager& manager) {
        repair.Init(window.Handle(), ".\\launcher.ini", &cancel);
        repair.AttachManager(&manager);
        repair.SetUrl(Mirror("main"));
        repair.SetBackupUrl1(Mirror("b1"));
        repair.SetBackupUrl2(Mirror("b2"));
    }

    void RunSelfPatch(RecorderWindow& window) {
        ProcedureManager manager(m_downloadSettings);
        manager.Init(window.Handle());
        ASSERT_TRUE(manager.LaunchSelfPatch());
        ASSERT_TRUE(manager.WaitForWorker(kWorkerTimeoutMs));
    }

    // Serves the published tree from the scripted server, each file whose path ends
    // with one of delays' endings after its seconds (the first ending that fits), and
    // launches a game repair from it through manager.
    // damaged: the tree path whose first damagedAnswers answers are damaged.
    void LaunchOnScriptedServer(ScriptedServer& server, const std::vector<std::pair<std::string, double>>& delays,
                                ProcedureManager& manager, RecorderWindow& window, const std::string& damaged = "",
                                int damagedAnswers = 0) {
        std::vector<std::string> args = {m_server, damaged, std::to_string(damagedAnswers)};
        for (const auto& [ending, seconds] : delays) {
            args.push_back(ending);
            args.push_back(std::to_string(seconds));
        }
        const std::string routes = RunPython(R"(
import base64, json, os, sys
root, damaged, damaged_answers = sys.argv[1], sys.argv[2], int(sys.argv[3])
delays = list(zip(sys.argv[4::2], map(float, sys.argv[5::2])))
routes = {}
for d, _, names in os.walk(root):
    for n in names:
        p = os.path.join(d, n)
        rel = "/" + os.path.relpath(p, root).replace(os.sep, "/")
        r = {"body_base64": base64.b64encode(open(p, "rb").read()).decode()}
        for ending, seconds in delays:
            if rel.endswith(ending):
                r["delay"] = seconds
                break
        if rel == damaged:
            r["damage_first"] = damaged_answers
        routes[rel] = r
print(json.dumps(routes))
)",
                                             args);
        std::string error;
        ASSERT_TRUE(server.Start(routes, &error)) << error;
        manager.Init(window.Handle());
        manager.GetProcedure(PROCEDURE_KEY_GAME_REPAIR)->SetBackupUrl1(server.Url("/b1"));
        manager.GetProcedure(PROCEDURE_KEY_GAME_REPAIR)->SetBackupUrl2(server.Url("/b2"));
        ASSERT_TRUE(manager.LaunchGameRepair(server.Url("/main")));
    }

    // Empties the game folder but for the launcher's folder, which is the current one.
    void ClearGame() {
        for (const auto& entry : fs::directory_iterator(m_game))
            if (entry.path().filename() != "launcher") fs::remove_all(entry.path());
    }

    // The game folder without the launcher's own folder.
    std::map<std::string, std::string> GameSnapshot() const { return Snapshot(m_game, {"launcher"}); }
};

const std::map<std::string, std::string> kGameFiles = {
    {"a.txt", "alpha"},
    {"bin/game.dll", std::string(100000, 'g') + "dll"},
    {"data/maps/m1.dat", std::string("\0map\1", 5)},
    {"empty.cfg", ""},
};

} // namespace

TEST_F(RepairEndToEnd, SelfUpdateReplacesAddsDeletesAndMirrorsTheClientFolder) {
    std::map<std::string, std::string> oldFiles = {
        {"Launcher.exe", "old launcher"}, {"keep.dll", "kept"}, {"remove.dll", "to be removed"}};
    for (const auto& [path, content] : oldFiles) ASSERT_TRUE(WriteTestFile(m_launcher + "/" + path, content));
    ASSERT_TRUE(WriteTestFile(m_launcher + "/GameInfo.ini", ManifestOf("launcher-old", "1.0", oldFiles)));
    ASSERT_TRUE(WriteTestFile(m_launcher + "/client2/other.txt", "not mirrored"));
    // In the game folder already: one identical client file (kept as it is) and one stale.
    ASSERT_TRUE(WriteTestFile(m_game + "/Client/data.txt", "client data"));
    fs::last_write_time(m_game + "/Client/data.txt", fs::file_time_type::clock::now() - std::chrono::hours(48));
    auto oldStamp = fs::last_write_time(m_game + "/Client/data.txt");
    ASSERT_TRUE(WriteTestFile(m_game + "/Client/sub/deep.txt", "stale"));

    std::map<std::string, std::string> newFiles = {{"Launcher.exe", "new launcher, longer than before"},
                                                   {"keep.dll", "kept"},
                                                   {"new.dll", "added"},
                                                   {"Client/data.txt", "client data"},
                                                   {"Client/sub/deep.txt", "deep client file"}};
    PublishTree(m_server + "/main", "LauncherVersion", "Launcher_", "1.1", Source("launcher-new", newFiles));

    RecorderWindow window;
    RunSelfPatch(window);
    ASSERT_EQ(SelfPatchOutcome(window), PRO_REPAIR_SUCCESS) << Log();

    for (const auto& [path, content] : newFiles) EXPECT_EQ(ReadTestFile(m_launcher + "/" + path), content) << path;
    EXPECT_FALSE(Exists(m_launcher + "/remove.dll"));
    EXPECT_EQ(ReadTestFile(m_launcher + "/GameInfo.ini"),
              ReadTestFile(m_server + "/main/LauncherVersion/Launcher_1.1/GameInfo.ini"));
    EXPECT_TRUE(fs::is_empty(m_launcher + "/temp_launcher/launcher"));

    // The client mirror: the launcher's Client folder reaches the game folder, client2 does not.
    EXPECT_EQ(ReadTestFile(m_game + "/Client/data.txt"), "client data");
    EXPECT_EQ(fs::last_write_time(m_game + "/Client/data.txt"), oldStamp);
    EXPECT_EQ(ReadTestFile(m_game + "/Client/sub/deep.txt"), "deep client file");
    EXPECT_FALSE(Exists(m_game + "/client2"));

    ASSERT_EQ(window.Of(NM_VERSION_NEW).size(), 1u);
    EXPECT_EQ(window.Of(NM_VERSION_NEW)[0].text, "1.1");
    EXPECT_EQ(window.Of(NM_VERSION_LOCAL)[0].text, "1.0");
    EXPECT_EQ(PurgeProgress(window), (std::vector<std::uintptr_t>{50}));
    ASSERT_EQ(window.Of(NM_REPAIR_FILE_COUNT).size(), 1u);
    EXPECT_EQ(window.Of(NM_REPAIR_FILE_COUNT)[0].wParam, 5u);

    // Phases per entry, in path order: Client\data.txt, Client\sub\deep.txt,
    // Launcher.exe, keep.dll (current), new.dll; then phase 4 of the last index.
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> steps;
    for (const auto& n : window.Of(NM_REPAIR_FILE_STEP)) steps.emplace_back(n.wParam, n.lParam);
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> expected = {
        {1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {1, 3}, {2, 3},
        {3, 3}, {4, 3}, {1, 4}, {4, 4}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {4, 5}};
    EXPECT_EQ(steps, expected);
    std::vector<std::string> names;
    for (const auto& n : window.Of(NM_REPAIR_FILE_NAME)) names.push_back(n.text);
    EXPECT_EQ(names, (std::vector<std::string>{"Client\\data.txt", "Client\\sub\\deep.txt", "Launcher.exe", "keep.dll",
                                               "new.dll"}));
    EXPECT_EQ(window.Notices().front().msg, NM_SELF_PATCH_START);
    EXPECT_EQ(window.Notices().back().msg, NM_LAUNCHER_SELF_PATCH_DONE);
}

TEST_F(RepairEndToEnd, InstallByRepairIntoAnEmptyFolder) {
    PublishGame("main", "3.0", kGameFiles);
    RecorderWindow window;
    RunRepair(window);
    ASSERT_EQ(RepairOutcome(window), PRO_REPAIR_SUCCESS) << Log();
    for (const auto& [path, content] : kGameFiles) EXPECT_EQ(ReadTestFile(m_game + "/" + path), content) << path;
    EXPECT_EQ(ReadTestFile(m_game + "/GameInfo.ini"), ReadTestFile(GameFolder("main", "3.0") + "/GameInfo.ini"));
    EXPECT_EQ(window.Of(NM_VERSION_LOCAL)[0].text, "");
    EXPECT_EQ(window.Of(NM_VERSION_NEW)[0].text, "3.0");
    EXPECT_TRUE(PurgeProgress(window).empty());
    EXPECT_EQ(window.Of(NM_REPAIR_LAUNCHED).size(), 1u);
    EXPECT_EQ(window.Of(NM_REPAIR_START).size(), 1u);
    EXPECT_TRUE(fs::is_empty(m_launcher + "/temp_game/game"));
    EXPECT_EQ(m_boxes, 0);
}

TEST_F(RepairEndToEnd, IdenticalFolderRewritesTheManifestAndPurgesOnlyInside) {
    PublishGame("main", "3.0", kGameFiles);
    for (const auto& [path, content] : kGameFiles) ASSERT_TRUE(WriteTestFile(m_game + "/" + path, content));
    // The local manifest is older and also lists old.dll, gone from the server, and
    // a path that climbs out of the game folder, which must never be deleted.
    std::string local = ManifestOf("local", "2.9", kGameFiles);
    local += "File90=old.dll,00000000000000000000000000000000,00000000,3,1\r\n"
             "File91=..\\outside.txt,00000000000000000000000000000000,00000000,3,1\r\n";
    local.replace(local.find("FileCount=4"), 11, "FileCount=99");
    ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", local));
    ASSERT_TRUE(WriteTestFile(m_game + "/old.dll", "old"));
    ASSERT_TRUE(WriteTestFile(m_root + "/outside.txt", "out"));

    RecorderWindow window;
    RunRepair(window);
    ASSERT_EQ(RepairOutcome(window), PRO_REPAIR_NO_NEED) << Log();
    EXPECT_FALSE(Exists(m_game + "/old.dll"));
    EXPECT_EQ(ReadTestFile(m_root + "/outside.txt"), "out");
    // Sorted by path, "..\outside.txt" comes first: 1 * 100 / 4, then 2 * 100 / 4.
    EXPECT_EQ(PurgeProgress(window), (std::vector<std::uintptr_t>{25, 50}));
    EXPECT_EQ(ReadTestFile(m_game + "/GameInfo.ini"), ReadTestFile(GameFolder("main", "3.0") + "/GameInfo.ini"));
    EXPECT_EQ(window.Of(NM_VERSION_LOCAL)[0].text, "2.9");
    // Only the version file and the manifest were fetched.
    EXPECT_EQ(CountOf(Log(), "start file download success"), 2);
    EXPECT_EQ(CountOf(Log(), "Unsafe path in local manifest not deleted"), 1);
}

// A procedure starts by removing what the atomic writer left when a process died as it
// wrote, in the game folder and the launcher's, once it is an hour old: no running
// writer still holds it then.
TEST_F(RepairEndToEnd, AProcedureStartSweepsTheWritersOldLeftovers) {
    PublishGame("main", "3.0", kGameFiles);
    for (const auto& [path, content] : kGameFiles) ASSERT_TRUE(WriteTestFile(m_game + "/" + path, content));
    ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", ReadTestFile(GameFolder("main", "3.0") + "/GameInfo.ini")));
    struct Leftover {
        std::string path;
        std::chrono::seconds age;
        bool removed;
    };
    const Leftover leftovers[] = {
        {m_game + "/bin/.~vq0123456789abcdef", std::chrono::hours(2), true},
        {m_game + "/bin/game.dll.vq0123456789ab", std::chrono::hours(2), true},
        {m_launcher + "/temp_game/.~vqaaaaaaaaaaaaaaaa", std::chrono::hours(2), true},
        {m_game + "/data/.~vq1111222233334444", std::chrono::seconds(60), false},
        {m_game + "/data/maps/m1.dat.vq0123456789", std::chrono::hours(2), false}, // 10 digits: a game file
    };
    for (const Leftover& l : leftovers) {
        ASSERT_TRUE(WriteTestFile(l.path, "left"));
        fs::last_write_time(l.path, fs::file_time_type::clock::now() - l.age);
    }

    RecorderWindow window;
    RunRepair(window);
    ASSERT_EQ(RepairOutcome(window), PRO_REPAIR_NO_NEED) << Log();
    const std::string log = Log();
    for (const Leftover& l : leftovers) {
        SCOPED_TRACE(l.path);
        EXPECT_EQ(Exists(l.path), !l.removed);
        EXPECT_EQ(CountOf(log, fs::path(l.path).filename().string()), l.removed ? 1 : 0);
    }
}

TEST_F(RepairEndToEnd, FileWhoseMd5NeverMatchesFailsAfterThreePasses) {
    // The loop's own passes: no download ahead adds its log lines to the count.
    WriteConfig("[download]\nparallel=0\n");
    PublishGame("main", "3.0", kGameFiles);
    // Same size, other bytes: the size test sends it to download, MD5 refuses it.
    ASSERT_TRUE(WriteTestFile(GameFolder("main", "3.0") + "/bin/game.dll", std::string(100000, 'x') + "dll"));
    ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", "[Version]\nVersion=old\n"));
    RecorderWindow window;
    RunRepair(window);
    EXPECT_EQ(RepairOutcome(window), PRO_REPAIR_DOWN_FILE_ERROR);
    std::string log = Log();
    EXPECT_EQ(CountOf(log, "DownFile Md5 Warning"), 3);
    EXPECT_EQ(CountOf(log, "start file download success : 2 temp_game\\game\\game.dll"), 3) << log;
    // a.txt came before bin\game.dll and stays; the old manifest stays.
    EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), "alpha");
    EXPECT_FALSE(Exists(m_game + "/bin/game.dll"));
    EXPECT_EQ(ReadTestFile(m_game + "/GameInfo.ini"), "[Version]\nVersion=old\n");
}

TEST_F(RepairEndToEnd, TargetThatCannotBeReplacedFails) {
    PublishGame("main", "3.0", kGameFiles);
    // A folder stands where bin/game.dll must go.
    ASSERT_TRUE(WriteTestFile(m_game + "/bin/game.dll/inside.txt", "x"));
    RecorderWindow window;
    RunRepair(window);
    EXPECT_EQ(RepairOutcome(window), PRO_REPAIR_REPLACE_FILE_ERROR);
    EXPECT_EQ(CountOf(Log(), "CopyFile Error szTempLauncherFile =temp_game\\game\\game.dll"), 1) << Log();
    EXPECT_FALSE(Exists(m_launcher + "/temp_game/game/game.dll"));
    EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), "alpha");
    EXPECT_FALSE(Exists(m_game + "/GameInfo.ini"));
}

TEST_F(RepairEndToEnd, UnsafeServerPathsAreRefusedBeforeAnythingChanges) {
    const std::string md5 = "00000000000000000000000000000000";
    const std::vector<std::string> unsafe = {"..\\escape.txt",       "sub\\..\\..\\escape.txt", "a/../../escape.txt",
                                             m_root + "/escape.txt", "C:\\escape.txt",          "\\escape.txt"};
    for (const auto& bad : unsafe) {
        SCOPED_TRACE(bad);
        RemoveTree(m_server + "/main");
        PublishGame("main", "4.0", {{"a.txt", "alpha"}});
        std::string manifest = "[Version]\r\nVersion=4.0\r\n[FileList]\r\nFileCount=2\r\nFile0=a.txt," + md5 +
                               ",00000000,5,1\r\nFile1=" + bad + "," + md5 + ",00000000,3,1\r\n";
        ASSERT_TRUE(WriteTestFile(GameFolder("main", "4.0") + "/GameInfo.ini", manifest));
        ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", ManifestOf("old", "3.9", {{"old.dll", "old"}})));
        ASSERT_TRUE(WriteTestFile(m_game + "/old.dll", "old"));
        auto before = GameSnapshot();
        RecorderWindow window;
        RunRepair(window);
        EXPECT_EQ(RepairOutcome(window), PRO_REPAIR_CMP_GAMEINFO_ERROR);
        EXPECT_EQ(GameSnapshot(), before);
        EXPECT_FALSE(Exists(m_root + "/escape.txt"));
        EXPECT_TRUE(window.Of(NM_REPAIR_FILE_COUNT).empty());
    }
    EXPECT_EQ(CountOf(Log(), "Unsafe path in manifest"), static_cast<int>(unsafe.size()));
}

TEST_F(RepairEndToEnd, FallsBackToBackupMirrorOne) {
    PublishGame("b1", "3.0", kGameFiles);
    RecorderWindow window;
    RunRepair(window);
    ASSERT_EQ(RepairOutcome(window), PRO_REPAIR_SUCCESS) << Log();
    for (const auto& [path, content] : kGameFiles) EXPECT_EQ(ReadTestFile(m_game + "/" + path), content) << path;
    std::string log = Log();
    EXPECT_NE(log.find("start file download fail"), std::string::npos);
    EXPECT_NE(log.find("/b1/GameVersion/Game_3.0/GameInfo.ini"), std::string::npos);
}

TEST_F(RepairEndToEnd, BadServerFilesEndWithTheirStepCodes) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        int code;
        std::string logText;
        std::vector<std::string> leftOnDisk; // below the launcher folder
    };
    const std::string versionDir = m_server + "/main/GameVersion";
    const std::vector<Case> cases = {
        {"version file of 64 bytes",
         [&] {
             PublishGame("main", "3.0", kGameFiles);
             ASSERT_TRUE(WriteTestFile(versionDir + "/version", std::string(64, '3')));
         },
         PRO_REPAIR_READ_VERSION_ERROR,
         "",
         {"temp_game/version"}},
        {"manifest missing on every mirror",
         [&] {
             PublishGame("main", "3.0", kGameFiles);
             fs::remove(GameFolder("main", "3.0") + "/GameInfo.ini");
         },
         PRO_REPAIR_DOWN_GAMEINFO_ERROR,
         "start file download fail",
         {"temp_game/version"}},
        {"scrambled manifest with a wrong CRC",
         [&] {
             PublishGame("main", "3.0", kGameFiles, {"--scramble"});
             std::string path = GameFolder("main", "3.0") + "/GameInfo.ini";
             std::string bytes = ReadTestFile(path);
             bytes[bytes.size() - 4] ^= 0x01;
             ASSERT_TRUE(WriteTestFile(path, bytes));
         },
         // A manifest that cannot be read is that mirror's failure: the backups are asked.
         PRO_REPAIR_DOWN_GAMEINFO_ERROR,
         "GameInfo.ini: the manifest cannot be read",
         {"temp_game/version"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(m_server + "/main");
        RemoveTree(m_launcher + "/temp_game");
        fs::remove(m_launcher + "/Launch.log");
        c.arrange();
        RecorderWindow window;
        RunRepair(window);
        EXPECT_EQ(RepairOutcome(window), c.code) << Log();
        if (!c.logText.empty()) {
            EXPECT_NE(Log().find(c.logText), std::string::npos) << Log();
        }
        for (const auto& path : c.leftOnDisk) EXPECT_TRUE(Exists(m_launcher + "/" + path)) << path;
        EXPECT_TRUE(GameSnapshot().empty());
    }
}

// Another launcher of the player reads the same manifests at the same time (and one
// of an older kind makes and removes a decrypted copy under the shared name): no
// reading of one launcher can empty what the other reads, so a repair of a current
// game deletes nothing.
TEST_F(RepairEndToEnd, ARepairBesideAnotherReaderOfTheSameManifestDeletesNothing) {
    PublishGame("main", "3.0", kGameFiles, {"--scramble"});
    {
        RecorderWindow window;
        RunRepair(window);
        ASSERT_EQ(RepairOutcome(window), PRO_REPAIR_SUCCESS) << Log();
    }
    const auto installed = GameSnapshot();
#ifdef _WIN32
    VQ_SKIP_ON_WINDOWS("the second reader is a fork of this test, and Windows has no fork");
#else
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        const std::string manifests[] = {m_game + "/GameInfo.ini", m_launcher + "/temp_game/GameInfo.ini"};
        const std::string sharedCopy = ToNativePath(GetTempFolder() + "GameInfo.ini.UnCypt");
        for (;;) {
            for (const std::string& manifest : manifests) {
                VqVersionRepairInfo info;
                info.InputVerRepairInfoFile(manifest);
                WriteTestFile(sharedCopy, ReadTestFile(manifest));
                std::remove(sharedCopy.c_str());
            }
        }
    }
    for (int trial = 0; trial < 20; ++trial) {
        RecorderWindow window;
        RunRepair(window);
        EXPECT_EQ(RepairOutcome(window), PRO_REPAIR_NO_NEED) << "trial " << trial << "\n" << Log();
        ASSERT_EQ(GameSnapshot(), installed) << "trial " << trial;
    }
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
#endif
}

TEST_F(RepairEndToEnd, ManifestLinesWithFourOrSixFieldsAreSkipped) {
    PublishGame("main", "3.0", {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}});
    std::string path = GameFolder("main", "3.0") + "/GameInfo.ini";
    std::string text = ReadTestFile(path);
    // b.txt gains a sixth field, c.txt loses its check flag.
    std::size_t b = text.find("File1=b.txt");
    text.insert(text.find("\r\n", b), ",7");
    std::size_t c = text.find("File2=c.txt");
    std::size_t end = text.find("\r\n", c);
    text.erase(text.rfind(',', end), end - text.rfind(',', end));
    ASSERT_TRUE(WriteTestFile(path, text));
    RecorderWindow window;
    RunRepair(window);
    ASSERT_EQ(RepairOutcome(window), PRO_REPAIR_SUCCESS) << Log();
    EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), "alpha");
    EXPECT_FALSE(Exists(m_game + "/b.txt"));
    EXPECT_FALSE(Exists(m_game + "/c.txt"));
    EXPECT_EQ(window.Of(NM_REPAIR_FILE_COUNT)[0].wParam, 1u);
}

TEST_F(RepairEndToEnd, CancelAndCheckFilterWhenRunDirectly) {
    PublishGame("main", "3.0", kGameFiles, {"--check", "0", "--check-flag", "a.txt=1"});
    ProcedureManager manager(m_downloadSettings);
    RecorderWindow window;
    Event cancel(true);
    auto run = [&](bool flaggedOnly) {
        ProcedureGameRepair repair(flaggedOnly);
        SetUpDirectRepair(repair, window, cancel, manager);
        return repair.Execute();
    };
    cancel.Set();
    EXPECT_EQ(run(false), PRO_REPAIR_CANCEL);
    ASSERT_EQ(window.Of(NM_REPAIR_CANCELLED).size(), 1u);
    EXPECT_EQ(window.Of(NM_REPAIR_CANCELLED)[0].wParam, 1u);
    EXPECT_FALSE(Exists(m_game + "/GameInfo.ini"));

    // Only a.txt carries the check flag: the flagged-only repair fetches it alone.
    cancel.Reset();
    window.Clear();
    EXPECT_EQ(run(true), PRO_REPAIR_SUCCESS);
    EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), "alpha");
    EXPECT_FALSE(Exists(m_game + "/bin/game.dll"));
    // a.txt: phases 1, 2, 3, 4; the three others: 1, 4; then the closing 4.
    EXPECT_EQ(window.Of(NM_REPAIR_FILE_STEP).size(), 4u + 3 * 2 + 1);
}

TEST_F(RepairEndToEnd, SignedTreesAreAcceptedAndTamperedOnesRefused) {
    const std::string key = m_root + "/update.key", other = m_root + "/other.key";
    ASSERT_EQ(RunPublish({"keygen", key}).exitCode, 0);
    ASSERT_EQ(RunPublish({"keygen", other}).exitCode, 0);
    std::string pub = ReadTestFile(key + ".pub").substr(0, 64);
    ASSERT_TRUE(SetUpdatePublicKeyForTesting(pub));

    const std::map<std::string, std::string> v2 = {{"a.txt", "alpha 2"}, {"b.txt", "beta"}};
    const std::string manifestPath = GameFolder("main", "2.0") + "/GameInfo.ini";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        int code;
    };
    const std::vector<Case> refused = {
        {"a flipped byte in the manifest",
         [&] {
             PublishGame("main", "2.0", v2, {"--sign", key}, key);
             std::string bytes = ReadTestFile(manifestPath);
             bytes[20] ^= 0x01;
             ASSERT_TRUE(WriteTestFile(manifestPath, bytes));
         },
         PRO_REPAIR_DOWN_GAMEINFO_ERROR},
        {"a flipped byte in the version file",
         [&] {
             PublishGame("main", "2.0", v2, {"--sign", key}, key);
             std::string sig = ReadTestFile(m_server + "/main/GameVersion/version.sig");
             sig[10] ^= 0x80;
             ASSERT_TRUE(WriteTestFile(m_server + "/main/GameVersion/version.sig", sig));
         },
         PRO_REPAIR_DOWN_VERSION_ERROR},
        {"signed by another key",
         [&] {
             PublishGame("main", "2.0", v2, {"--sign", other}, other);
         },
         PRO_REPAIR_DOWN_VERSION_ERROR},
        {"the manifest's signature missing",
         [&] {
             PublishGame("main", "2.0", v2, {"--sign", key}, key);
             fs::remove(manifestPath + ".sig");
         },
         PRO_REPAIR_DOWN_GAMEINFO_ERROR},
        {"not signed at all", [&] { PublishGame("main", "2.0", v2); }, PRO_REPAIR_DOWN_VERSION_ERROR},
        {"an older manifest's signature beside a newer manifest",
         [&] {
             PublishGame("main", "2.0", {{"a.txt", "alpha 1"}, {"b.txt", "beta"}}, {"--sign", key}, key);
             std::string oldSig = ReadTestFile(manifestPath + ".sig");
             ASSERT_TRUE(WriteTestFile(GameFolder("main", "2.0") + "/a.txt", v2.at("a.txt")));
             ASSERT_EQ(RunPublish({"manifest", "--version", "2.0", GameFolder("main", "2.0")}).exitCode, 0);
             ASSERT_TRUE(WriteTestFile(manifestPath + ".sig", oldSig));
         },
         PRO_REPAIR_DOWN_GAMEINFO_ERROR},
    };
    // An installed older game that a wrongly accepted tree would change.
    const std::map<std::string, std::string> v1 = {{"a.txt", "alpha 1"}, {"old.dll", "old"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        RemoveTree(m_server + "/main");
        ClearGame();
        for (const auto& [path, content] : v1) ASSERT_TRUE(WriteTestFile(m_game + "/" + path, content));
        ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", ManifestOf("v1-" + std::to_string(c.code), "1.0", v1)));
        c.arrange();
        auto before = GameSnapshot();
        RecorderWindow window;
        RunRepair(window);
        EXPECT_EQ(RepairOutcome(window), c.code);
        EXPECT_EQ(GameSnapshot(), before);
        EXPECT_NE(Log().find("Signature Error"), std::string::npos);
    }

    // Correctly signed on backup 1 while the main mirror serves a bad signature:
    // the main mirror counts as failed and backup 1's tree is installed.
    RemoveTree(m_server + "/main");
    PublishGame("main", "2.0", v2, {"--sign", other}, other);
    PublishGame("b1", "2.0", v2, {"--sign", key}, key);
    RecorderWindow window;
    RunRepair(window);
    ASSERT_EQ(RepairOutcome(window), PRO_REPAIR_SUCCESS) << Log();
    for (const auto& [path, content] : v2) EXPECT_EQ(ReadTestFile(m_game + "/" + path), content);
    EXPECT_FALSE(Exists(m_game + "/old.dll"));
    EXPECT_EQ(ReadTestFile(m_game + "/GameInfo.ini"), ReadTestFile(GameFolder("b1", "2.0") + "/GameInfo.ini"));
}

namespace {

// A tree of 42 files of sizes up to about 120 KB, three of which share a file name
// (two with the same extension), so that downloads ahead would meet in the download
// folder or in the engine's temporary file if either were named by file name alone;
// and two named like the folder the downloads ahead once used.
std::map<std::string, std::string> AheadTree() {
    std::map<std::string, std::string> files = {{"a/x.dat", std::string(70000, 'a')},
                                                {"b/x.dat", std::string(70001, 'b')},
                                                {"c/x.txt", "cx"},
                                                {"~ahead", "named like a folder"},
                                                {"sub/~ahead/1.x.dat", std::string(5000, 's')}};
    const char* dirs[] = {"bin", "data/maps", "sound", "ui"};
    for (int k = 0; k < 37; ++k)
        files[std::string(dirs[k % 4]) + "/f" + std::to_string(k) + (k % 3 ? ".pak" : ".dat")] =
            std::string(static_cast<std::size_t>(k) * 3271 + 1, static_cast<char>('0' + k % 10));
    return files;
}

// What one repair left: outcome, what the window heard, the game folder, the log.
struct RepairRun {
    int outcome = -1;
    std::vector<std::string> protocol;
    std::map<std::string, std::string> game;
    std::string log;
    std::vector<std::string> leftInDownloadFolder;
};

std::vector<std::string> AheadTempFiles(const std::string& launcher) {
    std::vector<std::string> found;
    for (const std::string& f : FilesBelow(launcher + "/temp_d"))
        if (fs::path(f).filename().string().rfind("~Vq.ahead", 0) == 0) found.push_back(f);
    return found;
}

// The threads of this process now; -1 where /proc does not tell (Windows).
int ThreadCount() {
#ifdef _WIN32
    return -1;
#endif
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// Counts the CRC-32 file digests of the game folder's files while it lives
// (relative path with '/' -> digests).
class CrcCounter {
public:
    CrcCounter() {
        SetCrcFileObserverForTesting([this](const std::string& path) {
            std::string p = path;
            std::replace(p.begin(), p.end(), '\\', '/');
            if (p.rfind("../", 0) != 0) return;
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_counts[p.substr(3)];
        });
    }
    ~CrcCounter() { SetCrcFileObserverForTesting({}); }
    std::map<std::string, int> Counts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts;
};

// Whether this process has the file open.
bool IsOpenHere(const std::string& path) {
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError) == target) return true;
    }
    return false;
}

// A notice as the window would show it: the address of a text payload is not part of it.
std::string Shown(const Notice& n) {
    const bool pointer = n.msg == NM_VERSION_NEW || n.msg == NM_VERSION_LOCAL || n.msg == NM_REPAIR_FILE_NAME;
    return std::to_string(n.msg) + " " + std::to_string(pointer ? 0 : n.wParam) + " " + std::to_string(n.lParam) + " " +
           n.text;
}

// The log's lines without their time stamps.
std::vector<std::string> LogLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t stamp = line.find("]: ");
        if (stamp != std::string::npos) line.erase(0, stamp + 3);
        // Each request carries a number of its own against caches on the way.
        for (std::size_t at = line.find("?rand="); at != std::string::npos; at = line.find("?rand=", at + 1)) {
            std::size_t end = at + 6;
            while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
            line.erase(at + 6, end - at - 6);
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace

// The same damaged folder repaired without and with downloads ahead: the window hears
// the same notices in the same order, the outcome and the folder are the same, every
// file is hashed once at most (the lanes share the hashes made ahead), and nothing
// fetched ahead is left behind, also when a file fetched ahead fails its MD5.
TEST_F(RepairEndToEnd, DownloadsAheadChangeNothingTheWindowOrTheFolderSees) {
    const auto files = AheadTree();
    struct Case {
        const char* name;
        const char* badOnServer; // a path whose server copy fails its MD5 (same size), or null
        int outcome;
    };
    const Case cases[] = {
        {"mixed damage", nullptr, PRO_REPAIR_SUCCESS},
        // Far enough behind the first damaged entry to be fetched ahead.
        {"md5 failure ahead", "data/maps/f9.dat", PRO_REPAIR_DOWN_FILE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_server);
        fs::create_directories(m_server);
        PublishGame("main", "3.0", files);
        if (c.badOnServer) {
            const std::string path = GameFolder("main", "3.0") + "/" + c.badOnServer;
            std::string bytes = ReadTestFile(path);
            bytes[0] = static_cast<char>(bytes[0] ^ 1);
            ASSERT_TRUE(WriteTestFile(path, bytes));
        }
        auto run = [&](int parallel) {
            ClearGame();
            fs::remove(m_launcher + "/Launch.log");
            // Every fifth file current; the others missing, of another size, or of the
            // same size with other bytes (only the CRC tells).
            int k = 0;
            std::set<std::string> current;
            for (const auto& [path, content] : files) {
                if (k % 5 == 0 || k % 5 == 4) current.insert(path);
                const std::string local = m_game + "/" + path;
                switch (k++ % 5) {
                case 0: EXPECT_TRUE(WriteTestFile(local, content)); break;
                case 1: break;
                case 2: EXPECT_TRUE(WriteTestFile(local, content + "?")); break;
                case 3: EXPECT_TRUE(WriteTestFile(local, std::string(content.size(), '~'))); break;
                case 4: EXPECT_TRUE(WriteTestFile(local, content)); break;
                }
            }
            // Fetched, whatever their turn above.
            for (const char* path : {"~ahead", "sub/~ahead/1.x.dat", c.badOnServer})
                if (path && fs::remove(m_game + "/" + path)) current.erase(path);
            WriteConfig("[download]\nparallel=" + std::to_string(parallel) + "\n");
            RecorderWindow window;
            CrcCounter crcs;
            RunRepair(window);
            RepairRun r{RepairOutcome(window), ProtocolOf(window), GameSnapshot(), Log(),
                        FilesBelow(m_launcher + "/temp_game/game")};
            EXPECT_FALSE(Exists(m_launcher + "/temp_d/~Vq.fetched"));
            EXPECT_TRUE(AheadTempFiles(m_launcher).empty());
            const auto counts = crcs.Counts();
            for (const auto& [path, n] : counts) EXPECT_EQ(n, 1) << path << " parallel " << parallel;
            // Until the failing entry (when one fails) each current file was hashed.
            for (const std::string& path : current) {
                if (!c.badOnServer || path < c.badOnServer) {
                    EXPECT_EQ(counts.count(path), 1u) << path;
                }
            }
            return r;
        };
        const RepairRun today = run(0);
        const RepairRun ahead = run(4);
        EXPECT_EQ(today.outcome, c.outcome) << today.log;
        EXPECT_EQ(ahead.outcome, c.outcome) << ahead.log;
        EXPECT_EQ(ahead.protocol, today.protocol);
        EXPECT_EQ(ahead.game, today.game);
        // The loop leaves the last copy that failed its MD5, as it always did; nothing more.
        EXPECT_EQ(ahead.leftInDownloadFolder, today.leftInDownloadFolder);
        EXPECT_EQ(today.leftInDownloadFolder.size(), c.badOnServer ? 1u : 0u);
        EXPECT_EQ(CountOf(today.log, "~Vq.fetched"), 0);
        // The downloads ahead did run: most files came that way.
        EXPECT_GT(CountOf(ahead.log, "start file download success : 2 temp_d\\~Vq.fetched\\"), 10) << ahead.log;
        if (c.outcome == PRO_REPAIR_SUCCESS) {
            for (const auto& [path, content] : files) EXPECT_EQ(ahead.game.at(path), content) << path;
        } else {
            // Three passes of the download ahead, then the loop's own three.
            EXPECT_EQ(CountOf(ahead.log, "DownFile Md5 Warning"), 6) << ahead.log;
        }
    }
}

// A cancel while files are fetched ahead stops all their transfers within a second,
// even while the loop's own download still waits for the server, and leaves no
// temporary file.
TEST_F(RepairEndToEnd, CancelStopsEveryDownloadAheadWithinASecond) {
    std::map<std::string, std::string> files;
    for (int k = 0; k < 8; ++k)
        files["f" + std::to_string(k) + ".dat"] = std::string(65536, static_cast<char>('a' + k));
    PublishGame("main", "3.0", files);
    // The scripted server serves the published tree: the loop's first file after
    // 1.5 s, every later one (the downloads ahead) after 20 s.
    ScriptedServer server;
    ProcedureManager manager(m_downloadSettings);
    RecorderWindow window;
    LaunchOnScriptedServer(server, {{"/f0.dat", 1.5}, {".dat", 20}}, manager, window);
    ASSERT_FALSE(HasFatalFailure());
    // The version file, the manifest, the loop's file and four ahead.
    ASSERT_TRUE(server.WaitForRequests(2 + 1 + 4, 10000));
    for (int i = 0; i < 100 && AheadTempFiles(m_launcher).size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(AheadTempFiles(m_launcher).size(), 4u);

    const auto cancelled = std::chrono::steady_clock::now();
    manager.GetCancelEvent()->Set();
    while (!AheadTempFiles(m_launcher).empty() &&
           std::chrono::steady_clock::now() - cancelled < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto stopped = std::chrono::steady_clock::now() - cancelled;
    EXPECT_TRUE(AheadTempFiles(m_launcher).empty());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count(), 1000);

    // The loop's own download ends as before, and the next entry sees the cancel.
    ASSERT_TRUE(manager.WaitForWorker(kWorkerTimeoutMs));
    EXPECT_EQ(window.Of(NM_REPAIR_CANCELLED).size(), 1u);
    EXPECT_EQ(ReadTestFile(m_game + "/f0.dat"), files["f0.dat"]);
    EXPECT_FALSE(Exists(m_game + "/f1.dat"));
    EXPECT_TRUE(FilesBelow(m_launcher + "/temp_game/game").empty());
    EXPECT_TRUE(FilesBelow(m_launcher + "/temp_d").empty());
    // No request for a file beyond the four ahead and the loop's own.
    int fileRequests = 0;
    for (const auto& r : server.Requests()) {
        const std::string path = r.path.substr(0, r.path.find('?'));
        fileRequests += path.size() > 4 && path.compare(path.size() - 4, 4, ".dat") == 0;
    }
    EXPECT_EQ(fileRequests, 5);
    server.Stop();
}

// A file that a download ahead gave up on (its MD5 wrong three times: a cache on the
// way kept a damaged copy, say) is fetched by the loop with the random suffix at once:
// the first request of the file was the only one a cache could answer.
TEST_F(RepairEndToEnd, TheLoopFetchesAFileALaneGaveUpOnPastCaches) {
    std::map<std::string, std::string> files;
    for (int k = 0; k < 4; ++k)
        files["f" + std::to_string(k) + ".dat"] = std::string(65536, static_cast<char>('a' + k));
    PublishGame("main", "3.0", files);
    // The loop's first file comes late, so that the lanes reach f2 first.
    ScriptedServer server;
    ProcedureManager manager(m_downloadSettings);
    RecorderWindow window;
    LaunchOnScriptedServer(server, {{"/f0.dat", 1.5}}, manager, window, "/main/GameVersion/Game_3.0/f2.dat", 3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(manager.WaitForWorker(kWorkerTimeoutMs));
    EXPECT_EQ(RepairOutcome(window), PRO_REPAIR_SUCCESS) << Log();
    EXPECT_EQ(ReadTestFile(m_game + "/f2.dat"), files["f2.dat"]);
    std::string f2;
    for (const auto& r : server.Requests()) {
        if (r.path.rfind("/main/GameVersion/Game%5F3.0/f2.dat", 0) == 0)
            f2 += r.path.find("?rand%3D") != std::string::npos ? "S" : "-";
    }
    // The lane's three passes, then the loop's one.
    EXPECT_EQ(f2, "-SSS");
}

// Hashing ahead changes nothing that the window, the log or the folder sees: the
// same folder repaired with and without it gives the same notices, log lines, files
// and outcome, for every entry, for the flagged ones only, and for a run cancelled
// at an entry; no thread of the run is left when it returns.
TEST_F(RepairEndToEnd, HashAheadSendsAndLogsWhatTheLoopAloneDoes) {
    // More files than the thread runs ahead, some empty; every third carries the check flag.
    std::map<std::string, std::string> files;
    std::vector<std::string> names, flags{"--check", "0"};
    for (int k = 0; k < 90; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "d%d/f%02d.bin", k % 5, k);
        names.push_back(name);
        files[name] = k % 17 == 5 ? "" : std::string(1000 + 37 * k, static_cast<char>('a' + k % 26)) + name;
        if (k % 3 == 0) flags.insert(flags.end(), {"--check-flag", std::string(name) + "=1"});
    }
    PublishGame("main", "3.0", files, flags);

    // Installed: same size with other bytes (among them the first and the last
    // entry, flagged and not), another size, missing.
    auto install = [&] {
        ClearGame();
        RemoveTree(m_launcher + "/temp_game");
        fs::remove(m_launcher + "/Launch.log");
        for (const auto& [path, content] : files) ASSERT_TRUE(WriteTestFile(m_game + "/" + path, content));
        for (int k : {0, 15, 47, 52, 89}) {
            std::string bytes = files[names[k]];
            bytes[bytes.size() / 2] ^= 0x20;
            ASSERT_TRUE(WriteTestFile(m_game + "/" + names[k], bytes));
        }
        ASSERT_TRUE(WriteTestFile(m_game + "/" + names[10], files[names[10]] + "+"));
        fs::remove(m_game + "/" + names[20]);
        fs::remove(m_game + "/" + names[21]);
        ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", "[Version]\r\nVersion=2.9\r\n"));
    };

    struct Run {
        int code = -1;
        std::vector<std::string> shown, log;
        std::map<std::string, std::string> game;
        int threadsBefore = 0, threadsDuring = 0;
        bool threadsBack = false;
    };
    auto run = [&](bool hashAhead, bool flaggedOnly, int cancelAt) {
        Run r;
        install();
        ProcedureManager manager(m_downloadSettings);
        RecorderWindow window;
        Event cancel(true);
        r.threadsBefore = ThreadCount();
        window.OnNotice([&](const Notice& n) {
            if (n.msg != NM_REPAIR_FILE_STEP || n.wParam != 1) return;
            if (n.lParam == 1) r.threadsDuring = ThreadCount();
            if (n.lParam == cancelAt) cancel.Set();
        });
        ProcedureGameRepair repair(flaggedOnly);
        SetUpDirectRepair(repair, window, cancel, manager);
        repair.SetHashAhead(hashAhead);
        r.code = repair.Execute();
        r.threadsBack = WaitUntil([&] { return ThreadCount() <= r.threadsBefore; }, 2000);
        for (const auto& n : window.Notices()) r.shown.push_back(Shown(n));
        r.log = LogLines(Log());
        r.game = GameSnapshot();
        return r;
    };

    // The damaged files are fetched and the rest left alone. (This first run also
    // writes the log's once-per-process lines.)
    const Run first = run(true, false, 0);
    ASSERT_EQ(first.code, PRO_REPAIR_SUCCESS) << Log();
    for (const auto& [path, content] : files) EXPECT_EQ(first.game.at(path), content) << path;
    int fetched = 0;
    for (const auto& line : first.log) fetched += CountOf(line, "start file download success : 2 temp_game\\game\\");
    EXPECT_EQ(fetched, 8);

    struct Case {
        std::string name;
        bool flaggedOnly;
        int cancelAt; // the entry at whose first phase the run is cancelled; 0: none
        int code;
    };
    const std::vector<Case> cases = {
        {"every entry", false, 0, PRO_REPAIR_SUCCESS},
        {"flagged entries only", true, 0, PRO_REPAIR_SUCCESS},
        {"cancelled at entry 46", false, 46, PRO_REPAIR_CANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run alone = run(false, c.flaggedOnly, c.cancelAt);
        const Run ahead = run(true, c.flaggedOnly, c.cancelAt);
        ASSERT_EQ(alone.code, c.code) << Log();
        EXPECT_EQ(ahead.code, alone.code);
        EXPECT_EQ(ahead.shown, alone.shown);
        EXPECT_EQ(ahead.log, alone.log);
        EXPECT_EQ(ahead.game, alone.game);
        EXPECT_TRUE(ahead.threadsBack) << ahead.threadsBefore;
        // The whole tree does not fit ahead of the first entry: the thread still runs then.
        if (!c.flaggedOnly && ahead.threadsBefore >= 0) {
            EXPECT_GT(ahead.threadsDuring, ahead.threadsBefore);
        }
    }
}

// A cancel while a lane checks a large file ahead of the loop (hashing it) ends that
// hash within a second, while the loop's own download still waits for the server.
TEST_F(RepairEndToEnd, CancelEndsALaneHashingALargeFileWithinASecond) {
    VQ_SKIP_ON_WINDOWS("which files this process holds open is read from /proc");
    PublishGame("main", "3.0", {{"a.dat", std::string(65536, 'a')}, {"b.big", "small on the server"}});
    // The manifest gives the second file the size of the large local one.
    constexpr std::int64_t kLarge = std::int64_t(1) << 30;
    const std::string manifestPath = GameFolder("main", "3.0") + "/GameInfo.ini";
    std::string manifest = ReadTestFile(manifestPath);
    const std::size_t line = manifest.find("b.big,");
    ASSERT_NE(line, std::string::npos) << manifest;
    const std::size_t sizeAt = manifest.find(',', manifest.find(',', manifest.find(',', line) + 1) + 1) + 1;
    const std::size_t sizeEnd = manifest.find(',', sizeAt);
    manifest.replace(sizeAt, sizeEnd - sizeAt, std::to_string(kLarge));
    ASSERT_TRUE(WriteTestFile(manifestPath, manifest));
    const std::string big = m_game + "/b.big";
    ASSERT_TRUE(WriteTestFile(big, ""));
    fs::resize_file(big, static_cast<std::uintmax_t>(kLarge)); // a hole: nothing written
    // The loop's file (a.dat, missing) comes after 3 s: the lanes start meanwhile.
    ScriptedServer server;
    ProcedureManager manager(m_downloadSettings);
    RecorderWindow window;
    LaunchOnScriptedServer(server, {{"/a.dat", 3}}, manager, window);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitUntil([&] { return IsOpenHere(big); }, 10000)) << Log();

    const auto cancelled = std::chrono::steady_clock::now();
    manager.GetCancelEvent()->Set();
    EXPECT_TRUE(WaitUntil([&] { return !IsOpenHere(big); }, 10000));
    const auto ended = std::chrono::steady_clock::now() - cancelled;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended).count(), 1000);

    ASSERT_TRUE(manager.WaitForWorker(kWorkerTimeoutMs));
    EXPECT_EQ(window.Of(NM_REPAIR_CANCELLED).size(), 1u);
    EXPECT_EQ(fs::file_size(big), static_cast<std::uintmax_t>(kLarge));
    server.Stop();
}

// What lanes of a killed run left (their engines' temporary files, the files fetched
// ahead, and the folders earlier versions fetched into) is gone once the next
// procedure starts, when older than an hour; what is younger (another copy of the
// launcher may be running), the main engine's resumable files, other names and
// anything behind a link stay.
TEST_F(RepairEndToEnd, LeftoversOfTheLanesAreSweptWhenAProcedureStarts) {
    VQ_SKIP_ON_WINDOWS("a player's account cannot make symbolic links");
    const std::string l = m_launcher + "/";
    const std::string outside = m_root + "/outside";
    ASSERT_TRUE(WriteTestFile(outside + "/3.x.dat", "not ours"));
    ASSERT_TRUE(WriteTestFile(outside + "/file", "not ours"));
    const std::vector<std::string> swept = {
        "temp_d/~Vq.ahead0.x",
        "temp_d/~Vq.ahead12.f3.resume",
        "temp_d/~Vq.fetched/7.x.dat",
        "temp_d/~Vq.fetched/8",
        "temp_game/game/~ahead/3.y.dat",
        "temp_launcher/launcher/~ahead/4.Launcher.exe",
        "temp_game_install/InstallPage_1.0/~ahead/2",
        "temp_patch/AutoPatch_1.0_1.1/~ahead/5",
    };
    const std::vector<std::string> keptOld = {
        "temp_d/~Vq.temp.x",        "temp_d/~Vq.aheadX.x",        "temp_d/~Vq.ahead1",
        "temp_d/~Vq.fetched/x.dat", "temp_game/game/~ahead/note", "temp_game/game/3.y.dat",
    };
    const std::vector<std::string> keptYoung = {"temp_d/~Vq.ahead2.y", "temp_d/~Vq.fetched/9.y.dat",
                                                "temp_patch/AutoPatch_1.1_1.2/~ahead/6"};
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& p : swept) ASSERT_TRUE(WriteTestFile(l + p, "left"));
    for (const auto& p : keptOld) ASSERT_TRUE(WriteTestFile(l + p, "left"));
    for (const auto& p : keptYoung) ASSERT_TRUE(WriteTestFile(l + p, "left"));
    // Links named like leftovers: to a file, and a folder of a procedure to a folder outside.
    fs::create_symlink(outside + "/file", l + "temp_d/~Vq.ahead3.link");
    fs::create_directories(l + "temp_game_install/linked");
    fs::create_directory_symlink(outside, l + "temp_game_install/linked/~ahead");
    fs::create_directory_symlink(outside, l + "temp_patch/AutoPatch_link");
    for (const auto& p : swept) fs::last_write_time(l + p, old);
    for (const auto& p : keptOld) fs::last_write_time(l + p, old);
    for (const char* folder : {"temp_d/~Vq.fetched", "temp_game/game/~ahead", "temp_launcher/launcher/~ahead",
                               "temp_game_install/InstallPage_1.0/~ahead", "temp_patch/AutoPatch_1.0_1.1/~ahead"})
        fs::last_write_time(l + folder, old);
    fs::last_write_time(outside + "/3.x.dat", old);

    // Any procedure: a repair that finds no version file.
    RecorderWindow window;
    RunRepair(window);
    EXPECT_EQ(RepairOutcome(window), PRO_REPAIR_DOWN_VERSION_ERROR);

    for (const auto& p : swept) EXPECT_FALSE(Exists(l + p)) << p;
    for (const auto& p : keptOld) EXPECT_TRUE(Exists(l + p)) << p;
    for (const auto& p : keptYoung) EXPECT_TRUE(Exists(l + p)) << p;
    // Emptied old folders go; one with another file in it stays.
    EXPECT_FALSE(Exists(l + "temp_launcher/launcher/~ahead"));
    EXPECT_FALSE(Exists(l + "temp_game_install/InstallPage_1.0/~ahead"));
    EXPECT_TRUE(Exists(l + "temp_game/game/~ahead"));
    EXPECT_TRUE(fs::is_symlink(l + "temp_d/~Vq.ahead3.link"));
    EXPECT_EQ(ReadTestFile(outside + "/3.x.dat"), "not ours");
    EXPECT_EQ(ReadTestFile(outside + "/file"), "not ours");
}
