// The shared test servers themselves: every later test relies on them.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "download/CurlHandles.h"
#include "support/TestServers.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdlib>

namespace {

struct Fetched {
    long code = 0;
    CURLcode result = CURLE_OK;
    std::string body;
};

size_t Collect(char* p, size_t s, size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, s * n);
    return s * n;
}

Fetched Fetch(const std::string& url, const std::string& postBody = {}, bool follow = false) {
    Fetched f;
    CurlEasyPtr easy(curl_easy_init());
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    if (follow) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    }
    if (!postBody.empty()) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody.size()));
    }
    f.result = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.code);
    return f;
}

} // namespace

TEST(TestServers, NginxServesAFolderAndStops) {
    // A folder whose name has a blank and a letter beyond ASCII: nginx is handed its
    // host path, under wine a different one.
    std::string root = MakeTempDir("vq root \xc3\xa9-");
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(WriteTestFile(root + "/sub/a.bin", std::string("\0\1\2abc", 6)));
    int port = 0;
    {
        NginxServer nginx;
        std::string error;
        ASSERT_TRUE(nginx.Start(root, &error, true)) << error;
        port = nginx.Port();
        Fetched f = Fetch(nginx.Url("/sub/a.bin"));
        EXPECT_EQ(f.code, 200) << nginx.ErrorLog();
        EXPECT_EQ(f.body, std::string("\0\1\2abc", 6));
        EXPECT_EQ(Fetch(nginx.Url("/missing?q=1")).code, 404);
        const std::vector<NginxRequest> logged = nginx.Requests();
        ASSERT_EQ(logged.size(), 2u) << nginx.ErrorLog();
        EXPECT_EQ(logged[0].uri, "/sub/a.bin");
        EXPECT_EQ(logged[0].status, 200);
        EXPECT_EQ(logged[0].bytes, 6);
        EXPECT_EQ(logged[1].uri, "/missing?q=1");
        EXPECT_EQ(logged[1].status, 404);
    }
    // Gone after the destructor.
    Fetched after = Fetch("http://127.0.0.1:" + std::to_string(port) + "/sub/a.bin");
    EXPECT_NE(after.result, CURLE_OK);
    RemoveTree(root);
}

TEST(TestServers, ScriptedServerModesAndRequestLog) {
    ScriptedServer s;
    std::string error;
    ASSERT_TRUE(s.Start(R"({
        "/ok": {"body": "hello", "headers": {"X-Test": "1"}},
        "/gone": {"status": 404, "body": "nope"},
        "/nolen": {"mode": "no-length", "body": "abcdef"},
        "/lie": {"mode": "lie-length", "body": "abc", "lie_extra": 10},
        "/r1": {"mode": "redirect", "location": "/r2"},
        "/r2": {"mode": "redirect", "location": "/ok"},
        "/loop": {"mode": "redirect", "location": "/loop"},
        "/reset": {"mode": "reset", "body_size": 100000, "reset_after": 100},
        "/post": {"body": "get", "methods": {"POST": {"status": 201, "body": "posted"}}}
    })",
                        &error))
        << error;

    Fetched ok = Fetch(s.Url("/ok?x=1"));
    EXPECT_EQ(ok.code, 200);
    EXPECT_EQ(ok.body, "hello");
    Fetched gone = Fetch(s.Url("/gone"));
    EXPECT_EQ(gone.code, 404);
    EXPECT_EQ(gone.body, "nope");
    Fetched nolen = Fetch(s.Url("/nolen"));
    EXPECT_EQ(nolen.result, CURLE_OK);
    EXPECT_EQ(nolen.body, "abcdef");
    EXPECT_EQ(Fetch(s.Url("/lie")).result, CURLE_PARTIAL_FILE);
    Fetched chain = Fetch(s.Url("/r1"), {}, true);
    EXPECT_EQ(chain.body, "hello");
    EXPECT_EQ(Fetch(s.Url("/loop"), {}, true).result, CURLE_TOO_MANY_REDIRECTS);
    Fetched reset = Fetch(s.Url("/reset"));
    EXPECT_NE(reset.result, CURLE_OK);
    EXPECT_LT(reset.body.size(), 100000u);
    Fetched post = Fetch(s.Url("/post"), std::string("a=\x01\xff", 4));
    EXPECT_EQ(post.code, 201);
    EXPECT_EQ(post.body, "posted");

    auto requests = s.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, "GET");
    EXPECT_EQ(requests.front().path, "/ok?x=1");
    EXPECT_FALSE(requests.front().Header("host").empty());
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().body, std::string("a=\x01\xff", 4));
    s.ClearRequests();
    EXPECT_TRUE(s.Requests().empty());
}

