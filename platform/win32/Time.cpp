#include "platform/Time.h"

#include "platform/win32/WidePath.h"

std::uint32_t GetTickCount32() {
    return GetTickCount(); // wraps every 49.7 days, as callers expect
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    Sleep(milliseconds);
}
