// The download step (DownloadService::DownloadFile) and the command window,
// against nginx and the scripted server.
#include <cstdlib>
#include <regex>

#include "ProcedureTestSupport.h"
#include "checksum/VqChecksum.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "procedure/PackageList.h"
#include "procedure/ProcedureCodes.h"
#include "util/FileUtil.h"

namespace {

int ClosedPort() {
    NginxServer probe;
    std::string root = MakeTempDir();
    int port = probe.Start(root) ? probe.Port() : 9;
    probe.Stop();
    RemoveTree(root);
    return port;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(what) != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace

TEST_F(ProcedureTest, DownloadFilePreparesTheUrlAndPutsTheFileInPlace) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"*": {"body": "[PatchHistory]\nPatchNum=0\n"}})"));
    CreateManager();
    // The procedures build URLs with backslashes.
    std::string url = server.BaseUrl() + "\\REZUZI\\AutoPatch\\AutoPatch_1.0_1.1\\patchinfo.ini";
    ASSERT_TRUE(m_downloads->DownloadFile(url, "temp_patch\\patchinfo.ini", 3) == false); // no folder yet
    ASSERT_TRUE(WriteTestFile("temp_patch/keep", ""));
    server.ClearRequests();
    EXPECT_TRUE(m_downloads->DownloadFile(url, "temp_patch\\patchinfo.ini", 3));
    EXPECT_EQ(ReadTestFile("temp_patch/patchinfo.ini"), "[PatchHistory]\nPatchNum=0\n");

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(std::regex_match(requests[0].path,
                                 std::regex(R"(/REZUZI/AutoPatch/AutoPatch%5F1\.0%5F1\.1/patchinfo\.ini\?rand%3D\d+)")))
        << requests[0].path;

    std::string log = Log();
    // The start lines show the plain URL: slashes, no encoding.
    auto starts = LinesWith(log, "start file download: ");
    EXPECT_EQ(starts.size(), 7u); // six for the missing folder, one now
    for (const std::string& line : starts)
        EXPECT_NE(line.find(" temp_patch\\patchinfo.ini <-- " + server.BaseUrl() +
                            "/REZUZI/AutoPatch/AutoPatch_1.0_1.1/patchinfo.ini?rand="),
                  std::string::npos)
            << line;
    EXPECT_EQ(Count(log, "start file download success : 3 temp_patch\\patchinfo.ini <-- "), 1);
    EXPECT_TRUE(ReadTestFile("temp_d/~Vq.temp.patchinfo").empty()); // moved, not copied
    EXPECT_FALSE(FileExistsForTest("temp_d/~Vq.temp.patchinfo"));
}

// A name may hold what a URL treats as syntax ("#", "?", "%", a blank) and any UTF-8:
// each file the server holds under such a name is the one fetched.
TEST_F(ProcedureTest, DownloadFileFetchesNamesThatHoldUrlSyntax) {
    const std::string root = MakeTempDir("vqroot-");
    const char* const names[] = {"a b.txt", "%41.txt", "x#y.txt", "q?.txt", "\xe4\xb8\xad\xe6\x96\x87.txt", "A.txt"};
    // The server's files are made on the host: no Windows file name holds a "?".
    std::vector<std::string> make = {kHostPython, "-c",
                                     "import os,sys\n"
                                     "d=os.path.join(sys.argv[1],'dir #?')\n"
                                     "os.makedirs(d)\n"
                                     "for n in sys.argv[2:]: open(os.path.join(d,n),'w').write('file '+n)",
                                     HostPath(root)};
    make.insert(make.end(), std::begin(names), std::end(names));
    ASSERT_EQ(RunHostProgram(make), 0);
    NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root));
    CreateManager();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(m_downloads->DownloadFile(nginx.BaseUrl() + "\\dir #?\\" + name, "got.txt", 3));
        EXPECT_EQ(ReadTestFile("got.txt"), std::string("file ") + name);
    }
    nginx.Stop();
    EXPECT_EQ(RunHostProgram({kHostPython, "-c", "import shutil,sys; shutil.rmtree(sys.argv[1])", HostPath(root)}), 0);
}