TEST(TestServers, HangingRouteDoesNotBlockStop) {
    ScriptedServer s;
    ASSERT_TRUE(s.Start(R"({"/hang": {"mode": "hang"}})"));
    CurlEasyPtr easy(curl_easy_init());
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, s.Url("/hang").c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 500L);
    EXPECT_EQ(curl_easy_perform(c), CURLE_OPERATION_TIMEDOUT);
    auto t0 = std::chrono::steady_clock::now();
    s.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
}

TEST(TestServers, EdgeCachesWhatTheOriginServes) {
    ScriptedServer origin;
    std::string error;
    ASSERT_TRUE(origin.Start(R"({"/v1/a.bin": {"body": "payload"}})", &error)) << error;
    NginxServer edge;
    ASSERT_TRUE(edge.StartEdge(origin.BaseUrl(), &error)) << error;
    EXPECT_EQ(Fetch(edge.Url("/v1/a.bin")).body, "payload");
    EXPECT_EQ(Fetch(edge.Url("/v1/a.bin")).body, "payload");
    const std::vector<NginxRequest> logged = edge.Requests();
    ASSERT_EQ(logged.size(), 2u) << edge.ErrorLog();
    EXPECT_EQ(logged[0].cache, "MISS");
    EXPECT_EQ(logged[1].cache, "HIT");
    EXPECT_EQ(origin.Requests().size(), 1u);
}

// Run alone, in a program of its own, by the test below: starts a scripted server,
// names its port in the file VQ_TEST_DYING_PORT_FILE and ends the program at once
// (exit code 3), stopping nothing.
TEST(TestServers, DISABLED_ProgramDiesWithAServerRunning) {
    const char* portFile = std::getenv("VQ_TEST_DYING_PORT_FILE");
    ASSERT_NE(portFile, nullptr);
    auto* server = new ScriptedServer; // never stopped
    ASSERT_TRUE(server->Start(R"({"/": {"body": "up"}})"));
    ASSERT_TRUE(WriteTestFile(portFile, std::to_string(server->Port())));
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 3);
#endif
}

TEST(TestServers, ServersOfAProgramThatDiesAreStopped) {
#ifdef _WIN32
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string portFile = dir + "\\port";
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_also_run_disabled_tests "
                           L"--gtest_filter=TestServers.DISABLED_ProgramDiesWithAServerRunning";
    // The dying program's bridge gives up on it 2 s after its last word.
    SetTestEnv("VQ_TEST_DYING_PORT_FILE", portFile);
    SetTestEnv("VQ_HOST_BRIDGE_IDLE_SECONDS", "2");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const bool started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    UnsetTestEnv("VQ_TEST_DYING_PORT_FILE");
    UnsetTestEnv("VQ_HOST_BRIDGE_IDLE_SECONDS");
    ASSERT_TRUE(started);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    ASSERT_EQ(code, 3u) << "the program did not get as far as its server";
    const int port = std::atoi(ReadTestFile(portFile).c_str());
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_TRUE(WaitUntil([&] { return Fetch(url).result == CURLE_COULDNT_CONNECT; }, 20000));
    RemoveTree(dir);
#else
    VQ_SKIP_ON_POSIX("on Linux the servers are the test program's own children, left to whoever ends it");
#endif
}
