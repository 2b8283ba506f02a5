/*
 * Runs a function on a detached thread and reports its end through a small state object. The
 * handle and the worker share ownership of that state, so either may go first. The worker clears
 * the running flag and then wakes waiters.
 */
#include "platform/Thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct ThreadHandle::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool running = true;
};

std::shared_ptr<ThreadHandle> ThreadHandle::Start(std::function<void()> fn) {
    try {
        auto handle = std::make_shared<ThreadHandle>();
        handle->m_state = std::make_shared<State>();
        std::thread worker([state = handle->m_state, fn = std::move(fn)]() mutable {
            // A worker thread never takes the process down with an exception.
            try {
                if (fn) {
                    fn();
                }
            } catch (...) {}
            // Release what fn captured before anyone is told it has ended.
            try {
                fn = nullptr;
            } catch (...) {}
            {
                // Changing the flag under the mutex keeps a waiter from missing the wake-up
                // between its check and its sleep.
                std::lock_guard<std::mutex> lock(state->mutex);
                state->running = false;
            }
            state->cv.notify_all();
        });
        worker.detach();
        return handle;
    } catch (...) {
        // Also reached when std::thread cannot start a thread and throws.
        return nullptr;
    }
}

bool ThreadHandle::IsRunning() const {
    // A handle not made by Start has no state and counts as ended.
    if (!m_state) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->running;
}

bool ThreadHandle::Wait(int milliseconds) const {
    if (!m_state) {
        return true;
    }
    std::unique_lock<std::mutex> lock(m_state->mutex);
    auto ended = [this] { return !m_state->running; };
    if (milliseconds < 0) {
        m_state->cv.wait(lock, ended);
        return true;
    }
    return m_state->cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ended);
}
