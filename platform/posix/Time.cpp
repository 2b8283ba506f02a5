#include "platform/Time.h"

#include <cerrno>
#include <ctime>

std::uint32_t GetTickCount32() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms); // wraps every 49.7 days, as callers expect
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    timespec left{};
    left.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    left.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

bool LocalTimeOf(std::time_t t, std::tm& local) {
    return localtime_r(&t, &local) != nullptr;
}
