#include "platform/Time.h"

#include <chrono>

#include "platform/win32/WidePath.h"

std::uint32_t GetTickCount32() {
    // From the performance counter rather than the system's tick count, which moves in
    // steps of about 16 ms: timings of short transfers and waits stay exact.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count()); // wraps every 49.7 days, as callers expect
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    Sleep(milliseconds);
}
