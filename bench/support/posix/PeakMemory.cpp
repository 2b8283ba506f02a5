/*
 * Scans the kernel's status text for this process's peak line.
 */
#include "bench/support/PeakMemory.h"

#include <cstdlib>
#include <fstream>
#include <string>

long PeakResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value is already in KiB; strtol skips the padding before it.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}
