/*
 * Creates and fills the atomic writer's temporary files and recognises names of their two forms.
 * Open draws random names until one can be created exclusively, and Write then appends through the
 * descriptor that Open keeps. A failed write sets a flag that refuses further writes until the
 * next Open clears it. In test builds, SetReplacementHook and AtReplacement share one hook behind
 * a lock.
 */
#include "platform/AtomicFileNames.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/AtomicFile.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Random.h"

namespace {

constexpr std::string_view kTempPrefix = ".~vq";
constexpr std::size_t kTempDigits = 16;
constexpr std::string_view kOldTempMarker = ".vq";
constexpr std::size_t kOldTempDigits = 12;

std::uint64_t RandomBits() {
    std::uint64_t bits = 0;
    if (!SystemRandomBytes(&bits, sizeof bits)) {
        // No random source: names that still differ within the process and between runs.
        static std::atomic<std::uint64_t> counter{0};
        static const int here = 0;
        bits = (reinterpret_cast<std::uintptr_t>(&here) << 16) ^ ++counter ^
               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return bits;
}

// An empty text passes, so the caller has to fix the length first, as IsTemporaryFileName does.
bool AllLowerHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

#ifdef VQ_TEST_SEAMS
std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}
ReplacementHook& Hook() {
    static ReplacementHook hook;
    return hook;
}
#endif

} // namespace

AtomicFileWriter::~AtomicFileWriter() {
    Abort();
}

bool AtomicFileWriter::Open(const std::string& target) {
    Abort();
    m_target = ToNativePath(target);
    m_failed = false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_temp = TemporaryPathFor(m_target);
        UniqueFd fd = OpenFile(m_temp, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow, 0666);
        if (fd) {
            m_fd = fd.Release();
            return true;
        }
        // Only a name that is already taken is worth another draw; an error such as a missing
        // folder would meet the next name too.
        if (errno != EEXIST) break;
    }
    m_temp.clear();
    return false;
}

bool AtomicFileWriter::Write(const void* data, std::size_t length) {
    if (m_fd < 0 || m_failed) return false;
    if (!WriteAll(m_fd, data, length)) {
        m_failed = true;
        return false;
    }
    return true;
}

std::string NewTemporaryFileName() {
    // Sixteen digits and the terminating zero. The format pads with zeros, so the value 0x2a still
    // gives fourteen zeros and "2a", the fixed length that IsTemporaryFileName asks for.
    char digits[kTempDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(RandomBits()));
    return std::string(kTempPrefix) + digits;
}

bool IsTemporaryFileName(std::string_view name) {
    if (name.size() == kTempPrefix.size() + kTempDigits && name.substr(0, kTempPrefix.size()) == kTempPrefix &&
        AllLowerHex(name.substr(kTempPrefix.size())))
        return true;
    // The suffix is 3 + 12 = 15 bytes and the name must be longer, so "a.vq0123456789ab" (16
    // bytes) passes and the same name without its "a" does not.
    const std::size_t suffix = kOldTempMarker.size() + kOldTempDigits;
    return name.size() > suffix && name.substr(name.size() - suffix, kOldTempMarker.size()) == kOldTempMarker &&
           AllLowerHex(name.substr(name.size() - kOldTempDigits));
}

#ifdef VQ_TEST_SEAMS
void SetReplacementHook(ReplacementHook hook) {
    std::lock_guard<std::mutex> guard(HookLock());
    Hook() = std::move(hook);
}

void AtReplacement(const std::string& nativeTarget) {
    ReplacementHook hook;
    {
        std::lock_guard<std::mutex> guard(HookLock());
        // Copied so that the hook runs without the lock: it may then call SetReplacementHook
        // itself without deadlocking.
        hook = Hook();
    }
    if (hook) hook(nativeTarget);
}
#endif
