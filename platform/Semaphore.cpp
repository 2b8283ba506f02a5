/*
 * Counts free units under a mutex; Release adds units and wakes waiters, and Wait blocks on the
 * condition variable until it can take one.
 */
#include "platform/Semaphore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct Semaphore::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    int maximum = 0;
};

Semaphore::Semaphore(int initialCount, int maximumCount) : m_impl(std::make_unique<Impl>()) {
    m_impl->count = initialCount;
    m_impl->maximum = maximumCount;
}

Semaphore::~Semaphore() = default;

bool Semaphore::Release(int count) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Compares with the room left, so the sum cannot overflow. With maximum 5 and count 3,
    // releasing 3 is refused and nothing is added.
    if (count <= 0 || count > m_impl->maximum - m_impl->count) {
        return false;
    }
    m_impl->count += count;
    if (count == 1) {
        m_impl->cv.notify_one();
    } else {
        m_impl->cv.notify_all();
    }
    return true;
}

bool Semaphore::Wait(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    auto available = [this] { return m_impl->count > 0; };
    if (milliseconds < 0) {
        m_impl->cv.wait(lock, available);
    } else if (!m_impl->cv.wait_for(lock, std::chrono::milliseconds(milliseconds), available)) {
        return false;
    }
    // Still under the lock that saw the count above zero, so no other waiter can take the same
    // unit.
    --m_impl->count;
    return true;
}
