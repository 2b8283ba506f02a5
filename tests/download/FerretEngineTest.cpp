// The worker-pool engine, its pool and its trace channel against real servers on
// loopback, and what both engines promise alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "download/CAutoDownload_Curl.h"
#include "download/CAutoDownload_Ferret.h"
#include "download/EngineTestSupport.h"
#include "download/Ferret.h"
#include "platform/FileSystem.h"

using FERRET::CDownManager;
using FERRET::CFerret;

namespace {

class FerretEngineTest : public EngineTest {};

struct ServedFiles {
    std::string root = MakeTempDir("vqroot-");
    NginxServer nginx;
    ~ServedFiles() { RemoveTree(root); }
};

// A manager driven directly, with every callback recorded.
struct RecordedManager {
    struct Call {
        int kind;
        std::int64_t a;
        std::string text;
    };
    std::mutex lock;
    std::vector<Call> calls;
    std::shared_ptr<CFerret> request; // kept to read its last event
    // Last, so that it goes first: its destructor waits for a callback in progress.
    CDownManager manager;

    bool Init(const std::string& url, const std::string& local) {
        return manager.Init(url, local, this, [](void* owner, int kind, std::int64_t a, std::intptr_t b) {
            auto* self = static_cast<RecordedManager*>(owner);
            std::lock_guard<std::mutex> guard(self->lock);
            self->calls.push_back({kind, a, kind == 2 ? reinterpret_cast<const char*>(b) : ""});
            if (kind == 1) self->request = reinterpret_cast<CFerret*>(b)->shared_from_this();
        });
    }
    // Runs the download to its end; the request's last event.
    int Run(const std::string& url, const std::string& local) {
        if (!Init(url, local)) return -1;
        manager.Begin();
        manager.WaitDone(true);
        // The final step's text follows the done signal: wait (bounded) for it too.
        for (int i = 0; i < 200 && !Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return request ? request->GetEvent() : -1;
    }
    bool Ended() {
        const std::vector<std::string> steps = Steps();
        return !steps.empty() && (steps.back() == "下载失败" || steps.back() == "下载结束");
    }
    std::vector<std::string> Steps() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> steps;
        for (const Call& c : calls)
            if (c.kind == 2) steps.push_back(c.text);
        return steps;
    }
};

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

// What the interface promises of every engine, through the download step's calling
// order, the same table for both.
TEST_F(FerretEngineTest, BothEnginesKeepTheInterfacesPromises) {
    ServedFiles files;
    const std::string body = Pattern(70000, 5);
    ASSERT_TRUE(WriteTestFile(files.root + "/dir/file.bin", body));
    ASSERT_TRUE(WriteTestFile(files.root + "/dir/second.txt", "second"));
    ASSERT_TRUE(files.nginx.Start(files.root));
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/moved": {"mode": "redirect", "location": "/target"},
                                 "/target": {"body": "after the redirect"},
                                 "/gone": {"status": 404, "body": "x"}})"));

    std::unique_ptr<CAutoDownload> engines[] = {std::make_unique<CAutoDownload_Curl>(),
                                                std::make_unique<CAutoDownload_Ferret>()};
    for (auto& engine : engines) {
        SCOPED_TRACE(engine->GetKind());
        RecordingWindow window;
        // A download lands whole, through the temporary file, with the status messages
        // ready, running, done and one more from Reset, each carrying the id. (What the
        // receiver reads back for the last one differs: the pool engine's status is
        // its manager's until the next Prepare.)
        EXPECT_EQ(Download(*engine, files.nginx.Url("/dir/file.bin"), "out/file.bin", window.Handle(), 7), AD_DONE);
        EXPECT_EQ(ReadTestFile("out/file.bin"), body);
        EXPECT_TRUE(FilesBelow("temp_d").empty());
        auto statuses = window.Statuses();
        ASSERT_EQ(statuses.size(), 4u);
        statuses.pop_back();
        EXPECT_EQ(statuses, (std::vector<std::uint32_t>{AD_READY, AD_RUNNING, AD_DONE}));
        for (const Message& m : window.Messages()) EXPECT_EQ(m.wParam, 7u);
        // Reset made the engine ready for the next download, redirects are followed.
        EXPECT_EQ(Download(*engine, files.nginx.Url("/dir/second.txt"), "out/file.bin"), AD_DONE);
        EXPECT_EQ(ReadTestFile("out/file.bin"), "second");
        EXPECT_EQ(Download(*engine, server.Url("/moved"), "out/moved.txt"), AD_DONE);
        EXPECT_EQ(ReadTestFile("out/moved.txt"), "after the redirect");
        // A failed transfer does not end in phase 2 and puts nothing at the local path.
        EXPECT_NE(AdPhase(Download(*engine, server.Url("/gone"), "out/gone.bin")), DownloadPhase::Done);
        EXPECT_FALSE(Exists("out/gone.bin"));
        // Nothing to fetch: refused, and Run does nothing.
        EXPECT_FALSE(engine->Prepare("", "out/x", nullptr, 1));
        EXPECT_EQ(engine->GetStatus(), AD_BAD_REQUEST);
        engine->Run();
        EXPECT_EQ(engine->GetStatus(), AD_BAD_REQUEST);
        std::int64_t total = -7, done = -7;
        EXPECT_FALSE(engine->GetProgress(total, done));
        EXPECT_EQ(total, -7);
        engine->Reset();
    }
}

