// The update key built into the launcher. Kept in its own file: the build passes
// VQ_UPDATE_PUBLIC_KEY to this file alone.
#include <atomic>
#include <mutex>

#include "signature/UpdateSignature.h"
#include "util/Log.h"

#ifndef VQ_UPDATE_PUBLIC_KEY
#error "the update key comes from the build (signature/CMakeLists.txt)"
#endif

namespace {
std::mutex g_keyMutex;

std::string BuiltInKey() {
    std::string hex = VQ_UPDATE_PUBLIC_KEY;
    if (hex.empty()) return {};
    std::string bytes;
    if (!ParseUpdateKeyList(hex, bytes)) {
        // Fail closed: a key was meant to be there, so nothing may pass unsigned.
        return std::string(1, '\0');
    }
    return bytes;
}

std::string& CurrentKey() {
    static std::string key = BuiltInKey();
    return key;
}

std::atomic<bool> g_unsignedLogged{false};
} // namespace

std::string GetUpdatePublicKey() {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    return CurrentKey();
}

#ifdef VQ_TEST_SEAMS
bool SetUpdatePublicKeyForTesting(const std::string& hex) {
    std::string bytes;
    if (!hex.empty() && !ParseUpdateKeyList(hex, bytes)) return false;
    std::lock_guard<std::mutex> lock(g_keyMutex);
    CurrentKey() = bytes;
    return true;
}
#endif

void LogUnsignedUpdatesOnce() {
    if (!g_unsignedLogged.exchange(true))
        WriteLog("%s", "update files are not signed: no update public key is built in");
}
