// The libcurl engine against real servers on loopback: nginx for plain files and
// the scripted server for faults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "download/CAutoDownload_Curl.h"
#include "download/CurlGlobal.h"
#include "download/EngineTestSupport.h"
#include "platform/FileSystem.h"
#include "platform/MessageLoopThread.h"
#include "platform/Window.h"
#include "support/TestServers.h"

namespace {

class CurlEngineTest : public EngineTest {};

} // namespace

TEST_F(CurlEngineTest, DownloadsIntoPlaceThroughTheTemporaryFile) {
    std::string root = MakeTempDir("vqroot-");
    std::string body = Pattern(300 * 1024 + 7, 1);
    ASSERT_TRUE(WriteTestFile(root + "/REZUZI/Game_1.0/data.pak", body));
    NginxServer nginx;
    std::string error;
    ASSERT_TRUE(nginx.Start(root, &error)) << error;

    RecordingWindow window;
    CAutoDownload_Curl engine;
    EXPECT_EQ(engine.GetKind(), 2);
    EXPECT_EQ(engine.GetResponseCode(), 0);
    // A read-only file already in place is replaced.
    ASSERT_TRUE(WriteTestFile("out/data.pak", "old"));
    SetReadOnly("out/data.pak", true);
    EXPECT_EQ(Download(engine, nginx.Url("/REZUZI/Game_1.0/data.pak"), "out\\data.pak", window.Handle(), 2), AD_DONE);
    EXPECT_EQ(engine.GetResponseCode(), 200);
    EXPECT_EQ(ReadTestFile("out/data.pak"), body);
    EXPECT_FALSE(Exists("temp_d/~Vq.temp.data"));
    // Status messages: ready, running, done, then idle from Reset; all with the id.
    EXPECT_EQ(window.Statuses(), (std::vector<std::uint32_t>{AD_READY, AD_RUNNING, AD_DONE, AD_IDLE}));
    for (const Message& m : window.Messages()) EXPECT_EQ(m.wParam, 2u);

    // A second download on the same engine, without status messages: the file of the
    // same base name is replaced. Right after the first one's progress message it
    // sends none (at most one a second, across files); a second later it does, with
    // this file's total.
    RecordingWindow quiet;
    engine.SetStatusNotifications(false);
    std::string body2 = Pattern(5000, 2);
    ASSERT_TRUE(WriteTestFile(root + "/other/data.ini", body2));
    EXPECT_EQ(Download(engine, nginx.Url("/other/data.ini"), "out/data.pak", quiet.Handle(), 2), AD_DONE);
    EXPECT_EQ(ReadTestFile("out/data.pak"), body2);
    EXPECT_TRUE(quiet.Messages().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(Download(engine, nginx.Url("/other/data.ini"), "out/data.pak", quiet.Handle(), 2), AD_DONE);
    EXPECT_TRUE(quiet.Statuses().empty());
    ASSERT_FALSE(quiet.Messages().empty());
    EXPECT_EQ(quiet.Messages().front().total, 5000); // this file's total, not the last one's
    RemoveTree(root);
}

TEST_F(CurlEngineTest, FailuresEndInTheirStatusAndLeaveNothingAtTheLocalPath) {
    ScriptedServer server;
    std::string error;
    ASSERT_TRUE(server.Start(R"({
        "/gone": {"status": 404, "body": "no such file"},
        "/broken": {"status": 500, "body": "oops"},
        "/nolen": {"mode": "no-length", "body": "abcdef"},
        "/short": {"mode": "lie-length", "body": "abc", "lie_extra": 1000},
        "/reset": {"mode": "reset", "body_size": 200000, "reset_after": 5000},
        "/loop": {"mode": "redirect", "location": "/loop"},
        "/a": {"mode": "redirect", "location": "/b"},
        "/b": {"mode": "redirect", "location": "/c.txt", "status": 301},
        "/c.txt": {"body": "redirected body"}
    })",
                             &error))
        << error;

    struct Case {
        const char* path;
        std::uint32_t status;
        std::int32_t responseCode; // -1: not checked
    };
    const Case cases[] = {
        {"/gone", AD_FAILED, 404}, {"/broken", AD_FAILED, 500}, {"/nolen", AD_SIZE_MISMATCH, 200},
        {"/short", AD_FAILED, -1}, {"/reset", AD_FAILED, -1},   {"/loop", AD_FAILED, -1},
    };
    CAutoDownload_Curl engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto t0 = Clock::now();
        EXPECT_EQ(Download(engine, server.Url(c.path), "out/file.bin"), c.status);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
        if (c.responseCode >= 0) {
            EXPECT_EQ(engine.GetResponseCode(), c.responseCode);
        }
        // A failed transfer removes what it received.
        EXPECT_TRUE(FilesBelow("temp_d").empty());
        EXPECT_FALSE(Exists("out/file.bin"));
    }
    EXPECT_NE(ReadTestFile("Launch.log").find("file len not mate httpLen = -1,downedlen = 6"), std::string::npos);

    // A redirect chain is followed; the code is the last response's.
    EXPECT_EQ(Download(engine, server.Url("/a"), "out/file.bin"), AD_DONE);
    EXPECT_EQ(engine.GetResponseCode(), 200);
    EXPECT_EQ(ReadTestFile("out/file.bin"), "redirected body");
}

