// Servers that never stop sending, lie about lengths, drip or claim absurd counts:
// the install, the repair and the patch run by the procedure manager's workers
// against the scripted server on loopback, each ending in its step's failure code
// within a bounded time, with the download folder bounded and left empty.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RepairTestSupport.h"
#include "platform/MessageBox.h"
#include "procedure/ProcedureBase.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureManager.h"
#include "signature/UpdateSignature.h"
#include "support/TestDownloads.h"
#include "support/TestServers.h"
#include "util/ServerLimits.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkerTimeoutMs = 120000;
// A package or game file as its description or manifest declares it.
constexpr std::int64_t kDeclaredSize = 1000;
const char* const kEndless = R"({"mode": "endless"})";
// An endless body announced as 1 TiB. It ends after 8 MiB: the system's HTTP client
// on Windows reads a refused body to its end when the request is closed (under wine,
// 1 KiB a read).
const char* const kLyingLength = R"({"mode": "endless", "announce_length": 1099511627776, "endless_limit": 8388608})";
// One byte a second (1000 s in all).
const char* const kDrip = R"({"mode": "drip", "body_size": 1000, "drip_interval": 1})";
// One byte more than declared, with a matching MD5 (see OneByteMoreMd5).
const char* const kOneByteMore = R"({"body_size": 1001})";

// The MD5 text of the scripted server's body of 1001 bytes, computed by Python.
std::string OneByteMoreMd5() {
    std::string md5 =
        RunPython("import hashlib; print(hashlib.md5((bytes(range(256)) * 4)[:1001]).hexdigest().upper())");
    while (!md5.empty() && (md5.back() == '\n' || md5.back() == '\r')) md5.pop_back();
    return md5;
}

std::string Route(const std::string& path, const std::string& route) {
    return JsonQuote(path) + ": " + route;
}
std::string Body(const std::string& text) {
    return "{\"body\": " + JsonQuote(text) + "}";
}

class HostileServer : public ::testing::Test {
protected:
    // What every manager of these tests builds its download service with.
    DownloadSettings m_downloadSettings = LargeVolumeDownloads();

    void SetUp() override {
        SetUpdatePublicKeyForTesting("");
        m_root = MakeTempDir("vqhostile-");
        ASSERT_FALSE(m_root.empty());
        m_game = m_root + "/install";
        m_launcher = m_game + "/launcher";
        fs::create_directories(m_launcher);
        m_cwd = std::make_unique<ScopedCurrentDir>(m_launcher);
        SetMessageBoxHandler([](const std::wstring&, const std::wstring&, WindowHandle, int) { return 1; });
        // A second below 1 KiB/s fails an attempt: drips end in seconds, not minutes.
        m_downloadSettings.lowSpeedLimit = 1024;
        m_downloadSettings.lowSpeedTime = 1;
    }

    void TearDown() override {
        m_cwd.reset();
        SetMessageBoxHandler({});
        RemoveTree(m_root);
    }

    // Runs the procedure of key through a manager against the server, with the
    // backups on paths the server does not have.
    void Run(int key, ScriptedServer& server, RecorderWindow& window) {
        ProcedureManager manager(m_downloadSettings);
        manager.Init(window.Handle());
        ProcedureBase* procedure = manager.GetProcedure(key);
        ASSERT_NE(procedure, nullptr);
        procedure->SetBackupUrl1(server.Url("/b1"));
        procedure->SetBackupUrl2(server.Url("/b2"));
        bool launched = false;
        if (key == PROCEDURE_KEY_GAME_INSTALL) launched = manager.LaunchGameInstall(server.BaseUrl());
        if (key == PROCEDURE_KEY_GAME_PATCH) launched = manager.LaunchGamePatch(server.BaseUrl());
        if (key == PROCEDURE_KEY_GAME_REPAIR) launched = manager.LaunchGameRepair(server.BaseUrl());
        ASSERT_TRUE(launched);
        ASSERT_TRUE(manager.WaitForWorker(kWorkerTimeoutMs));
    }

    // Empties the launcher's folder (the current one) and the game folder around it.
    void ClearFolders() {
        for (const auto& entry : fs::directory_iterator(m_launcher)) fs::remove_all(entry.path());
        for (const auto& entry : fs::directory_iterator(m_game))
            if (entry.path().filename() != "launcher") fs::remove_all(entry.path());
    }

