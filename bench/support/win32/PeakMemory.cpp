/*
 * Asks Windows for the process's peak working set.
 */
#include "bench/support/PeakMemory.h"

#include <windows.h>

#include <psapi.h>

long PeakResidentKib() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    // Divided before the cast, as 3 GiB in bytes would overflow Windows' 32-bit long.
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}
