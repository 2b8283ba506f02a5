// The repair procedure's downloads against a scripted downloader: which URLs it asks
// for, in which order, into which file and with which bound, and what it does with a
// copy whose MD5 does not match. The same paths through the procedure manager and
// nginx: RepairEndToEnd.FallsBackToBackupMirrorOne and
// RepairEndToEnd.FileWhoseMd5NeverMatchesFailsAfterThreePasses.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "RepairTestSupport.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "procedure/IDownloader.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureGameRepair.h"
#include "signature/UpdateSignature.h"
#include "support/TestServers.h"
#include "util/ServerLimits.h"

namespace fs = std::filesystem;

namespace {

struct DownloadCall {
    std::string url;
    std::string localPath;
    int type = 0;
    std::int64_t maxBytes = 0;
    bool operator==(const DownloadCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DownloadCall& call) {
    return out << "{" << call.url << " -> " << call.localPath << ", type " << call.type << ", max " << call.maxBytes
               << "}";
}

// Answers each URL with its scripted bodies in turn, repeating the last; a URL
// without a script fails. Like the real download step it writes into an existing
// folder only. Records every call.
class ScriptedDownloader : public IDownloader {
public:
    void Serve(const std::string& url, const std::vector<std::string>& bodies) {
        m_bodies[url].assign(bodies.begin(), bodies.end());
    }

    bool DownloadFile(const std::string& url, const std::string& localPath, int type, std::int64_t maxBytes,
                      CacheUse) override {
        m_calls.push_back({url, localPath, type, maxBytes});
        auto it = m_bodies.find(url);
        if (it == m_bodies.end() || it->second.empty()) return false;
        const std::string body = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        std::ofstream out(ToNativePath(localPath), std::ios::binary | std::ios::trunc);
        out << body;
        return static_cast<bool>(out);
    }

    // The calls that fetched into localPath, in order.
    std::vector<DownloadCall> CallsInto(const std::string& localPath) const {
        std::vector<DownloadCall> calls;
        for (const auto& call : m_calls)
            if (call.localPath == localPath) calls.push_back(call);
        return calls;
    }

    std::vector<DownloadCall> m_calls;

private:
    std::map<std::string, std::deque<std::string>> m_bodies;
};

constexpr const char* kVersion = "4.0";
const std::string kAlpha = "alpha";
const std::string kBeta = "beta bytes";
const std::string kBetaCorrupt = "beta BYTES"; // the same size, another MD5
const std::string kManifest = "[Version]\r\nVersion=4.0\r\n[FileList]\r\nFileCount=2\r\n"
                              "File0=a.txt,2C1743A391305FBF367DF8E4F069F9F9,00000000,5,1\r\n"
                              "File1=bin\\b.dll,DC225EE773A80ABC2DE061C10831A968,00000000,10,1\r\n";
const std::string kOldManifest = "[Version]\r\nVersion=3.0\r\n";

// The launcher's folder as the current folder and the game folder above it, and a
// game repair whose downloads go to the scripted downloader.
class RepairDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpdatePublicKeyForTesting("");
        m_root = MakeTempDir("vqrepairdl-");
        ASSERT_FALSE(m_root.empty());
        m_game = m_root + "/install";
        fs::create_directories(m_game + "/launcher");
        ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", kOldManifest));
        m_cwd = std::make_unique<ScopedCurrentDir>(m_game + "/launcher");
        m_repair.Init(nullptr, ".\\launcher.ini", &m_cancel);
        m_repair.SetUrl(Base("main"));
        m_repair.SetBackupUrl1(Base("b1"));
        m_repair.SetBackupUrl2(Base("b2"));
        m_repair.AttachDownloader(&m_downloader);
    }

    void TearDown() override {
        m_cwd.reset();
        RemoveTree(m_root);
    }

    static std::string Base(const std::string& mirror) { return "http://" + mirror + ".test"; }
    static std::string VersionUrl(const std::string& mirror) { return Base(mirror) + "\\GameVersion\\version"; }
    static std::string FileUrl(const std::string& mirror, const std::string& path) {
        return Base(mirror) + "\\GameVersion\\Game_" + kVersion + "\\" + path;
    }

    // The version file and the manifest from one mirror.
    void ServeIndex(const std::string& mirror) {
        m_downloader.Serve(VersionUrl(mirror), {std::string(kVersion) + "\r\n"});
        m_downloader.Serve(FileUrl(mirror, "GameInfo.ini"), {kManifest});
    }

    std::string Log() const { return ReadTestFile(m_game + "/launcher/Launch.log"); }

    std::string m_root, m_game;
    std::unique_ptr<ScopedCurrentDir> m_cwd;
    Event m_cancel{true, false};
    ScriptedDownloader m_downloader;
    ProcedureGameRepair m_repair{false};
};

} // namespace