TEST_F(ProcedureTest, DownloadFileMakesSixAttemptsThenLogsOneFailLine) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/gone.ini": {"status": 404, "body": "not here"}})"));
    CreateManager();
    EXPECT_FALSE(m_downloads->DownloadFile(server.Url("/gone.ini"), "gone.ini", 2));
    EXPECT_EQ(server.Requests().size(), 6u);
    EXPECT_FALSE(FileExistsForTest("gone.ini"));
    EXPECT_EQ(m_downloads->GetDownloadEngine()->GetResponseCode(), 404);

    std::string log = Log();
    auto starts = LinesWith(log, "start file download: ");
    ASSERT_EQ(starts.size(), 6u);
    // The engine word turns after the third failed attempt (and again after the sixth).
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(starts[i].find(i < 3 ? "download: Curl gone.ini" : "download: Ferret gone.ini"), std::string::npos)
            << starts[i];
    auto fails = LinesWith(log, "start file download fail: 2 gone.ini <-- ");
    ASSERT_EQ(fails.size(), 1u);
    EXPECT_NE(fails[0].find("/gone.ini?rand%3D"), std::string::npos) << fails[0];
    EXPECT_NE(fails[0].find("ResponseCode =404, State = 0"), std::string::npos) << fails[0];

    // An unreachable mirror: six attempts, one fail line, false.
    std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x.ini";
    EXPECT_FALSE(m_downloads->DownloadFile(url, "x.ini", 1));
    log = Log();
    EXPECT_EQ(LinesWith(log, "start file download: ").size(), 12u);
    EXPECT_EQ(LinesWith(log, "start file download: Curl x.ini").size(), 3u);
    EXPECT_EQ(LinesWith(log, "start file download fail: 1 x.ini <-- ").size(), 1u);
}

// The fourth to sixth attempts of a download go through the worker-pool engine, the
// main download's and a lane's alike, each start line naming the engine that carries
// it; the size bound holds there too.
TEST_F(ProcedureTest, TheFourthToSixthAttemptsGoThroughTheWorkerPoolEngine) {
    // Each route refuses its first three requests (with a 503).
    const char* const routes = R"({"/busy.ini": {"fail_first": 3, "body_size": 20000},
                                   "/endless.ini": {"fail_first": 3, "mode": "endless"}})";
    ScriptedServer server;
    CreateManager();
    const std::atomic<bool> stop{false};
    struct Case {
        const char* name;
        bool lane;
        std::int64_t bound;
        bool placed;
    };
    const Case cases[] = {
        {"busy.ini", false, kNoSizeBound, true}, {"busy.ini", true, 20000, true},
        {"busy.ini", false, 19999, false},       {"busy.ini", true, 19999, false},
        {"endless.ini", false, 65536, false},
    };
    for (const Case& c : cases) {
        const std::string path = std::string("/") + c.name;
        SCOPED_TRACE(path + (c.lane ? " ahead" : " main"));
        server.Stop(); // a fresh count of refusals
        ASSERT_TRUE(server.Start(routes));
        RemoveFileForTest(c.name);
        const std::size_t logBefore = LinesWith(Log(), "start file download: ").size();
        FolderPeak peak("temp_d");
        const bool placed =
            c.lane ? m_downloads->DownloadAhead(0, server.Url(path), c.name, 3, c.bound, CacheUse::Fresh, stop)
                   : m_downloads->DownloadFile(server.Url(path), c.name, 3, c.bound);
        EXPECT_EQ(placed, c.placed);
        EXPECT_LE(peak.Stop(), c.bound == kNoSizeBound ? 20000 : c.bound);
        EXPECT_EQ(FileExistsForTest(c.name), c.placed);
        if (c.placed) {
            EXPECT_EQ(ReadTestFile(c.name), ScriptedServer::RangesBody(20000, false));
        }
        EXPECT_TRUE(FilesBelow("temp_d").empty());

        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), c.placed ? 4u : 6u);
        for (std::size_t k = 0; k < requests.size(); ++k)
            EXPECT_EQ(requests[k].Header("User-Agent") == "DOWN_FERRET_BY_TOVEK", k >= 3) << k;
        const auto starts = LinesWith(Log(), "start file download: ");
        ASSERT_EQ(starts.size(), logBefore + requests.size());
        for (std::size_t k = 0; k < requests.size(); ++k)
            EXPECT_NE(starts[logBefore + k].find(std::string(k < 3 ? "Curl " : "Ferret ") + c.name), std::string::npos)
                << starts[logBefore + k];
    }
}