TEST_F(CurlEngineTest, BadRequestsAndTheTemporaryName) {
    CAutoDownload_Curl engine;
    RecordingWindow window;
    EXPECT_FALSE(engine.Prepare("", "out/x.ini", window.Handle(), 1));
    EXPECT_EQ(engine.GetStatus(), AD_BAD_REQUEST);
    engine.Run(); // does nothing
    EXPECT_EQ(engine.GetStatus(), AD_BAD_REQUEST);
    EXPECT_FALSE(engine.Prepare("http://127.0.0.1:9/x", "", nullptr, 1));
    EXPECT_EQ(engine.GetStatus(), AD_BAD_REQUEST);
    int64_t total = -7, done = -7;
    EXPECT_FALSE(engine.GetProgress(total, done));
    EXPECT_EQ(total, -7);

    // Without the temporary folder the temporary file cannot be opened.
    ASSERT_EQ(rmdir("temp_d"), 0);
    EXPECT_FALSE(engine.Prepare("http://127.0.0.1:9/x", "out/x.ini", nullptr, 1));
    EXPECT_EQ(engine.GetStatus(), AD_BAD_REQUEST);

    EXPECT_EQ(CAutoDownload_Curl::TempPathFor("D:\\game\\temp_patch\\AutoPatch.ini"), "temp_d/~Vq.temp.AutoPatch");
    EXPECT_EQ(CAutoDownload_Curl::TempPathFor("a\\data.ini"), CAutoDownload_Curl::TempPathFor("b/data.zip"));
    EXPECT_EQ(CAutoDownload_Curl::TempPathFor("pkg.tar.gz"), "temp_d/~Vq.temp.pkg.tar");
    EXPECT_EQ(CAutoDownload_Curl::TempPathFor("version"), "temp_d/~Vq.temp.version");
}

TEST_F(CurlEngineTest, UnreachableServerAndMissingLocalFolder) {
    CAutoDownload_Curl engine;
    // A port that nothing listens on.
    int port;
    {
        NginxServer probe; // start and stop: its port is free again afterwards
        std::string root = MakeTempDir();
        ASSERT_TRUE(probe.Start(root));
        port = probe.Port();
        probe.Stop();
        RemoveTree(root);
    }
    EXPECT_EQ(Download(engine, "http://127.0.0.1:" + std::to_string(port) + "/x", "out/x.bin"), AD_FAILED);
    EXPECT_FALSE(Exists("out/x.bin"));

    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/f.bin": {"body": "payload"}})"));
    EXPECT_EQ(Download(engine, server.Url("/f.bin"), "missing/folder/f.bin"), AD_COPY_FAILED);
    EXPECT_FALSE(Exists("temp_d/~Vq.temp.f"));
    EXPECT_FALSE(Exists("missing"));
    EXPECT_NE(ReadTestFile("Launch.log").find("DownFile Error MoveFile Error ErrorCode ="), std::string::npos);
}

