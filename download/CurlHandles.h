#pragma once
// Owners of libcurl's handles: each is freed by libcurl's own call for it when its
// owner goes. Every handle the launcher makes is held by one of these.
#include <curl/curl.h>

#include <memory>

// Calls Free (curl_easy_cleanup and the like) on a held handle.
template <auto Free>
struct CurlFreer {
    template <typename T>
    void operator()(T* handle) const {
        if (handle) Free(handle);
    }
};

// An easy handle (curl_easy_init).
using CurlEasyPtr = std::unique_ptr<CURL, CurlFreer<curl_easy_cleanup>>;
// A list of request headers (curl_slist_append). A handle that was given the list
// must not perform after the list is freed.
using CurlHeaderList = std::unique_ptr<curl_slist, CurlFreer<curl_slist_free_all>>;
// A parsed URL (curl_url).
using CurlUrlPtr = std::unique_ptr<CURLU, CurlFreer<curl_url_cleanup>>;
// Text that libcurl allocated for the caller.
using CurlText = std::unique_ptr<char, CurlFreer<curl_free>>;

// Appends a header line to list; false (the list as it was) when libcurl cannot.
inline bool AppendHeader(CurlHeaderList& list, const char* line) {
    curl_slist* longer = curl_slist_append(list.get(), line);
    if (!longer) return false;
    list.release(); // longer is the same list when it held lines already
    list.reset(longer);
    return true;
}
