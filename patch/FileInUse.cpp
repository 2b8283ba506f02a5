/*
 * Retries a caller's file change until a steady-clock deadline, with the errno it leaves deciding
 * between another wait and giving up.
 */
#include "patch/FileInUse.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/FileSystem.h"
#include "util/Log.h"

namespace {
// How long a file held by another program is tried again, and how often.
constexpr int kFileInUseRetryMs = 5000;
// Against 5000 ms this allows about 50 retries at most, fewer when change itself is slow.
constexpr int kFileInUseRetryStepMs = 100;
} // namespace

bool ChangeWhileInUse(const std::string& file, const std::function<bool()>& change) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFileInUseRetryMs);
    for (;;) {
        if (change()) return true;
        // Saved at once because the holder lookup and logging below may overwrite errno.
        const int error = errno;
        // Any other error ends the loop without waiting; the deadline counts only after a failure,
        // so change runs at least once.
        if (!IsFileInUse(error) || std::chrono::steady_clock::now() >= deadline) {
            if (IsFileInUse(error)) {
                const std::string holders = FileHolders(file);
                VQ_LOG("a file of the game is in use: %s%s%s", file.c_str(), holders.empty() ? "" : ", held by ",
                       holders.c_str());
            }
            errno = error;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kFileInUseRetryStepMs));
    }
}
