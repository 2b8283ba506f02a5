#pragma once
// A counting semaphore with a maximum count.
#include <memory>

class Semaphore {
public:
    Semaphore(int initialCount, int maximumCount);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds count; false (and nothing added) when that would pass the maximum.
    bool Release(int count = 1);
    // Waits up to milliseconds (negative: no limit; 0: poll) for a count above zero
    // and takes one; false when none came.
    bool Wait(int milliseconds);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