    std::string Log() const { return ReadTestFile(m_launcher + "/Launch.log"); }

    std::string m_root, m_game, m_launcher;
    std::unique_ptr<ScopedCurrentDir> m_cwd;
};

TEST_F(HostileServer, EveryStepEndsInItsFailureWithItsDownloadsBounded) {
    const std::string md5 = OneByteMoreMd5();
    ASSERT_EQ(md5.size(), 32u);
    const std::string installVersion = "/InstallVersion/version";
    const std::string installDescription = "/InstallVersion/InstallPage_1.0/intallinfo_1.0.ini";
    const std::string package = "/InstallVersion/InstallPage_1.0/p.zip";
    const std::string descriptionText =
        "[Packages]\nPackageNum=1\nPackage0=p.zip,1," + std::to_string(kDeclaredSize) + "," + md5 + "\n";
    // Install routes: version 1.0, its description of one package, and the package.
    auto install = [&](const std::string& version, const std::string& description, const std::string& pkg) {
        return "{" + Route(installVersion, version) + ", " + Route(installDescription, description) + ", " +
               Route(package, pkg) + "}";
    };
    const std::string manifestText = "[Version]\nVersion=1.0\n[FileList]\nFileCount=1\nFile0=a.bin," + md5 +
                                     ",00000000," + std::to_string(kDeclaredSize) + ",1\n";
    auto repair = [&](const std::string& manifest, const std::string& file) {
        return "{" + Route("/GameVersion/version", Body("1.0\r\n")) + ", " +
               Route("/GameVersion/Game_1.0/GameInfo.ini", manifest) + ", " +
               Route("/GameVersion/Game_1.0/a.bin", file) + "}";
    };
    auto patch = [&](const std::string& history, const std::string& description) {
        return "{" + Route("/AutoPatch/AutoPatch.ini", history) + ", " +
               Route("/AutoPatch/AutoPatch_1.0_1.1/patchinfo_1.0_1.1.ini", description) + "}";
    };
    const std::string hugeCount = "[PatchHistory]\nPatchNum=2147483647\nVersionNow=2.0\n";
    const std::string hugeCountWithStep = hugeCount + "[Patch_0]\nVersionFrom=1.0\nVersionTo=1.1\n";

    struct Case {
        const char* name;
        int key;
        std::string routes;
        int outcome;
        std::int64_t bound;  // of the download folder's size while it runs
        const char* logText; // the reason, when it is a bound
    };
    const std::string versionBound = "download larger than " + std::to_string(kMaxVersionFileBytes) + " bytes";
    const std::string fileBound = "download larger than " + std::to_string(kMaxServerFileBytes) + " bytes";
    const std::string declaredBound = "download larger than " + std::to_string(kDeclaredSize) + " bytes";
    const Case cases[] = {
        {"install: an endless version file", PROCEDURE_KEY_GAME_INSTALL,
         install(kEndless, Body(descriptionText), kOneByteMore), PRO_INSTALL_DOWN_VERSION_ERROR, kMaxVersionFileBytes,
         versionBound.c_str()},
        {"install: a version file with a lying length", PROCEDURE_KEY_GAME_INSTALL,
         install(kLyingLength, Body(descriptionText), kOneByteMore), PRO_INSTALL_DOWN_VERSION_ERROR,
         kMaxVersionFileBytes, versionBound.c_str()},
        {"install: a version file dripping a byte a second", PROCEDURE_KEY_GAME_INSTALL,
         install(kDrip, Body(descriptionText), kOneByteMore), PRO_INSTALL_DOWN_VERSION_ERROR, kMaxVersionFileBytes,
         nullptr},
        {"install: an endless description", PROCEDURE_KEY_GAME_INSTALL, install(Body("1.0"), kEndless, kOneByteMore),
         PRO_INSTALL_DOWN_INFO_ERROR, kMaxServerFileBytes, fileBound.c_str()},
        {"install: an endless package", PROCEDURE_KEY_GAME_INSTALL,
         install(Body("1.0"), Body(descriptionText), kEndless), PRO_INSTALL_DOWNLOAD_ERROR, kDeclaredSize,
         declaredBound.c_str()},
        {"install: a package with a lying length", PROCEDURE_KEY_GAME_INSTALL,
         install(Body("1.0"), Body(descriptionText), kLyingLength), PRO_INSTALL_DOWNLOAD_ERROR, kDeclaredSize,
         declaredBound.c_str()},
        // Its MD5 matches: only the declared size refuses it (else the unpacking fails).
        {"install: a package one byte larger than declared", PROCEDURE_KEY_GAME_INSTALL,
         install(Body("1.0"), Body(descriptionText), kOneByteMore), PRO_INSTALL_DOWNLOAD_ERROR, kDeclaredSize,
         declaredBound.c_str()},
        {"install: PackageNum 2147483647 with one package line", PROCEDURE_KEY_GAME_INSTALL,
         install(Body("1.0"), Body("[Packages]\nPackageNum=2147483647\nPackage0=p.zip,1,1000," + md5 + "\n"),
                 kOneByteMore),
         PRO_INSTALL_SIZE_ERROR, kMaxServerFileBytes, "PackageNum=2147483647 too large"},
        {"repair: an endless manifest", PROCEDURE_KEY_GAME_REPAIR, repair(kEndless, kOneByteMore),
         PRO_REPAIR_DOWN_GAMEINFO_ERROR, kMaxServerFileBytes, fileBound.c_str()},
        {"repair: an endless game file", PROCEDURE_KEY_GAME_REPAIR, repair(Body(manifestText), kEndless),
         PRO_REPAIR_DOWN_FILE_ERROR, kDeclaredSize, declaredBound.c_str()},
        // Its MD5 matches too: without the bound the repair would succeed.
        {"repair: a game file one byte larger than its manifest says", PROCEDURE_KEY_GAME_REPAIR,
         repair(Body(manifestText), kOneByteMore), PRO_REPAIR_DOWN_FILE_ERROR, kDeclaredSize, declaredBound.c_str()},
        {"patch: an endless history", PROCEDURE_KEY_GAME_PATCH, patch(kEndless, kEndless),
         PRO_GAME_PATCH_DOWNLOAD_ERROR, kMaxServerFileBytes, fileBound.c_str()},
        {"patch: PatchNum 2147483647 and no step from the installed version", PROCEDURE_KEY_GAME_PATCH,
         patch(Body(hugeCount), kEndless), PRO_GAME_PATCH_VERSION_ERROR, kMaxServerFileBytes, nullptr},
        {"patch: PatchNum 2147483647 and a step whose description never ends", PROCEDURE_KEY_GAME_PATCH,
         patch(Body(hugeCountWithStep), kEndless), PRO_GAME_PATCH_PATCHINFO_ERROR, kMaxServerFileBytes,
         fileBound.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFolders();
        if (c.key == PROCEDURE_KEY_GAME_PATCH) {
            ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", "[Version]\nVersion=1.0\n"));
        }
        const auto gameBefore = Snapshot(m_game, {"launcher"});
        ScriptedServer server;
        std::string error;
        ASSERT_TRUE(server.Start(c.routes, &error)) << error;
        RecorderWindow window;
        FolderPeak peak(m_launcher + "/temp_d");
        const auto t0 = Clock::now();
        Run(c.key, server, window);
        const auto elapsed = Clock::now() - t0;
        EXPECT_LE(peak.Stop(), c.bound);

        const int outcome = c.key == PROCEDURE_KEY_GAME_INSTALL  ? InstallOutcome(window)
                            : c.key == PROCEDURE_KEY_GAME_REPAIR ? RepairOutcome(window)
                                                                 : PatchOutcome(window);
        EXPECT_EQ(outcome, c.outcome) << Log();
        EXPECT_LT(elapsed, std::chrono::seconds(60));
        // No attempt left a temporary file, and the game folder is as it was.
        EXPECT_TRUE(FilesBelow(m_launcher + "/temp_d").empty());
        EXPECT_EQ(Snapshot(m_game, {"launcher"}), gameBefore);
        if (c.logText) {
            EXPECT_NE(Log().find(c.logText), std::string::npos) << Log();
        }
    }
}

} // namespace