TEST_F(CurlEngineTest, ATransferBelowTheLowSpeedLimitEnds) {
    ScriptedServer server;
    // About 10 bytes a second for 2 s.
    ASSERT_TRUE(server.Start(R"({"/drip": {"mode": "drip", "body": "abcdefghijklmnopqrst", "drip_interval": 0.1}})"));
    struct Case {
        long limit; // bytes per second
        std::uint32_t status;
    };
    // The default limit (1 KiB/s) ends it; a limit below its speed lets it finish.
    const Case cases[] = {{0, AD_FAILED}, {1, AD_DONE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        CAutoDownload_Curl engine;
        engine.SetLowSpeedTime(1);
        if (c.limit > 0) engine.SetLowSpeedLimit(c.limit);
        auto t0 = Clock::now();
        EXPECT_EQ(Download(engine, server.Url("/drip"), "out/drip.bin"), c.status);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
        EXPECT_EQ(Exists("out/drip.bin"), c.status == AD_DONE);
        EXPECT_TRUE(FilesBelow("temp_d").empty());
    }
}

TEST_F(CurlEngineTest, TheSizeBoundEndsTransfersThatBringMore) {
    ScriptedServer server;
    std::string error;
    ASSERT_TRUE(server.Start(R"({
        "/endless": {"mode": "endless"},
        "/endless-huge-length": {"mode": "endless", "announce_length": 1099511627776},
        "/endless-small-length": {"mode": "endless", "announce_length": 1000},
        "/exact": {"body_size": 65536},
        "/one-more": {"body_size": 65537},
        "/one-more-nolen": {"mode": "no-length", "body_size": 65537},
        "/empty": {"body": ""},
        "/one": {"body": "x"}
    })",
                             &error))
        << error;
    struct Case {
        const char* path;
        std::int64_t bound;
        std::uint32_t status;
        std::int64_t size; // of the file in place, when done
    };
    const Case cases[] = {
        {"/endless", 65536, AD_TOO_LARGE, 0},
        {"/endless-huge-length", 65536, AD_TOO_LARGE, 0},
        {"/exact", 65536, AD_DONE, 65536},
        {"/one-more", 65536, AD_TOO_LARGE, 0},
        {"/one-more-nolen", 65536, AD_TOO_LARGE, 0},
        {"/empty", 0, AD_DONE, 0},
        {"/one", 0, AD_TOO_LARGE, 0},
        {"/empty", -5, AD_DONE, 0},
        {"/one", -5, AD_TOO_LARGE, 0},
        {"/one-more", kNoSizeBound, AD_DONE, 65537},
        // The announced length ends the body: the rest is never read.
        {"/endless-small-length", 65536, AD_DONE, 1000},
    };
    CAutoDownload_Curl engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " bound " + std::to_string(c.bound));
        std::remove("out/f.bin");
        engine.SetMaxFileSize(c.bound);
        auto t0 = Clock::now();
        EXPECT_EQ(Download(engine, server.Url(c.path), "out/f.bin"), c.status);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
        EXPECT_TRUE(FilesBelow("temp_d").empty());
        if (c.status == AD_DONE) {
            ASSERT_TRUE(QueryPath("out/f.bin").IsFile());
            EXPECT_EQ(QueryPath("out/f.bin").size, c.size);
        } else {
            EXPECT_FALSE(Exists("out/f.bin"));
        }
    }
    EXPECT_NE(ReadTestFile("Launch.log").find("download larger than 65536 bytes: out/f.bin"), std::string::npos);
}

