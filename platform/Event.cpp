#include "platform/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct Event::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    bool manualReset;
    bool signalled;
};

Event::Event(bool manualReset, bool initialState) : m_impl(std::make_unique<Impl>()) {
    m_impl->manualReset = manualReset;
    m_impl->signalled = initialState;
}

Event::~Event() = default;

void Event::Set() {
    // Notified under the lock: a waiter that wakes may destroy the event at once
    // (a one-shot completion signal), so Set must be done with it by then.
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->signalled = true;
    if (m_impl->manualReset) {
        m_impl->cv.notify_all();
    } else {
        m_impl->cv.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->signalled = false;
}

bool Event::Wait(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    auto signalled = [this] { return m_impl->signalled; };
    bool got;
    if (milliseconds < 0) {
        m_impl->cv.wait(lock, signalled);
        got = true;
    } else if (milliseconds == 0) {
        // A poll (the cancel check before every file of a repair): looking at the
        // state is enough, a timed wait would still cost a system call.
        got = signalled();
    } else {
        got = m_impl->cv.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled);
    }
    if (got && !m_impl->manualReset) {
        m_impl->signalled = false;
    }
    return got;
}