TEST_F(FerretEngineTest, BadUrlsAreRefusedByPrepare) {
    CAutoDownload_Ferret engine;
    EXPECT_EQ(engine.GetKind(), 0);
    const char* urls[] = {"ftp://127.0.0.1/file", "file:///etc/passwd", "not a url", "http://"};
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(engine.Prepare(url, "out/x.bin", nullptr, 1));
        EXPECT_EQ(engine.GetStatus(), AD_BAD_REQUEST);
        EXPECT_EQ(engine.GetManager()->GetMessage(), std::string("非法的下载地址: ") + url);
        engine.Reset();
    }
    EXPECT_FALSE(engine.Prepare("http://127.0.0.1/x", "", nullptr, 1));
    EXPECT_EQ(engine.GetManager()->GetMessage(), "下载地址和本地文件地址不能为空");

    FERRET::ParsedUrl parsed;
    ASSERT_TRUE(FERRET::ParseDownloadUrl("https://example.test:8443/a/b.zip?rand=5", parsed));
    EXPECT_EQ(parsed.scheme, 4);
    EXPECT_EQ(parsed.host, "example.test");
    EXPECT_EQ(parsed.port, 8443);
    EXPECT_EQ(parsed.path, "/a/b.zip?rand=5");
    ASSERT_TRUE(FERRET::ParseDownloadUrl("http://example.test/x", parsed));
    EXPECT_EQ(parsed.scheme, 3);
    EXPECT_EQ(parsed.port, 80);
}

// Progress in whole 4096-byte blocks from the event before the first read on, clamped
// to the announced size; no size, no progress, and the download still completes.
TEST_F(FerretEngineTest, ProgressCountsBlocksAndStopsAtTheAnnouncedSize) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/ten": {"body_size": 10000}, "/nolen": {"mode": "no-length", "body_size": 10000}})"));
    CAutoDownload_Ferret engine;
    RecordingWindow window;
    EXPECT_EQ(Download(engine, server.Url("/ten"), "out/ten.bin", window.Handle(), 1), AD_DONE);
    std::vector<std::int64_t> done;
    for (const Message& m : window.Messages()) {
        if (m.msg != WM_DOWNLOAD_PROGRESS) continue;
        EXPECT_TRUE(m.hasProgress);
        EXPECT_EQ(m.total, 10000);
        done.push_back(m.downloaded);
    }
    EXPECT_EQ(done, (std::vector<std::int64_t>{4096, 8192, 10000, 10000}));
    EXPECT_EQ(ReadTestFile("out/ten.bin").size(), 10000u);

    RecordingWindow unsized;
    EXPECT_EQ(Download(engine, server.Url("/nolen"), "out/nolen.bin", unsized.Handle(), 1), AD_DONE);
    EXPECT_EQ(ReadTestFile("out/nolen.bin").size(), 10000u);
    int progress = 0;
    for (const Message& m : unsized.Messages()) {
        if (m.msg != WM_DOWNLOAD_PROGRESS) continue;
        ++progress;
        EXPECT_FALSE(m.hasProgress);
    }
    EXPECT_EQ(progress, 4);
}

