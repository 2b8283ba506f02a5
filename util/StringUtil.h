#pragma once
// Text helpers and conversions. Narrow strings are UTF-8 unless a name says otherwise.
#include <string>
#include <vector>

// Clears list, appends the non-empty pieces between commas; returns their number.
int SplitByComma(const std::string& text, std::vector<std::string>& list);
// Removes every blank, tab, CR and LF in place.
void RemoveWhitespace(std::string& text);
// '\' -> '/', stepping over the second byte of a double-byte character.
std::string BackslashToSlash(const std::string& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// Code page 936 -> UTF-8 (through UTF-16, each unit encoded on its own);
// "<ERR_MEMORY>" past the size limits.
void Cp936ToUtf8(const std::string& text, std::string& output);
// Percent-encodes the UTF-8 bytes of a URL after its scheme and server.
std::string UrlEncodePath(const std::string& url);
