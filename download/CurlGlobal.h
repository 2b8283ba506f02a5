#pragma once
// libcurl's process-wide set-up and clean-up, counted and serialised by one lock so
// that the download engines and the analytics uploads may call them from any thread.

// curl_global_init(CURL_GLOBAL_ALL) under the lock; true on success.
bool CurlGlobalInit();
// curl_global_cleanup() under the lock.
void CurlGlobalCleanup();
