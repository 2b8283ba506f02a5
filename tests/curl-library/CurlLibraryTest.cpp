// The launcher does not link libcurl: the library is opened by the first call that
// needs it, after the set-up was asked for, and every call then reaches it with its
// arguments intact (options of each type, information read back).
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <string>

#include "download/CurlGlobal.h"
#include "download/CurlHandles.h"
#include "platform/FileIo.h"

namespace {

bool LibcurlMapped() {
    std::string maps;
    EXPECT_TRUE(ReadFileLimited("/proc/self/maps", 64 << 20, maps));
    return maps.find("/libcurl.so") != std::string::npos;
}

size_t Collect(char* bytes, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(bytes, size * count);
    return size * count;
}

} // namespace

TEST(CurlLibrary, OpenedByTheFirstTransferNotByTheSetUpAndCallsArriveIntact) {
    ASSERT_FALSE(LibcurlMapped()) << "libcurl is linked into the program";
    ASSERT_TRUE(CurlGlobalInit());
    EXPECT_FALSE(LibcurlMapped()) << "the set-up alone opened libcurl";

    const std::filesystem::path file = std::filesystem::temp_directory_path() / "vq-curl-library-test.txt";
    {
        UniqueFile out(std::fopen(file.c_str(), "wb"));
        ASSERT_TRUE(out);
        std::fputs("0123456789", out.get());
    }
    const CurlEasyPtr handle(curl_easy_init());
    ASSERT_TRUE(handle);
    EXPECT_TRUE(LibcurlMapped());

    std::string body;
    const std::string url = "file://" + file.string();
    CurlHeaderList headers;
    ASSERT_TRUE(AppendHeader(headers, "X-Test: 1"));
    // An option of each type: text, number, function, object, large number, list.
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str()));
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L));
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &Collect));
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body));
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle.get(), CURLOPT_RESUME_FROM_LARGE, curl_off_t{4}));
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get()));
    ASSERT_EQ(CURLE_OK, curl_easy_perform(handle.get()));
    EXPECT_EQ("456789", body);
    curl_off_t received = -1;
    EXPECT_EQ(CURLE_OK, curl_easy_getinfo(handle.get(), CURLINFO_SIZE_DOWNLOAD_T, &received));
    EXPECT_EQ(6, received);

    // A bad option comes back as libcurl's own answer.
    EXPECT_EQ(CURLE_UNKNOWN_OPTION,
              curl_easy_setopt(handle.get(), static_cast<CURLoption>(CURLOPTTYPE_LONG + 9999), 1L));

    const CurlUrlPtr parsed(curl_url());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(CURLUE_OK, curl_url_set(parsed.get(), CURLUPART_URL, "http://127.0.0.1:8080/a/b?c=d", 0));
    char* path = nullptr;
    ASSERT_EQ(CURLUE_OK, curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0));
    const CurlText owned(path);
    EXPECT_STREQ("/a/b", path);

    std::filesystem::remove(file);
    CurlGlobalCleanup();
}
