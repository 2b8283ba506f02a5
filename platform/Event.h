#pragma once
// Manual- or auto-reset events.
#include <memory>

class Event {
public:
    explicit Event(bool manualReset, bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits up to milliseconds (negative: no limit; 0: poll). True when signalled;
    // an auto-reset event is reset by the wait that sees it.
    bool Wait(int milliseconds);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