// A file that a cache may serve: only its first attempt goes without the random
// suffix; the start lines show each attempt's own URL.
TEST_F(ProcedureTest, DownloadFileLetsACacheAnswerOnlyItsFirstAttempt) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/V/F_1.0/a b.ini": {"fail_first": 2, "body": "whole"}})"));
    CreateManager();
    EXPECT_TRUE(m_downloads->DownloadFile(server.BaseUrl() + "\\V\\F_1.0\\a b.ini", "a.ini", 2, kNoSizeBound,
                                          CacheUse::FirstAttemptCached));
    EXPECT_EQ(ReadTestFile("a.ini"), "whole");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/V/F%5F1.0/a%20b.ini");
    for (std::size_t k = 1; k < 3; ++k)
        EXPECT_TRUE(std::regex_match(requests[k].path, std::regex(R"(/V/F%5F1\.0/a%20b\.ini\?rand%3D\d+)")))
            << requests[k].path;
    const auto starts = LinesWith(Log(), "start file download: ");
    ASSERT_EQ(starts.size(), 3u);
    const std::string plain = " a.ini <-- " + server.BaseUrl() + "/V/F_1.0/a b.ini";
    EXPECT_NE(starts[0].find(plain + " "), std::string::npos) << starts[0];
    for (std::size_t k = 1; k < 3; ++k) EXPECT_NE(starts[k].find(plain + "?rand="), std::string::npos) << starts[k];
}

TEST_F(ProcedureTest, DownloadFileBadInput) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({
        "/short.bin": {"mode": "lie-length", "body": "abc", "lie_extra": 50},
        "/ok.bin": {"body": "fine"}
    })"));
    // The disk check asks volume: the platform's answer until the test replaces it.
    std::function<std::int64_t(const std::string&)> volume = GetVolumeTotalBytes;
    m_downloadSettings.volumeSize = [&](const std::string& path) { return volume(path); };
    CreateManager();
    std::vector<std::pair<std::wstring, std::wstring>> boxes;
    std::vector<WindowHandle> parents;
    SetMessageBoxHandler([&](const std::wstring& text, const std::wstring& title, WindowHandle parent, int) {
        boxes.emplace_back(text, title);
        parents.push_back(parent);
        return 1;
    });

    // Empty URL: false, nothing logged, nothing asked.
    EXPECT_FALSE(m_downloads->DownloadFile("", "a.bin", 3));
    EXPECT_TRUE(Log().empty());

    // A short body: six failed attempts, nothing in place.
    EXPECT_FALSE(m_downloads->DownloadFile(server.Url("/short.bin"), "short.bin", 3));
    EXPECT_FALSE(FileExistsForTest("short.bin"));
    EXPECT_EQ(Count(Log(), "start file download fail: 3 "), 1);

    // A volume under 2 GiB: the box, false, no request, no line.
    server.ClearRequests();
    std::string logBefore = Log();
    std::vector<std::string> asked;
    volume = [&](const std::string& path) {
        asked.push_back(path);
        return std::int64_t(1536) << 20;
    };
    EXPECT_FALSE(m_downloads->DownloadFile(server.Url("/ok.bin"), "game\\ok.bin", 3));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, L"硬碟容量不足");
    EXPECT_EQ(boxes[0].second, L"提示");
    EXPECT_EQ(parents[0], m_window.Handle());
    EXPECT_EQ(asked, std::vector<std::string>{"game\\ok.bin"});
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(Log(), logBefore);

    // A large volume with little free space is fine: only the total counts.
    ASSERT_TRUE(WriteTestFile("game/.keep", ""));
    volume = [](const std::string&) { return std::int64_t(500) << 30; };
    EXPECT_TRUE(m_downloads->DownloadFile(server.Url("/ok.bin"), "game\\ok.bin", 3));
    EXPECT_EQ(ReadTestFile("game/ok.bin"), "fine");
    EXPECT_EQ(boxes.size(), 1u);
    SetMessageBoxHandler(nullptr);
}

