#pragma once
#include <cstdint>
#include <string>

// A byte count or speed as a short text: below 1024 the number itself (negative
// values too), then one decimal with K, M, G or T (powers of 1024): 1536 -> "1.5K".
std::string FormatByteSize(std::int64_t n);
