/*
 * Turns raw progress numbers into display text and number text back into doubles. Doubles are made
 * finite or clamped before they are formatted or cast, so odd input yields a plain value instead
 * of undefined behaviour. Bytes passes through TruncInt64 first, and Fraction builds on Decimal.
 */
#include "app/flow/ProgressText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "download/FormatByteSize.h"
#include "util/StringUtil.h"

namespace {
std::wstring Widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}
} // namespace

std::wstring Fixed2(double value) {
    if (!std::isfinite(value)) value = 0;
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    // A number too long for the buffer, such as 1e70, ends here.
    if (result.ec != std::errc()) return L"0.00";
    return Widen(std::string(buffer, result.ptr));
}

std::wstring Decimal(long long value) {
    return Widen(std::to_string(value));
}

std::wstring Fraction(long long a, long long b) {
    return Decimal(a) + L"/" + Decimal(b);
}

std::wstring TimeSpan(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char buffer[32];
    // 90061 seconds is 25 h 1 min 1 s and gives 01:01:01.
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>((seconds / 3600) % 24),
                  static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
    return Widen(buffer);
}

std::wstring Bytes(double bytes) {
    return Utf8ToWide(FormatByteSize(TruncInt64(bytes)));
}

int TruncInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

std::int64_t TruncInt64(double value) {
    if (std::isnan(value)) return 0;
    // The largest int64 is not exact as a double and rounds up to 2^63, so the limit sits slightly
    // below it.
    if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

double Percent(double part, double whole) {
    if (whole == 0) return 0;
    double p = part / whole * 100.0;
    return std::isfinite(p) ? p : 0;
}

double ParseNumberText(const std::string& text) {
    const char* p = text.c_str();
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // from_chars accepts a minus sign but not a plus. It stops at the first character that does
    // not fit, so "12.5 KB" gives 12.5.
    if (*p == '+') ++p;
    double value = 0;
    auto result = std::from_chars(p, text.c_str() + text.size(), value);
    if (result.ec != std::errc() || !std::isfinite(value)) return 0;
    return value;
}
