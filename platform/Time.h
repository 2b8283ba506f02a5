#pragma once
#include <cstdint>
#include <ctime>

// Milliseconds since an arbitrary start, 32 bits, wrapping.
std::uint32_t GetTickCount32();
void SleepMilliseconds(std::uint32_t milliseconds);
// The broken-down local time of t, safe from any thread; false when it cannot be told.
bool LocalTimeOf(std::time_t t, std::tm& local);
