// The shared test servers themselves: every later test relies on them.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "download/CurlHandles.h"
#include "support/TestServers.h"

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
    std::string root = MakeTempDir();
    ASSERT_TRUE(WriteTestFile(root + "/sub/a.bin", std::string("\0\1\2abc", 6)));
    int port = 0;
    {
        NginxServer nginx;
        std::string error;
        ASSERT_TRUE(nginx.Start(root, &error)) << error;
        port = nginx.Port();
        Fetched f = Fetch(nginx.Url("/sub/a.bin"));
        EXPECT_EQ(f.code, 200);
        EXPECT_EQ(f.body, std::string("\0\1\2abc", 6));
        EXPECT_EQ(Fetch(nginx.Url("/missing")).code, 404);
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
