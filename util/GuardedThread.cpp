/*
 * Wraps a thread's function so that an exception leaving it ends in Report, which logs it before
 * the owner's handler runs.
 */
#include "util/GuardedThread.h"

#include <exception>
#include <utility>

#include "util/Log.h"

namespace {

void Report(const std::string& name, const std::string& what, const std::function<void(const std::string&)>& onError) {
    VQ_LOG("%s error: %s", name.c_str(), what.c_str());
    if (onError) {
        // Report runs inside a catch block of the thread's function, so a throwing handler would
        // otherwise escape the thread.
        try {
            onError(what);
        } catch (...) {
            VQ_LOG("%s error: the owner's handler failed", name.c_str());
        }
    }
}

} // namespace

std::shared_ptr<ThreadHandle> StartGuardedThread(const char* name, std::function<void()> fn,
                                                 std::function<void(const std::string& what)> onError) {
    // Copied because the thread may outlive the caller's string.
    std::string label = name != nullptr ? name : "thread";
    auto handle = ThreadHandle::Start([label, fn = std::move(fn), onError = std::move(onError)] {
        try {
            // Calling an empty std::function would throw bad_function_call; here the thread just
            // ends.
            if (fn) {
                fn();
            }
        } catch (const std::exception& e) {
            Report(label, e.what(), onError);
        } catch (...) {
            Report(label, "unknown exception", onError);
        }
    });
    return handle;
}