TEST_F(ProcedureTest, ARedirectLoopFailsEveryAttemptAndPlacesNothing) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/loop": {"mode": "redirect", "location": "/loop"}})"));
    CreateManager();
    EXPECT_FALSE(m_downloads->DownloadFile(server.Url("/loop"), "loop.bin", 3));
    EXPECT_FALSE(FileExistsForTest("loop.bin"));
    EXPECT_TRUE(FilesBelow("temp_d").empty());
    EXPECT_EQ(LinesWith(Log(), "start file download: ").size(), 6u);
    EXPECT_EQ(Count(Log(), "start file download fail: 3 loop.bin"), 1);
}

TEST_F(ProcedureTest, HostileBodiesFailEachAttemptWithinTheirBoundsAndLeaveNoTemporaryFile) {
    ScriptedServer server;
    std::string error;
    // The lying body ends after 8 MiB: the system's HTTP client on Windows reads a
    // refused body to its end when the request is closed (under wine, 1 KiB a read).
    ASSERT_TRUE(server.Start(R"({
        "/endless": {"mode": "endless"},
        "/lying": {"mode": "endless", "announce_length": 1099511627776, "endless_limit": 8388608},
        "/drip": {"mode": "drip", "body_size": 1000, "drip_interval": 1},
        "/fine": {"body_size": 4096}
    })",
                             &error))
        << error;
    // A floor that a drip of one byte a second stays below for a second.
    m_downloadSettings.lowSpeedLimit = 1024;
    m_downloadSettings.lowSpeedTime = 1;
    CreateManager();
    struct Case {
        const char* path;
        std::int64_t bound;
        bool placed;
    };
    const Case cases[] = {
        {"/endless", 65536, false}, {"/lying", 65536, false}, {"/drip", 65536, false},
        {"/fine", 4096, true},      {"/fine", 4095, false},   {"/endless", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " bound " + std::to_string(c.bound));
        RemoveFileForTest("got.bin");
        server.ClearRequests();
        FolderPeak peak("temp_d");
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(m_downloads->DownloadFile(server.Url(c.path), "got.bin", 3, c.bound), c.placed);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(40));
        EXPECT_LE(peak.Stop(), c.bound);
        EXPECT_TRUE(FilesBelow("temp_d").empty());
        EXPECT_EQ(FileExistsForTest("got.bin"), c.placed);
        if (!c.placed) {
            EXPECT_EQ(server.Requests().size(), 6u); // the attempts stay as many
        }
    }
    EXPECT_EQ(Count(Log(), "download larger than 65536 bytes: got.bin"), 12); // endless and lying
    // Without a bound (the three-argument form) the file of any size is placed.
    EXPECT_TRUE(m_downloads->DownloadFile(server.Url("/fine"), "got.bin", 3));
    EXPECT_EQ(ReadTestFile("got.bin").size(), 4096u);
}