TEST_F(CurlEngineTest, StopDuringATransferEndsIt) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/slow": {"mode": "drip", "body_size": 400, "drip_interval": 0.05}})"));
    RecordingWindow window;
    CAutoDownload_Curl engine;
    std::atomic<bool> stopped{false};
    std::thread stopper;
    // Stop from another thread as soon as data flows, as a front end would.
    window.m_onMessage = [&](CAutoDownload* e, const Message& m) {
        if (m.msg == WM_DOWNLOAD_PROGRESS && !stopped.exchange(true)) stopper = std::thread([e] { e->Stop(); });
    };
    ASSERT_TRUE(engine.Prepare(server.Url("/slow"), "out/slow.bin", window.Handle(), 1));
    auto t0 = Clock::now();
    engine.Run();
    if (stopper.joinable()) stopper.join();
    EXPECT_TRUE(stopped.load());
    // Stop stores AD_IDLE (one more status message); the transfer then ends failed.
    // The window reads the status when it handles the message, by then possibly
    // already the final one.
    auto statuses = window.Statuses();
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[0], AD_READY);
    EXPECT_EQ(statuses[1], AD_RUNNING);
    EXPECT_TRUE(statuses[2] == AD_IDLE || statuses[2] == AD_FAILED) << statuses[2];
    EXPECT_EQ(statuses[3], AD_FAILED);
    EXPECT_EQ(engine.GetStatus(), AD_FAILED);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10)); // the drip would take 20 s
    EXPECT_FALSE(Exists("out/slow.bin"));
    engine.Reset();

    // A transfer waiting for an answer that never comes ends as soon as it is
    // stopped: its connection is shut down (libcurl itself looks at the stop only
    // about once a second while nothing arrives).
    ScriptedServer silent;
    ASSERT_TRUE(silent.Start(R"({"/never": {"mode": "hang"}})"));
    ASSERT_TRUE(engine.Prepare(silent.Url("/never"), "out/never.bin", nullptr, 1));
    std::chrono::steady_clock::time_point stopAt{};
    std::thread later([&] {
        if (silent.WaitForRequests(1, 10000)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopAt = Clock::now();
        engine.Stop();
    });
    engine.Run();
    const auto ended = Clock::now();
    later.join();
    EXPECT_EQ(engine.GetStatus(), AD_FAILED);
#ifdef _WIN32
    // Under wine a wait on a socket that another thread shuts down does not wake:
    // libcurl's own look at the stop ends it, within about a second.
    EXPECT_LT(ended - stopAt, std::chrono::milliseconds(1500));
#else
    EXPECT_LT(ended - stopAt, std::chrono::milliseconds(500));
#endif
    engine.Reset();

    // Stopped before it ran: idle at once, and Run does nothing.
    ASSERT_TRUE(engine.Prepare(server.Url("/slow"), "out/slow.bin", nullptr, 1));
    engine.Stop();
    EXPECT_EQ(engine.GetStatus(), AD_IDLE);
    engine.Run();
    EXPECT_EQ(engine.GetStatus(), AD_IDLE);

    // A Stop from another thread at the moment Run has found the engine ready is not
    // lost: the transfer never starts.
    server.ClearRequests();
    ASSERT_TRUE(engine.Prepare(server.Url("/slow"), "out/slow.bin", nullptr, 1));
    engine.SetBeforeRunHook([&engine] { std::thread([&engine] { engine.Stop(); }).join(); });
    t0 = Clock::now();
    engine.Run();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(AdPhase(engine.GetStatus()), DownloadPhase::NotStarted);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(Exists("out/slow.bin"));
}

TEST_F(CurlEngineTest, PrepareIsRefusedWhileRunning) {
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/f": {"mode": "drip", "body": "abcd", "drip_interval": 0.1}})"));
    RecordingWindow window;
    CAutoDownload_Curl engine;
    std::atomic<int> refused{0};
    window.m_onMessage = [&](CAutoDownload* e, const Message& m) {
        if (m.msg == WM_DOWNLOAD_PROGRESS && !e->Prepare("http://127.0.0.1:9/other", "out/other", nullptr, 9))
            ++refused;
    };
    EXPECT_EQ(Download(engine, server.Url("/f"), "out/f.txt", window.Handle(), 1), AD_DONE);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(ReadTestFile("out/f.txt"), "abcd");
}

