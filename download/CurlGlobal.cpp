/*
 * Both functions take one mutex, built on first use so that even a call during static
 * initialisation finds it ready.
 */
#include "download/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace {
std::mutex& CurlGlobalLock() {
    static std::mutex lock;
    return lock;
}
} // namespace

bool CurlGlobalInit() {
    std::lock_guard<std::mutex> guard(CurlGlobalLock());
    return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}

void CurlGlobalCleanup() {
    std::lock_guard<std::mutex> guard(CurlGlobalLock());
    curl_global_cleanup();
}