TEST_F(ProcedureTest, CommandWindowSendsProgressAndSpeedAtMostOncePerSecond) {
    ScriptedServer server;
    // 40 bytes over about 4 s.
    ASSERT_TRUE(server.Start(R"({"/slow.bin": {"mode": "drip", "body_size": 40, "drip_interval": 0.1}})"));
    std::string root = MakeTempDir("vqroot-");
    std::string big(3 << 20, 'q');
    ASSERT_TRUE(WriteTestFile(root + "/big.bin", big));
    NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root));
    CreateManager();

    // While the transfer runs, progress messages reach the command window ten
    // times a second (besides the engine's own).
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            SendWindowMessage(m_downloads->GetCommandWindow(), WM_DOWNLOAD_PROGRESS, 3,
                              reinterpret_cast<LPARAM>(m_downloads->GetDownloadEngine()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_TRUE(m_downloads->DownloadFile(server.Url("/slow.bin"), "slow.bin", 3));
    done = true;
    ticker.join();
    // Status messages are answered with 1 and change nothing.
    size_t before = m_window.Notices().size();
    EXPECT_EQ(SendWindowMessage(m_downloads->GetCommandWindow(), WM_DOWNLOAD_STATUS, 3, 0), 1);
    EXPECT_EQ(m_window.Notices().size(), before);

    std::vector<Notice> progress, speed;
    for (const Notice& n : m_window.Notices()) {
        if (n.msg == NM_DOWNLOAD_PROGRESS) progress.push_back(n);
        if (n.msg == NM_DOWNLOAD_SPEED) speed.push_back(n);
    }
    EXPECT_GE(progress.size(), 20u); // one for each message with progress
    for (const Notice& n : progress) {
        EXPECT_EQ(n.lParam, 40);
        EXPECT_GT(n.wParam, 0u);
        EXPECT_LE(n.wParam, 40u);
    }
    ASSERT_GE(speed.size(), 2u);
    EXPECT_LE(speed.size(), 5u);
    for (size_t i = 1; i < speed.size(); ++i)
        EXPECT_GT(speed[i].when - speed[i - 1].when, std::chrono::milliseconds(950));
    // The text is the number itself below 1 KiB.
    for (const Notice& n : speed) EXPECT_EQ(n.text, std::to_string(n.wParam));

    // A fast transfer of a bigger file, a second after the last progress message
    // (they go out at most once a second, across files): this file's total.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    m_window.Clear();
    EXPECT_TRUE(m_downloads->DownloadFile(nginx.Url("/big.bin"), "big.bin", 5));
    bool sawTotal = false;
    for (const Notice& n : m_window.Notices())
        if (n.msg == NM_DOWNLOAD_PROGRESS && n.lParam == static_cast<LPARAM>(big.size())) sawTotal = true;
    EXPECT_TRUE(sawTotal);
    EXPECT_EQ(ReadTestFile("big.bin").size(), big.size());
    RemoveTree(root);
}

TEST_F(ProcedureTest, MirrorsAreTriedInOrder) {
    ScriptedServer backup1, backup2;
    ASSERT_TRUE(backup1.Start(R"({"/B1/V/version": {"status": 404, "body": "missing"}})"));
    ASSERT_TRUE(backup2.Start(R"({"/B2/V/version": {"body": "1.0.3\r\n"},
                                  "/B2/V/F_1.0.3/sub/GameInfo.ini": {"body": "manifest"}})"));
    FakeProcedure* p = nullptr;
    CreateManager([&](ProcedureManager&) { p = Register(PROCEDURE_KEY_GAME_REPAIR, PROCEDURE_TYPE_GAME_REPAIR); });
    p->SetUrl("http://127.0.0.1:" + std::to_string(ClosedPort()) + "\\B0");
    p->SetBackupUrl1(backup1.BaseUrl() + "\\B1");
    p->SetBackupUrl2(backup2.BaseUrl() + "\\B2");
    EXPECT_EQ(p->GetVersionUrl(2), backup2.BaseUrl() + "\\B2\\V\\version");
    EXPECT_EQ(p->GetFolderUrl(0).substr(p->GetFolderUrl(0).size() - 8), "\\B0\\V\\F_");

    ASSERT_TRUE(CreateDirRecursiveForTest("temp_game"));
    EXPECT_TRUE(p->DownloadVersionFile("temp_game\\version"));
    EXPECT_EQ(backup1.Requests().size(), 6u);
    EXPECT_EQ(backup2.Requests().size(), 1u);
    std::string log = Log();
    EXPECT_EQ(Count(log, "start file download fail: 2 temp_game\\version"), 2);
    EXPECT_EQ(Count(log, "start file download success : 2 temp_game\\version"), 1);

    // A later file starts again with the main mirror.
    EXPECT_TRUE(p->DownloadFromFolders("1.0.3\\sub\\GameInfo.ini", "temp_game\\GameInfo.ini", kMaxServerFileBytes,
                                       FetchTry::First));
    EXPECT_EQ(ReadTestFile("temp_game/GameInfo.ini"), "manifest");
    EXPECT_EQ(Count(Log(), "start file download fail: 2 temp_game\\GameInfo.ini"), 2);

    // Every mirror failing: false after 18 attempts.
    backup2.Stop();
    EXPECT_FALSE(p->DownloadVersionFile("temp_game\\version"));
    EXPECT_EQ(Count(Log(), "start file download fail: 2 temp_game\\version"), 5);
}

// The player's bandwidth cap: launcher.ini [download] maxKBps=2048 holds a 16 MiB
// download on loopback to about 8 s (within -20 %/+25 %), logged once at Init.
TEST_F(ProcedureTest, TheBandwidthCapHoldsTheReceiveRate) {
    std::string root = MakeTempDir("vqroot-");
    ASSERT_TRUE(WriteTestFile(root + "/big.bin", std::string(16 << 20, 'b')));
    NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root));
    ASSERT_TRUE(WriteTestFile("launcher.ini", "[download]\nmaxKBps=2048\n"));
    CreateManager();
    EXPECT_EQ(LinesWith(Log(), "download speed limit: 2048 KiB/s").size(), 1u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_downloads->DownloadFile(nginx.Url("/big.bin"), "big.bin", 5));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(ReadTestFile("big.bin").size(), 16u << 20);
    EXPECT_GE(seconds, 6.4);
    // Well below what half the rate would take (16 s), with room for a loaded machine.
    EXPECT_LE(seconds, 13.0);
    RemoveTree(root);
}