TEST_F(CurlEngineTest, ProgressIsSampledAtMostOncePerSecond) {
    ScriptedServer server;
    // 25 bytes over about 2.5 s.
    ASSERT_TRUE(server.Start(R"({"/p": {"mode": "drip", "body_size": 25, "drip_interval": 0.1}})"));
    RecordingWindow window;
    CAutoDownload_Curl engine;
    EXPECT_EQ(Download(engine, server.Url("/p"), "out/p.bin", window.Handle(), 5), AD_DONE);
    std::vector<Message> progress;
    for (const Message& m : window.Messages())
        if (m.msg == WM_DOWNLOAD_PROGRESS) progress.push_back(m);
    // A message only when the sampled values move: the first data, then at most
    // once a second.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_LE(progress.size(), 4u);
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_TRUE(progress[i].hasProgress);
        EXPECT_EQ(progress[i].total, 25);
        EXPECT_GT(progress[i].downloaded, 0);
        if (i > 0) {
            EXPECT_GT(progress[i].downloaded, progress[i - 1].downloaded);
            EXPECT_GE(progress[i].when - progress[i - 1].when, std::chrono::milliseconds(950));
        }
    }
    // About 10 bytes a second.
    EXPECT_GT(engine.GetSpeed(), 3);
    EXPECT_LT(engine.GetSpeed(), 30);
}

TEST_F(CurlEngineTest, FileAboveTwoGibibytesEndsDone) {
    // A sparse file served by nginx: 2 GiB + 1 MiB + 3 bytes.
    std::string root = MakeTempDir("vqbig-");
    const std::int64_t size = (2LL << 30) + (1 << 20) + 3;
    {
        std::ofstream f(root + "/big.pak", std::ios::binary);
        f.seekp(size - 1);
        f.put('x');
    }
    NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root));
    CAutoDownload_Curl engine;
    EXPECT_EQ(Download(engine, nginx.Url("/big.pak"), "out/big.pak"), AD_DONE);
    ASSERT_TRUE(QueryPath("out/big.pak").IsFile());
    EXPECT_EQ(QueryPath("out/big.pak").size, size);
    std::remove("out/big.pak");
    RemoveTree(root);
}

