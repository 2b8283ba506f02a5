#include "app/start/RaiseWatch.h"

#include <thread>

#include "app/start/win32/LockObjects.h"

struct RaiseWatch::State {
    std::function<void()> onRaise;
    HANDLE raise = nullptr;
    HANDLE stop = nullptr;
    std::thread thread;
};

RaiseWatch::RaiseWatch(std::function<void()> onRaise) : m_state(std::make_unique<State>()) {
    m_state->onRaise = std::move(onRaise);
    // The folder's raise event: the one this process holds with the lock, or, for a
    // window that runs without the lock, one made now under the same name.
    m_state->raise = CreateEventW(nullptr, FALSE, FALSE, LauncherObjectName(L"raise").c_str());
    m_state->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_state->raise == nullptr || m_state->stop == nullptr) return;
    State* state = m_state.get();
    m_state->thread = std::thread([state] {
        const HANDLE waits[2] = {state->stop, state->raise};
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            if (state->onRaise) state->onRaise();
        }
    });
}

RaiseWatch::~RaiseWatch() {
    if (m_state->thread.joinable()) {
        SetEvent(m_state->stop);
        m_state->thread.join();
    }
    if (m_state->raise != nullptr) CloseHandle(m_state->raise);
    if (m_state->stop != nullptr) CloseHandle(m_state->stop);
}
