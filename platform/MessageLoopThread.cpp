#include "platform/MessageLoopThread.h"

#include <algorithm>
#include <chrono>
#include <future>

MessageLoopThread::MessageLoopThread() {
    std::promise<void> bound;
    std::future<void> ready = bound.get_future();
    m_thread = std::thread([this, &bound] {
        BindToCurrentThread();
        bound.set_value();
        while (!IsClosed()) {
            ProcessPending();
            WaitForWork(-1);
        }
    });
    // Calls made right after construction must already go to the loop thread.
    ready.wait();
}

MessageLoopThread::~MessageLoopThread() {
    Quit();
}

void MessageLoopThread::Quit() {
    Close();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // Quit from one of the loop's own handlers: the loop ends when that
            // handler returns; it cannot join itself.
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

bool MessageLoopThread::RunNested(const std::function<bool()>& done, int timeoutMs) {
    if (!IsOwnerThread()) {
        return done();
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        ProcessPending();
        if (done()) {
            return true;
        }
        if (IsClosed()) {
            return done();
        }
        int slice = 10; // done() may turn true without a queued call: look again soon
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return done();
            }
            slice = static_cast<int>(std::min<long long>(left, slice));
        }
        WaitForWork(slice);
    }
}

void MessageLoopThread::Wake() {
    // Nothing to do: the loop thread waits in WaitForWork, which every queued call
    // already wakes.
}