TEST_F(CurlEngineTest, AttemptsContinueFromTheKeptBytesOnlyWhileTheFileIsTheSame) {
    constexpr std::int64_t n = 3 << 20;
    ScriptedServer server;
    std::string error;
    ASSERT_TRUE(server.Start(R"({
        "/etag.bin": {"mode": "ranges", "body_size": 3145728, "etag": "\"e1\"", "cuts": [0.3, 0.6, 0.9]},
        "/date.bin": {"mode": "ranges", "body_size": 3145728, "cuts": [0.5],
                      "last_modified": "Fri, 01 Jan 2021 00:00:00 GMT"},
        "/plain.bin": {"mode": "ranges", "body_size": 3145728, "cuts": [0.3, 0.6]},
        "/weak.bin": {"mode": "ranges", "body_size": 3145728, "etag": "W/\"w\"", "cuts": [0.5]},
        "/changed.bin": {"mode": "ranges", "body_size": 3145728, "etag": "\"c\"", "cuts": [0.5], "change_after": 1},
        "/small.bin": {"mode": "ranges", "body_size": 500000, "etag": "\"s\"", "cuts": [0.5]}
    })",
                             &error))
        << error;
    struct Case {
        const char* path;
        int failures;        // cut attempts before the one that completes
        std::int64_t size;   // of the file
        std::string ifRange; // sent by the attempts after the first; empty: none
        std::int64_t served; // body bytes the server sent in all
        bool changed;        // the file in place is the changed one
    };
    const Case cases[] = {
        // Each attempt continues where the last one was cut: the file is served once.
        {"/etag.bin", 3, n, "\"e1\"", n, false},
        {"/date.bin", 1, n, "Fri, 01 Jan 2021 00:00:00 GMT", n, false},
        // Without a validator (or only a weak one) nothing guards a continuation.
        {"/plain.bin", 2, n, "", n * 3 / 10 + n * 6 / 10 + n, false},
        {"/weak.bin", 1, n, "", n / 2 + n, false},
        // The file changed between attempts: the server sends all of the new one.
        {"/changed.bin", 1, n, "\"c\"", n / 2 + n, true},
        // Below 1 MiB a cut file is fetched again whole.
        {"/small.bin", 1, 500000, "", 250000 + 500000, false},
    };
    CAutoDownload_Curl engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.ClearRequests();
        std::remove("out/f.bin");
        const std::int64_t servedBefore = server.ServedBytes();
        for (int attempt = 0; attempt < c.failures; ++attempt) {
            EXPECT_EQ(Download(engine, server.Url(c.path) + "?rand=" + std::to_string(attempt), "out/f.bin"),
                      AD_FAILED);
            // What a continuation needs stays; what cannot be continued goes.
            EXPECT_EQ(Exists("temp_d/~Vq.temp.f"), !c.ifRange.empty());
            EXPECT_EQ(Exists("temp_d/~Vq.resume.~Vq.temp.f"), !c.ifRange.empty());
            EXPECT_FALSE(Exists("out/f.bin"));
        }
        RecordingWindow window;
        // The first progress of a file is told when none went out in the last second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_EQ(Download(engine, server.Url(c.path) + "?rand=last", "out/f.bin", window.Handle()), AD_DONE);
        EXPECT_TRUE(ReadTestFile("out/f.bin") ==
                    ScriptedServer::RangesBody(static_cast<std::size_t>(c.size), c.changed));
        EXPECT_TRUE(FilesBelow("temp_d").empty());
        EXPECT_EQ(server.ServedBytes() - servedBefore, c.served);

        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.failures + 1));
        EXPECT_EQ(requests[0].Header("Range"), "");
        for (std::size_t i = 1; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].Header("If-Range"), c.ifRange);
            EXPECT_EQ(requests[i].Header("Range").empty(), c.ifRange.empty());
        }
        // The progress of a continued attempt counts the kept bytes.
        if (!c.ifRange.empty() && !c.changed) {
            ASSERT_FALSE(window.Messages().empty());
            bool sawProgress = false;
            for (const Message& m : window.Messages()) {
                if (m.msg != WM_DOWNLOAD_PROGRESS) continue;
                sawProgress = true;
                EXPECT_EQ(m.total, c.size);
                EXPECT_GE(m.downloaded, c.size * 3 / 10);
            }
            EXPECT_TRUE(sawProgress);
        }
    }
}

TEST_F(CurlEngineTest, KeptBytesThatCannotBeContinuedStartTheFileAgainInTheSameAttempt) {
    constexpr std::size_t n = 2 << 20;
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"/f.bin": {"mode": "ranges", "body_size": 2097152, "etag": "\"e\""}})"));
    const std::string url = server.Url("/f.bin");
    struct Case {
        const char* what;
        std::size_t kept;   // bytes in the temporary file
        std::string record; // the resume record's text
        const char* range;  // what the first request asks for
        std::size_t requests;
    };
    const Case cases[] = {
        // The kept bytes already reach the end: 416, then the whole file.
        {"kept whole", n, url + "\n\"e\"\n", "bytes=2097152-", 2},
        // A record made for another address, a damaged one, none: no range at all.
        {"other address", 1000, server.Url("/g.bin") + "\n\"e\"\n", "", 1},
        {"damaged record", 1000, url + "\n\"e\"", "", 1},
        {"no record", 1000, "", "", 1},
        // A validator that would break the request's header is never sent.
        {"unsafe validator", 1000, url + "\n\"e\"\rX-Evil: 1\n", "", 1},
    };
    CAutoDownload_Curl engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.ClearRequests();
        ASSERT_TRUE(WriteTestFile("temp_d/~Vq.temp.f", std::string(c.kept, 'k')));
        if (!c.record.empty()) {
            ASSERT_TRUE(WriteTestFile("temp_d/~Vq.resume.~Vq.temp.f", c.record));
        }
        EXPECT_EQ(Download(engine, url + "?rand=1", "out/f.bin"), AD_DONE);
        EXPECT_TRUE(ReadTestFile("out/f.bin") == ScriptedServer::RangesBody(n, false));
        EXPECT_TRUE(FilesBelow("temp_d").empty());
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].Header("Range"), c.range);
        EXPECT_EQ(requests.back().Header("Range"), "");
        EXPECT_EQ(requests[0].Header("X-Evil"), "");
    }
    EXPECT_NE(ReadTestFile("Launch.log").find("download starts again from byte 0: out/f.bin"), std::string::npos);

    // Kept bytes beyond the bound are not continued; the bound still holds.
    ASSERT_TRUE(WriteTestFile("temp_d/~Vq.temp.f", std::string(n - 10, 'k')));
    ASSERT_TRUE(WriteTestFile("temp_d/~Vq.resume.~Vq.temp.f", url + "\n\"e\"\n"));
    server.ClearRequests();
    engine.SetMaxFileSize(n - 20);
    EXPECT_EQ(Download(engine, url, "out/f.bin"), AD_TOO_LARGE);
    EXPECT_TRUE(FilesBelow("temp_d").empty());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Range"), "");
}

