#pragma once
// A plain thread that owns windows and serves their sends: used by tests and by
// headless front ends.
#include <functional>
#include <memory>
#include <thread>

#include "platform/Window.h"

class MessageLoopThread : public MessageLoop {
public:
    // Starts the thread; its loop serves sends until Quit.
    MessageLoopThread();
    // Quits and joins.
    ~MessageLoopThread() override;

    // Runs fn on the loop thread and waits for its result (convenience for tests).
    template <typename F>
    auto Call(F&& fn) -> decltype(fn()) {
        using R = decltype(fn());
        if constexpr (std::is_void_v<R>) {
            Invoke([&] { fn(); });
        } else {
            R result{};
            Invoke([&] { result = fn(); });
            return result;
        }
    }

    // Ends the loop (pending and later sends return 0) and joins the thread.
    void Quit();

    // A nested loop on the owner thread: serves sends until done() is true or
    // timeoutMs passed (negative: no limit). Returns done()'s last value.
    bool RunNested(const std::function<bool()>& done, int timeoutMs = -1);

protected:
    void Wake() override;

private:
    std::thread m_thread;
};
