// libcurl, opened with dlopen when the first transfer needs it rather than by the
// dynamic loader at start-up: libcurl and the thirty-odd libraries it needs would
// otherwise be loaded and relocated before the launcher's window can show. This
// file defines the libcurl functions the launcher calls, each passing the call on
// to the library's own function. curl_global_init only notes the request until the
// library is opened; the first other call opens it and makes the noted set-ups.
// When the library cannot be opened, that is logged once and every call fails as
// libcurl's own calls fail (no handle, CURLE_FAILED_INIT), so downloads fail their
// attempts as they do when libcurl's set-up fails.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "util/Log.h"

namespace {

const char* const kCurlLibrary = "libcurl.so.4";

struct CurlApi {
    CURLcode (*global_init)(long);
    void (*global_cleanup)();
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    void (*easy_reset)(CURL*);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    void (*free)(void*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
};

// The opened library's functions, once it is open; the state below under the lock.
std::atomic<const CurlApi*> g_api{nullptr};
struct LoaderState {
    std::mutex lock;
    CurlApi api{};
    bool tried = false;
    // Set-ups asked for before the library was opened, and their flags.
    int pendingInits = 0;
    long pendingFlags = 0;
};
LoaderState& Loader() {
    static LoaderState state;
    return state;
}

template <typename F>
bool Resolve(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

bool ResolveAll(void* library, CurlApi& api) {
    return Resolve(library, "curl_global_init", api.global_init) &&
           Resolve(library, "curl_global_cleanup", api.global_cleanup) &&
           Resolve(library, "curl_easy_init", api.easy_init) &&
           Resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
           Resolve(library, "curl_easy_reset", api.easy_reset) &&
           Resolve(library, "curl_easy_perform", api.easy_perform) &&
           Resolve(library, "curl_easy_setopt", api.easy_setopt) &&
           Resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
           Resolve(library, "curl_slist_append", api.slist_append) &&
           Resolve(library, "curl_slist_free_all", api.slist_free_all) && Resolve(library, "curl_free", api.free) &&
           Resolve(library, "curl_url", api.url) && Resolve(library, "curl_url_cleanup", api.url_cleanup) &&
           Resolve(library, "curl_url_get", api.url_get) && Resolve(library, "curl_url_set", api.url_set);
}

// Opens the library on the first call; null when it cannot be opened.
const CurlApi* Api() {
    if (const CurlApi* api = g_api.load(std::memory_order_acquire)) return api;
    LoaderState& state = Loader();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.tried) return g_api.load(std::memory_order_relaxed);
    state.tried = true;
    void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr || !ResolveAll(library, state.api)) {
        const char* reason = ::dlerror();
        VQ_LOG("libcurl cannot be loaded: %s", reason ? reason : "a function is missing");
        return nullptr;
    }
    for (; state.pendingInits > 0; --state.pendingInits) {
        if (state.api.global_init(state.pendingFlags) != CURLE_OK) VQ_LOG("curl_global_init Error");
    }
    g_api.store(&state.api, std::memory_order_release);
    return &state.api;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    LoaderState& state = Loader();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.tried) {
            ++state.pendingInits;
            state.pendingFlags |= flags;
            return CURLE_OK;
        }
    }
    const CurlApi* api = Api();
    return api ? api->global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup() {
    LoaderState& state = Loader();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.tried) {
            if (state.pendingInits > 0) --state.pendingInits;
            return;
        }
    }
    if (const CurlApi* api = Api()) api->global_cleanup();
}

CURL* curl_easy_init() {
    const CurlApi* api = Api();
    return api ? api->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    if (const CurlApi* api = Api()) api->easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
    if (const CurlApi* api = Api()) api->easy_reset(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
    const CurlApi* api = Api();
    return api ? api->easy_perform(handle) : CURLE_FAILED_INIT;
}

// The option's number tells the type of its one argument, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const CurlApi* api = Api();
    if (!api) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = api->easy_setopt(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = api->easy_setopt(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        result = api->easy_setopt(handle, option, va_arg(args, AnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = api->easy_setopt(handle, option, va_arg(args, curl_off_t));
    } else {
        result = api->easy_setopt(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

// Every piece of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    const CurlApi* api = Api();
    if (!api) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return api->easy_getinfo(handle, info, out);
}

curl_slist* curl_slist_append(curl_slist* list, const char* line) {
    const CurlApi* api = Api();
    return api ? api->slist_append(list, line) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const CurlApi* api = Api()) api->slist_free_all(list);
}

void curl_free(void* text) {
    if (const CurlApi* api = Api()) api->free(text);
}

CURLU* curl_url() {
    const CurlApi* api = Api();
    return api ? api->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    if (const CurlApi* api = Api()) api->url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
    const CurlApi* api = Api();
    return api ? api->url_get(url, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
    const CurlApi* api = Api();
    return api ? api->url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

} // extern "C"
