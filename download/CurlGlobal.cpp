/*
 * Puts one mutex around libcurl's global set-up and clean-up, and around the test builds' CA path.
 */
#include "download/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace {
std::mutex& CurlGlobalLock() {
    // Made on first use, so a caller running during static initialisation still finds a
    // constructed lock.
    static std::mutex lock;
    return lock;
}
#ifdef VQ_TEST_SEAMS
std::string& TestCaFile() {
    static std::string path; // under CurlGlobalLock
    return path;
}
#endif
} // namespace

bool CurlGlobalInit() {
    std::lock_guard<std::mutex> guard(CurlGlobalLock());
    return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}

void CurlGlobalCleanup() {
    std::lock_guard<std::mutex> guard(CurlGlobalLock());
    curl_global_cleanup();
}

std::string DownloadCaFile() {
#ifdef VQ_TEST_SEAMS
    std::lock_guard<std::mutex> guard(CurlGlobalLock());
    // The returned copy is made before guard releases the lock.
    return TestCaFile();
#else
    return {};
#endif
}

#ifdef VQ_TEST_SEAMS
void SetDownloadCaFileForTesting(const std::string& path) {
    std::lock_guard<std::mutex> guard(CurlGlobalLock());
    TestCaFile() = path;
}
#endif