// The cap is one budget for the whole launcher: the main download and the lanes
// ahead, fetching at once, receive 16 MiB at 2048 KiB/s together in about 8 s
// (a cap per connection would let them through in about 2 s).
TEST_F(ProcedureTest, TheBandwidthCapHoldsForAllTheLanesTogether) {
    std::string root = MakeTempDir("vqroot-");
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(WriteTestFile(root + "/f" + std::to_string(i), std::string(4 << 20, 'f')));
    NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root));
    ASSERT_TRUE(WriteTestFile("launcher.ini", "[download]\nmaxKBps=2048\nparallel=3\n"));
    CreateManager();
    ASSERT_EQ(m_downloads->GetAheadLanes(), 3);
    const std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < 3; ++lane)
        lanes.emplace_back([&, lane] {
            const std::string name = "f" + std::to_string(lane);
            if (m_downloads->DownloadAhead(lane, nginx.Url("/" + name), name, 5, kNoSizeBound, CacheUse::Fresh, stop))
                ++done;
        });
    if (m_downloads->DownloadFile(nginx.Url("/f3"), "f3", 5)) ++done;
    for (std::thread& t : lanes) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(done.load(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadTestFile("f" + std::to_string(i)).size(), 4u << 20) << i;
    EXPECT_GE(seconds, 6.4);
    RemoveTree(root);
}

namespace {
std::string Md5Of(const std::string& bytes) {
    std::string text;
    EXPECT_TRUE(WriteTestFile("md5.input", bytes));
    EXPECT_TRUE(SharedMd5().HexDigestFile("md5.input", text));
    RemoveFileForTest("md5.input");
    return text;
}

// The launcher that is killed halfway through a package: this program again, running
// only the case below, which downloads the package named by these variables into the
// current folder.
const char* const kKilledUrlVariable = "VQ_KILLED_LAUNCHER_URL";
const char* const kKilledPathVariable = "VQ_KILLED_LAUNCHER_PATH";
const char* const kKilledLauncherCase = "KilledLauncher.DISABLED_DownloadsOnePackage";
} // namespace

TEST(KilledLauncher, DISABLED_DownloadsOnePackage) {
    const char* url = std::getenv(kKilledUrlVariable);
    const char* path = std::getenv(kKilledPathVariable);
    if (!url || !path) GTEST_SKIP() << "run by APackageCutOrKilledMidwayIsServedAboutOnce";
    DownloadService launcher;
    EXPECT_TRUE(launcher.DownloadFile(url, path, 5, 64 << 20));
}