// Each failure ends in its event; the engine then reports idle, a local file that was
// there is gone, and Wait returns.
TEST_F(FerretEngineTest, FailuresEndInTheirEventsAndLeaveTheLocalFileAsItWas) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/gone": {"status": 404, "body": "x"},
                                 "/auth": {"status": 401, "body": "x"},
                                 "/proxy": {"status": 407, "body": "x"},
                                 "/reset": {"mode": "reset", "body_size": 200000, "reset_after": 5000},
                                 "/moved": {"mode": "redirect", "location": "/gone"}})"));
    int freePort;
    {
        ScriptedServer probe;
        ASSERT_TRUE(probe.Start("{}"));
        freePort = probe.Port();
    }
    struct Case {
        std::string url;
        int event;
        const char* message; // a prefix; null: not checked
    };
    const Case cases[] = {
        {server.Url("/gone"), CFerret::DS_BAD_STATUS, nullptr},
        {server.Url("/auth"), CFerret::DS_AUTH, "Authentication errors, Status Code:401\n"},
        {server.Url("/proxy"), CFerret::DS_PROXY_AUTH, "Authentication errors, Status Code:407\n"},
        {server.Url("/reset"), CFerret::DS_READ_FAILED, "(::InternetReadFile), Error:"},
        {server.Url("/moved"), CFerret::DS_BAD_STATUS, nullptr},
        // The error number is the transport's (libcurl's 7, WinINet's 12029).
        {"http://127.0.0.1:" + std::to_string(freePort) + "/x", CFerret::DS_CONNECT_FAILED,
         "(::InternetConnect), Error:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_TRUE(WriteTestFile("out/old.bin", "an older copy"));
        RecordedManager recorded;
        EXPECT_EQ(recorded.Run(c.url, "out/old.bin"), c.event);
        EXPECT_EQ(recorded.manager.GetState(), CDownManager::DM_FAILED);
        if (c.message) {
            EXPECT_EQ(recorded.request->GetMessage().rfind(c.message, 0), 0u) << recorded.request->GetMessage();
        }
        // The older copy at the local path stays as it was, and no segment file stays.
        EXPECT_EQ(ReadTestFile("out/old.bin"), "an older copy");
        EXPECT_TRUE(FilesBelow("temp_d").empty());
        EXPECT_EQ(recorded.Steps().back(), "下载失败");
    }
    // The redirect was told as its own step before the final answer.
    RecordedManager redirected;
    redirected.Run(server.Url("/moved"), "out/x.bin");
    EXPECT_TRUE(Contains(redirected.Steps(), "文件重新定位"));

    // Through the engine: the failure reads as idle, and Wait returned.
    CAutoDownload_Ferret engine;
    EXPECT_EQ(Download(engine, server.Url("/gone"), "out/gone.bin"), AD_IDLE);
}

TEST_F(FerretEngineTest, TheStepsOfADownloadAreToldInOrder) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/f": {"body": "hello"}})"));
    RecordedManager recorded;
    EXPECT_EQ(recorded.Run(server.Url("/f"), "out/f.txt"), CFerret::DS_RECEIVED);
    EXPECT_EQ(recorded.manager.GetState(), CDownManager::DM_DONE);
    const std::vector<std::string> expected = {
        "初始化成功", "查找服务器: 127.0.0.1...", "连接服务器: 127.0.0.1...", "连接服务器成功!", "开始下载文件",
        "下载结束"};
    EXPECT_EQ(recorded.Steps(), expected);
    // The response (kind 3) carries the size and the one segment.
    bool response = false;
    for (const auto& c : recorded.calls)
        if (c.kind == 3) response = c.a == 5;
    EXPECT_TRUE(response);
    EXPECT_EQ(recorded.manager.GetSegmentCount(), 1);
}

// A download begins once per Prepare: a second Begin of the manager, or a Run of the
// engine from two threads at once, starts no second request.
TEST_F(FerretEngineTest, ADownloadBeginsOnceWhoeverAsks) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/f": {"body": "payload"}})"));
    RecordedManager recorded;
    ASSERT_TRUE(recorded.Init(server.Url("/f"), "out/f.bin"));
    recorded.manager.Begin();
    recorded.manager.Begin();
    recorded.manager.WaitDone(true);
    {
        std::lock_guard<std::mutex> guard(recorded.lock);
        EXPECT_EQ(std::count_if(recorded.calls.begin(), recorded.calls.end(), [](auto& c) { return c.kind == 1; }), 1);
    }
    EXPECT_EQ(ReadTestFile("out/f.bin"), "payload");
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        CAutoDownload_Ferret engine;
        ASSERT_TRUE(engine.Prepare(server.Url("/f"), "out/f.bin", nullptr, 1));
        std::atomic<int> waiting{2};
        auto run = [&] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            engine.Run();
        };
        std::thread first(run), second(run);
        first.join();
        second.join();
        EXPECT_TRUE(engine.Wait(true));
        EXPECT_EQ(engine.GetStatus(), AD_DONE);
    }
    EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kRounds + 1));
}

