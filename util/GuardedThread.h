#pragma once
// The one way the launcher starts a thread of its own: an exception that escapes
// the thread's function is logged and handed to its owner, never left to end the
// process.
#include <functional>
#include <memory>
#include <string>

#include "platform/Thread.h"

// Starts fn on a new thread (see ThreadHandle). An exception that escapes fn is
// logged as "<name> error: <what>" (with file and line) and handed to onError on
// that thread, after which the thread ends. Null when no thread could be created
// (the caller says so in its own words).
std::shared_ptr<ThreadHandle> StartGuardedThread(const char* name, std::function<void()> fn,
                                                 std::function<void(const std::string& what)> onError = {});
