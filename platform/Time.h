#pragma once
#include <cstdint>

// Milliseconds since an arbitrary start, 32 bits, wrapping.
std::uint32_t GetTickCount32();
void SleepMilliseconds(std::uint32_t milliseconds);
