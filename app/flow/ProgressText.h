// The numbers and texts of the progress the window shows: percentages, byte
// counts, counts of files and the remaining time, made without the process locale
// (the window sets the user's locale, whose decimal mark may be a comma), and the
// number texts the procedures send.
#pragma once

#include <cstdint>
#include <string>

// "%.2f" of value; a value that is not finite reads as 0.
std::wstring Fixed2(double value);
// Decimal digits of value.
std::wstring Decimal(long long value);
// "a/b".
std::wstring Fraction(long long a, long long b);
// "%H:%M:%S" of a span: hours of the day, whole days dropped; below 0 reads as 0.
std::wstring TimeSpan(std::int64_t seconds);
// A byte count as the window shows it (FormatByteSize of its whole part).
std::wstring Bytes(double bytes);

// Truncation toward zero that cannot overflow: NaN gives 0, out-of-range clamps.
int TruncInt(double value);
std::int64_t TruncInt64(double value);
// part / whole × 100; a whole of 0 (nothing announced yet) reads as 0 %, and so does
// anything not finite.
double Percent(double part, double whole);
// A "%lf" number text: leading white space and a sign allowed; anything that is
// not a finite number reads as 0.
double ParseNumberText(const std::string& text);