// Each download starts again at the main mirror and goes on to the backups in order;
// the first that delivers wins, and later mirrors are not asked.
TEST_F(RepairDownloads, EveryFileFallsOverFromTheMainMirrorInOrder) {
    struct Case {
        std::vector<std::string> serving; // the mirrors that hold the tree; the main one is down
        std::vector<std::string> tried;   // the mirrors asked for each file, in order
    };
    const std::vector<Case> cases = {
        {{"b1", "b2"}, {"main", "b1"}},
        {{"b2"}, {"main", "b1", "b2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serving.front());
        m_downloader = ScriptedDownloader();
        for (const auto& mirror : c.serving) {
            ServeIndex(mirror);
            m_downloader.Serve(FileUrl(mirror, "a.txt"), {kAlpha});
            m_downloader.Serve(FileUrl(mirror, "bin\\b.dll"), {kBeta});
        }
        RemoveTree(m_game + "/bin");
        fs::remove(m_game + "/a.txt");
        ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", kOldManifest));

        ASSERT_EQ(m_repair.Execute(), PRO_REPAIR_SUCCESS) << Log();

        const int type = PROCEDURE_TYPE_GAME_REPAIR;
        std::vector<DownloadCall> expected;
        for (const auto& mirror : c.tried)
            expected.push_back({VersionUrl(mirror), "temp_game\\version", type, kMaxVersionFileBytes});
        for (const auto& mirror : c.tried)
            expected.push_back({FileUrl(mirror, "GameInfo.ini"), "temp_game\\GameInfo.ini", type, kMaxServerFileBytes});
        // The manifest's size of each file is its bound.
        for (const auto& mirror : c.tried)
            expected.push_back({FileUrl(mirror, "a.txt"), "temp_game\\game\\a.txt", type, 5});
        for (const auto& mirror : c.tried)
            expected.push_back({FileUrl(mirror, "bin\\b.dll"), "temp_game\\game\\b.dll", type, 10});
        EXPECT_EQ(m_downloader.m_calls, expected);

        EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), kAlpha);
        EXPECT_EQ(ReadTestFile(m_game + "/bin/b.dll"), kBeta);
        EXPECT_EQ(ReadTestFile(m_game + "/GameInfo.ini"), kManifest);
        EXPECT_EQ(m_repair.GetReplacedCount(), 2);
    }
}

// A copy whose MD5 differs from the manifest's is fetched again, from the main
// mirror first, up to three passes; a transfer that fails goes on to the backups.
// The file stays unreplaced and the old manifest in place when no pass succeeds.
TEST_F(RepairDownloads, AFileIsFetchedAgainUntilItsMd5MatchesForThreePasses) {
    struct Case {
        std::string name;
        std::vector<std::string> mainBodies; // empty: the main mirror fails the file
        bool backupsServe;
        std::vector<std::string> tried; // the mirrors asked for bin\b.dll, in order
        int code;
        int md5Warnings;
    };
    const std::vector<Case> cases = {
        {"the main mirror's copy never matches, the backups' would",
         {kBetaCorrupt},
         true,
         {"main", "main", "main"},
         PRO_REPAIR_DOWN_FILE_ERROR,
         3},
        {"the second copy matches", {kBetaCorrupt, kBeta}, false, {"main", "main"}, PRO_REPAIR_SUCCESS, 1},
        {"the third copy matches",
         {kBetaCorrupt, kBetaCorrupt, kBeta},
         false,
         {"main", "main", "main"},
         PRO_REPAIR_SUCCESS,
         2},
        {"no mirror delivers",
         {},
         false,
         {"main", "b1", "b2", "main", "b1", "b2", "main", "b1", "b2"},
         PRO_REPAIR_DOWN_FILE_ERROR,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_downloader = ScriptedDownloader();
        ServeIndex("main");
        m_downloader.Serve(FileUrl("main", "a.txt"), {kAlpha});
        if (!c.mainBodies.empty()) m_downloader.Serve(FileUrl("main", "bin\\b.dll"), c.mainBodies);
        if (c.backupsServe) {
            m_downloader.Serve(FileUrl("b1", "bin\\b.dll"), {kBeta});
            m_downloader.Serve(FileUrl("b2", "bin\\b.dll"), {kBeta});
        }
        RemoveTree(m_game + "/bin");
        fs::remove(m_game + "/a.txt");
        ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", kOldManifest));
        fs::remove(m_game + "/launcher/Launch.log");

        EXPECT_EQ(m_repair.Execute(), c.code);

        std::vector<std::string> tried;
        for (const auto& call : m_downloader.CallsInto("temp_game\\game\\b.dll")) {
            tried.push_back(call.url == FileUrl("main", "bin\\b.dll") ? "main"
                            : call.url == FileUrl("b1", "bin\\b.dll") ? "b1"
                            : call.url == FileUrl("b2", "bin\\b.dll") ? "b2"
                                                                      : call.url);
        }
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(CountOf(Log(), "DownFile Md5 Warning"), c.md5Warnings) << Log();
        // a.txt comes first in the manifest and is in place either way.
        EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), kAlpha);
        if (c.code == PRO_REPAIR_SUCCESS) {
            EXPECT_EQ(ReadTestFile(m_game + "/bin/b.dll"), kBeta);
            EXPECT_EQ(ReadTestFile(m_game + "/GameInfo.ini"), kManifest);
        } else {
            EXPECT_FALSE(Exists(m_game + "/bin/b.dll"));
            EXPECT_EQ(ReadTestFile(m_game + "/GameInfo.ini"), kOldManifest);
        }
    }
}
