#pragma once
// Text in the code page that Simplified Chinese Windows writes (936), as servers and
// packages made there carry it.
#include <cstddef>
#include <string>

// Code page 936 bytes -> UTF-16 units. A byte sequence that is not valid code page
// 936 becomes '?' and the conversion goes on after its first byte. False when the
// system has no such conversion.
bool Cp936ToUtf16(const char* text, std::size_t length, std::u16string& out);
