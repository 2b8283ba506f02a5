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
// The one decoding rule for narrow text that comes from a server file or a package
// (paths, names, versions): text that is valid UTF-8 stays as it is; any other text
// is code page 936 and becomes UTF-8, a byte that starts no character of it turning
// into '?'. Text that is both (the code page 936 bytes of "鍦板湒" are the UTF-8 of
// "地圖") reads as UTF-8. Empty past the converter's size limits (half a million
// characters).
std::string ServerTextToUtf8(const std::string& text);
// Writes every byte of text but ASCII letters, digits and & . / : @ \ (and, with
// keepQueryMarks, # and ?) as "%" and two upper-case hexadecimal digits.
std::string PercentEncode(const std::string& text, bool keepQueryMarks);
// Percent-encodes the UTF-8 bytes of a URL after its scheme and server (up to and
// including the first "/" at or after its ninth byte) with PercentEncode. With
// keepQueryMarks false the URL is a path alone, whose names may hold "#" and "?".
std::string UrlEncodePath(const std::string& url, bool keepQueryMarks = true);