TEST_F(ProcedureTest, APackageCutOrKilledMidwayIsServedAboutOnce) {
    constexpr std::int64_t n = 64 << 20;
    ScriptedServer server;
    std::string error;
    ASSERT_TRUE(server.Start(R"({
        "/cut.zip": {"mode": "ranges", "body_size": 67108864, "etag": "\"p1\"", "cuts": [0.3, 0.6, 0.9]},
        "/killed.zip": {"mode": "ranges", "body_size": 67108864, "etag": "\"k1\"", "cuts": [0.5],
                        "cut_action": "hang"},
        "/changed.zip": {"mode": "ranges", "body_size": 67108864, "etag": "\"c1\"", "cuts": [0.5],
                         "change_after": 1}
    })",
                             &error))
        << error;
    ASSERT_TRUE(CreateDirRecursiveForTest("pkg"));
    const std::string body = ScriptedServer::RangesBody(static_cast<std::size_t>(n), false);
    const std::string md5 = Md5Of(body);

    // The launcher killed halfway through a package (a process of its own, ended as
    // the system ends a process once the server sent half), then started again.
    SetTestEnv(kKilledUrlVariable, server.Url("/killed.zip"));
    SetTestEnv(kKilledPathVariable, "pkg/killed.zip");
    std::unique_ptr<ProcessHandle> child =
        StartProcess(GetOwnExecutablePath(),
                     {"--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + kKilledLauncherCase}, m_dir);
    UnsetTestEnv(kKilledUrlVariable);
    UnsetTestEnv(kKilledPathVariable);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return server.ServedBytes("/killed.zip") >= n / 2; }, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // what arrived reaches the file
    ASSERT_FALSE(child->Wait(0)) << "the launcher ended before it was killed";
    ASSERT_TRUE(child->Terminate());
    ASSERT_TRUE(child->Wait(10000));
    EXPECT_EQ(child->ExitCode(), 128 + 9);
    const std::int64_t kept = GetFileLength64("temp_d/~Vq.temp.killed");
    EXPECT_GT(kept, n / 4);
    EXPECT_LE(kept, n / 2);
    EXPECT_TRUE(FileExistsForTest("temp_d/~Vq.resume.~Vq.temp.killed"));

    CreateManager();
    struct Case {
        const char* path;
        std::int64_t servedAtMost;
        bool changed;
    };
    const Case cases[] = {
        {"/killed.zip", n + n / 10, false}, // the rest only
        // Cut at 30, 60 and 90 %: the libcurl engine's three attempts get 90 %, and
        // the worker-pool engine's fourth, which does not resume, fetches it whole.
        {"/cut.zip", n + n - n / 10 + n / 10, false},
        {"/changed.zip", n / 2 + n, true}, // changed after the cut: fetched whole again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string local = std::string("pkg") + c.path;
        const std::string wanted =
            c.changed ? Md5Of(ScriptedServer::RangesBody(static_cast<std::size_t>(n), true)) : md5;
        EXPECT_TRUE(FetchPackageWithMd5(
            [&](FetchTry) { return m_downloads->DownloadFile(server.Url(c.path), local, 5, n); }, local, wanted));
        const std::int64_t served = server.ServedBytes(c.path);
        EXPECT_LE(served, c.servedAtMost);
        EXPECT_GE(served, n);
        std::printf("%s: bytes served / package size %.3f\n", c.path, static_cast<double>(served) / n);
        EXPECT_TRUE(FilesBelow("temp_d").empty());
    }
    // The changed file came whole, from byte 0, with a 200.
    const auto served = server.Served();
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(served.back().path, "/changed.zip");
    EXPECT_EQ(served.back().status, 200);
    EXPECT_EQ(served.back().start, 0);
    EXPECT_EQ(served.back().bytes, n);
    EXPECT_EQ(Count(Log(), "resuming download at "), 4); // killed once, cut twice, changed once
}
