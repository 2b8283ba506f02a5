#pragma once
// A thread that can be asked whether it still runs and released without waiting.
#include <functional>
#include <memory>

class ThreadHandle {
public:
    // Starts fn on a new thread. The thread is never joined by the handle: closing
    // or destroying the handle releases it and the thread ends on its own.
    // Null when no thread could be created. An exception thrown by fn ends the
    // thread quietly.
    static std::shared_ptr<ThreadHandle> Start(std::function<void()> fn);

    // True while fn has not returned.
    bool IsRunning() const;
    // Waits up to milliseconds (negative: no limit) for fn to return; true when it did.
    bool Wait(int milliseconds) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
