#pragma once
// libcurl's process-wide set-up and clean-up, counted and serialised by one lock so
// that the download engines and the analytics uploads may call them from any thread;
// and the certificate authorities the engines' HTTPS transfers trust.
#include <string>

// curl_global_init(CURL_GLOBAL_ALL) under the lock; true on success.
bool CurlGlobalInit();
// curl_global_cleanup() under the lock.
void CurlGlobalCleanup();

// The CA file the engines' transfers verify servers against; empty: none is named,
// and libcurl verifies against the system's authorities (Windows: its certificate
// store). HTTPS is never accepted unverified.
std::string DownloadCaFile();
#ifdef VQ_TEST_SEAMS
// Test builds only: the transfers trust the authorities of this PEM file alone (empty:
// the system's again). Under wine, Schannel refuses no certificate without one.
void SetDownloadCaFileForTesting(const std::string& path);
#endif