// Stop ends a transfer while data flows (at the check after the next piece) and one
// that has stalled (the transfer's own progress hook): the segment file stays, the
// local file goes, the status is idle.
TEST_F(FerretEngineTest, StopEndsFlowingAndStalledTransfers) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/drip": {"mode": "drip", "body_size": 400, "drip_interval": 0.05},
                                 "/hang": {"mode": "hang"}})"));
    for (const char* path : {"/drip", "/hang"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(WriteTestFile("out/slow.bin", "older"));
        CAutoDownload_Ferret engine;
        RecordingWindow window;
        ASSERT_TRUE(engine.Prepare(server.Url(path), "out/slow.bin", window.Handle(), 1));
        auto t0 = Clock::now();
        engine.Run();
        EXPECT_EQ(engine.GetStatus(), AD_RUNNING);
        if (std::string(path) == "/drip") {
            // Wait until data flows: a progress message before the first piece, then
            // one per piece.
            auto progress = [&] {
                int n = 0;
                for (const Message& m : window.Messages()) n += m.msg == WM_DOWNLOAD_PROGRESS;
                return n;
            };
            while (progress() < 3 && Clock::now() - t0 < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_GE(progress(), 3);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        engine.Stop();
        EXPECT_TRUE(engine.Wait(true));
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(12)); // the drip alone takes 20 s
        EXPECT_EQ(engine.GetStatus(), AD_IDLE);
        EXPECT_EQ(engine.GetManager()->GetState(), CDownManager::DM_FAILED);
        EXPECT_EQ(ReadTestFile("out/slow.bin"), "older");
        EXPECT_FALSE(Exists("temp_d/~Vq.temp.slow.0"));
        engine.Reset();
        EXPECT_EQ(engine.GetStatus(), AD_IDLE);
    }
}

// A local path that cannot be replaced (a folder stands there): the copy fails, the
// segment file stays for the next attempt, the folder is not touched.
TEST_F(FerretEngineTest, ATargetThatCannotBeReplacedEndsCopyFailed) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/f.bin": {"body": "payload"}})"));
    ASSERT_TRUE(MakeFolder("out/f.bin"));
    CAutoDownload_Ferret engine;
    EXPECT_EQ(Download(engine, server.Url("/f.bin"), "out/f.bin"), AD_COPY_FAILED);
    EXPECT_TRUE(QueryPath("out/f.bin").IsFolder());
    EXPECT_EQ(ReadTestFile("temp_d/~Vq.temp.f.0"), "payload");
    // A read-only file is neither replaced nor deleted.
    ASSERT_TRUE(WriteTestFile("out/ro.bin", "keep"));
    ASSERT_TRUE(SetReadOnly("out/ro.bin", true));
    EXPECT_EQ(Download(engine, server.Url("/f.bin"), "out/ro.bin"), AD_COPY_FAILED);
    EXPECT_EQ(ReadTestFile("out/ro.bin"), "keep");
}

// The worker sends to a window of the thread that waits: Wait(true) serves those
// sends, so the download ends instead of deadlocking.
TEST_F(FerretEngineTest, WaitServesTheWaitingThreadsWindows) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/f.bin": {"body_size": 50000}})"));
    MessageLoopThread loop;
    auto result = std::async(std::launch::async, [&] {
        return loop.Call([&] {
            int messages = 0;
            Window window(loop, [&](UINT, WPARAM, LPARAM) -> LRESULT {
                ++messages;
                return 0;
            });
            CAutoDownload_Ferret engine;
            const std::uint32_t status = Download(engine, server.Url("/f.bin"), "out/f.bin", &window, 1);
            return status == AD_DONE && messages > 10;
        });
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

// The queue holds 100 requests; a pool not started or shut down takes none; Shutdown
// leaves a busy worker to finish on its own.
TEST(FerretPoolTest, QueueBoundsAndShutdown) {
    struct Blocking : FERRET::CThreadRequest {
        std::shared_ptr<Event> release, entered;
        std::shared_ptr<std::atomic<int>> ran;
        void Execute(unsigned long) override {
            entered->Set();
            release->Wait(-1);
            ++*ran;
        }
    };
    auto release = std::make_shared<Event>(true, false);
    auto entered = std::make_shared<Event>(true, false);
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto make = [&] {
        auto r = std::make_shared<Blocking>();
        r->release = release;
        r->entered = entered;
        r->ran = ran;
        return r;
    };
    {
        FERRET::CThreadPool pool(1);
        EXPECT_FALSE(pool.QueueRequest(make())); // not started
        EXPECT_EQ(pool.StartThreads(), 1);
        EXPECT_EQ(pool.StartThreads(), 1);
        EXPECT_FALSE(pool.QueueRequest(nullptr));
        ASSERT_TRUE(pool.QueueRequest(make()));
        ASSERT_TRUE(entered->Wait(5000)); // the worker is busy with it
        for (int i = 0; i < FERRET::CThreadPool::kQueueCapacity; ++i) ASSERT_TRUE(pool.QueueRequest(make())) << i;
        EXPECT_FALSE(pool.QueueRequest(make()));
        auto t0 = std::chrono::steady_clock::now();
        pool.Shutdown(); // the queue is full: no pill fits, the worker is left running
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        EXPECT_FALSE(pool.QueueRequest(make()));
    }
    // The pool is gone; its worker finishes the request it holds and runs no other.
    release->Set();
    for (int i = 0; i < 200 && ran->load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ran->load(), 1);
}
