#pragma once
// Windows: the window's side of "one launcher per installation". While a RaiseWatch
// lives, a second start of this installation (which finds the folder's launcher
// taken and ends) makes onRaise run, on a thread of the watch's own; the window then
// brings itself to the front on its GUI thread (post a message to it from onRaise).
// The second start passes its right to take the foreground to this process before it
// asks, so that the window can really come forward.
#include <functional>
#include <memory>

class RaiseWatch {
public:
    explicit RaiseWatch(std::function<void()> onRaise);
    // Stops the watch and waits for its thread: onRaise never runs after it returns.
    ~RaiseWatch();
    RaiseWatch(const RaiseWatch&) = delete;
    RaiseWatch& operator=(const RaiseWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