// A 206 continues the kept bytes only when its Content-Range, its length and its
// validator all say so; anything else starts the file again (or fails), and never
// ends in place with a file of the wrong length or of two versions.
TEST_F(CurlEngineTest, ALying206NeverEndsInPlaceWithAWrongFile) {
    constexpr std::size_t n = 2 << 20; // the first attempt is cut at the half
    const std::string date = R"("last_modified": "Fri, 01 Jan 2021 00:00:00 GMT")";
    // The server changed the file after the cut and ignores If-Range.
    const std::string changed = R"("change_after": 1, "ignore_if_range": true)";
    struct Case {
        const char* what;
        std::string route; // the route's fields beside the body and the cut
        std::uint32_t status;
        bool changed; // the file in place is the changed one
    };
    const Case cases[] = {
        {"length disagrees with the range", R"("etag": "\"e\"", "partial": {"length": 1000})", AD_DONE, false},
        {"short body, no length", R"("etag": "\"e\"", "partial": {"length": null, "body": 1000})", AD_SIZE_MISMATCH,
         false},
        {"short body, length announced", R"("etag": "\"e\"", "partial": {"body": 1000})", AD_FAILED, false},
        {"wrong first byte", R"("etag": "\"e\"", "partial": {"first": 1048000})", AD_DONE, false},
        {"total beyond the last byte", R"("etag": "\"e\"", "partial": {"total": 4194304})", AD_DONE, false},
        {"total before the last byte", R"("etag": "\"e\"", "partial": {"total": 2000000})", AD_DONE, false},
        {"last byte before the end", R"("etag": "\"e\"", "partial": {"last": 1572863})", AD_DONE, false},
        {"no Last-Modified for a date", date + ", " + changed + R"(, "partial": {"last_modified": null})", AD_DONE,
         true},
        {"another Last-Modified", date + ", " + changed, AD_DONE, true},
        {"another ETag", R"("etag": "\"e\"", )" + changed, AD_DONE, true},
        {"no ETag for an ETag", R"("etag": "\"e\"", )" + changed + R"(, "partial": {"etag": null})", AD_DONE, true},
    };
    std::string routes = "{";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        routes += std::string(i ? "," : "") + "\"/f" + std::to_string(i) +
                  R"(.bin": {"mode": "ranges", "body_size": 2097152, "cuts": [0.5], )" + cases[i].route + "}";
    routes += "}";
    ScriptedServer server;
    std::string error;
    ASSERT_TRUE(server.Start(routes, &error)) << error << routes;

    CAutoDownload_Curl engine;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string url = server.Url("/f" + std::to_string(i) + ".bin");
        std::remove("out/f.bin");
        ASSERT_EQ(Download(engine, url + "?rand=1", "out/f.bin"), AD_FAILED);
        ASSERT_EQ(::access("temp_d/~Vq.resume.~Vq.temp.f", F_OK), 0); // the cut half is kept
        server.ClearRequests();
        const std::uint32_t status = Download(engine, url + "?rand=2", "out/f.bin");
        EXPECT_EQ(status, c.status);
        if (status == AD_DONE) {
            EXPECT_TRUE(ReadTestFile("out/f.bin") == ScriptedServer::RangesBody(n, c.changed));
        } else {
            EXPECT_EQ(AdPhase(status), DownloadPhase::Failed);
            EXPECT_FALSE(Exists("out/f.bin"));
        }
        ASSERT_FALSE(server.Requests().empty());
        EXPECT_EQ(server.Requests()[0].Header("Range"), "bytes=1048576-");
        std::remove("temp_d/~Vq.temp.f");
        std::remove("temp_d/~Vq.resume.~Vq.temp.f");
    }
}

