/*
 * Chooses the unit by comparing the whole number first and rounds only when printing, so 1048575,
 * one below K * K, comes out as "1024.0K", while 1048576 gives "1.0M".
 */
#include "download/FormatByteSize.h"

#include <cstdio>

std::string FormatByteSize(std::int64_t n) {
    char text[64];
    constexpr std::int64_t K = 1024;
    if (n < K)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
    else if (n < K * K)
        std::snprintf(text, sizeof text, "%.1fK", static_cast<double>(n) / K);
    else if (n < K * K * K)
        std::snprintf(text, sizeof text, "%.1fM", static_cast<double>(n) / (K * K));
    else if (n < K * K * K * K)
        std::snprintf(text, sizeof text, "%.1fG", static_cast<double>(n) / (K * K * K));
    else
        std::snprintf(text, sizeof text, "%.1fT", static_cast<double>(n) / (K * K * K * K));
    return text;
}
