#pragma once
// Owners of libcurl's handles: each is freed by libcurl's own call for it when its
// owner goes. Every handle the launcher makes is held by one of these.
#include <curl/curl.h>

#include <memory>

struct CurlEasyCleanup {
    void operator()(CURL* handle) const {
        if (handle) curl_easy_cleanup(handle);
    }
};
// An easy handle (curl_easy_init).
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlHeaderListFree {
    void operator()(curl_slist* list) const {
        if (list) curl_slist_free_all(list);
    }
};
// A list of request headers (curl_slist_append). A handle that was given the list
// must not perform after the list is freed.
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListFree>;

// Appends a header line to list; false (the list as it was) when libcurl cannot.
inline bool AppendHeader(CurlHeaderList& list, const char* line) {
    curl_slist* longer = curl_slist_append(list.get(), line);
    if (!longer) return false;
    list.release();
    list.reset(longer);
    return true;
}

struct CurlUrlCleanup {
    void operator()(CURLU* url) const {
        if (url) curl_url_cleanup(url);
    }
};
// A parsed URL (curl_url).
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlCleanup>;

struct CurlFree {
    void operator()(char* text) const {
        if (text) curl_free(text);
    }
};
// Text that libcurl allocated for the caller.
using CurlText = std::unique_ptr<char, CurlFree>;