// The temporary file and its resume record fit the file system's 255-byte name limit
// whatever the downloaded file is called, and the next engine (the next start) still
// finds the kept bytes; short names keep their plain temporary names.
TEST_F(CurlEngineTest, ALongFileNameKeepsItsBytesUnderNamesThatFit) {
    constexpr std::size_t n = 2 << 20;
    ScriptedServer server;
    ASSERT_TRUE(server.Start(R"({"*": {"mode": "ranges", "body_size": 2097152, "etag": "\"e\"", "cuts": [0.5]}})"));
    for (const std::size_t length : {200u, 241u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".bin";
        const std::string url = server.Url("/" + std::to_string(length) + ".bin");
        {
            CAutoDownload_Curl engine;
            EXPECT_EQ(Download(engine, url + "?rand=1", "out/" + name), AD_FAILED);
        }
        const std::vector<std::string> kept = FilesBelow("temp_d");
        ASSERT_EQ(kept.size(), 2u);
        for (const std::string& file : kept) EXPECT_LE(file.size(), 255u) << file;
        EXPECT_EQ(Exists("temp_d/~Vq.temp." + name.substr(0, length - 4)), length == 200);

        server.ClearRequests();
        CAutoDownload_Curl next;
        EXPECT_EQ(Download(next, url + "?rand=2", "out/" + name), AD_DONE);
        EXPECT_TRUE(ReadTestFile("out/" + name) == ScriptedServer::RangesBody(n, false));
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].Header("Range"), "bytes=1048576-");
        EXPECT_TRUE(FilesBelow("temp_d").empty());
    }
}

// Engines that share one receive budget receive at its rate together, and a Stop
// ends a transfer that waits for its share.
TEST_F(CurlEngineTest, EnginesSharingAReceiveBudgetStayAtItsRateTogether) {
    std::string root = MakeTempDir("vqroot-");
    const std::string body = Pattern(2 << 20, 3);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(WriteTestFile(root + "/f" + std::to_string(i), body));
    NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root));
    auto budget = std::make_shared<ReceiveBudget>();
    budget->SetRate(2048 * 1024);
    CAutoDownload_Curl engines[4];
    std::uint32_t statuses[4] = {};
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        engines[i].SetTempPrefix(CAutoDownload_Curl::LaneTempPrefix(i));
        engines[i].SetReceiveBudget(budget);
        threads.emplace_back([&, i] {
            const std::string name = "f" + std::to_string(i);
            statuses[i] = Download(engines[i], nginx.Url("/" + name), "out/" + name);
        });
    }
    for (std::thread& t : threads) t.join();
    // 8 MiB at 2 MiB/s: about 4 s (a cap per engine would take about 1 s).
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(3200));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(statuses[i], AD_DONE) << i;
        EXPECT_TRUE(ReadTestFile("out/f" + std::to_string(i)) == body) << i;
    }

    // Waiting for its share at 1 KiB/s, a transfer ends at once when stopped.
    budget->SetRate(1024);
    ASSERT_TRUE(engines[0].Prepare(nginx.Url("/f0"), "out/slow", nullptr, 1));
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        engines[0].Stop();
    });
    const auto t1 = Clock::now();
    engines[0].Run();
    stopper.join();
    EXPECT_LT(Clock::now() - t1, std::chrono::seconds(3));
    EXPECT_EQ(engines[0].GetStatus(), AD_FAILED);
    EXPECT_FALSE(Exists("out/slow"));
    RemoveTree(root);
}
