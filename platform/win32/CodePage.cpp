#include "platform/CodePage.h"

#include <windows.h>

#include <climits>

namespace {

constexpr UINT kCodePage936 = 936;

// The units of one run of valid code page 936 text; false when it holds a sequence
// that is not.
bool ConvertStrict(const char* text, std::size_t length, std::u16string& out) {
    if (length == 0) return true;
    if (length > static_cast<std::size_t>(INT_MAX)) return false;
    const int n = MultiByteToWideChar(kCodePage936, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    return MultiByteToWideChar(kCodePage936, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                               reinterpret_cast<wchar_t*>(out.data() + at), n) == n;
}

bool IsLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

} // namespace

bool Cp936ToUtf16(const char* text, std::size_t length, std::u16string& out) {
    out.clear();
    if (ConvertStrict(text, length, out)) return true;
    // Text with a sequence that is not code page 936: one character at a time, so
    // that a bad byte becomes '?' and the next byte starts afresh.
    out.clear();
    std::size_t i = 0;
    while (i < length) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t width = IsLeadByte(c) && i + 1 < length ? 2 : 1;
        const std::size_t before = out.size();
        if (ConvertStrict(text + i, width, out)) {
            i += width;
            continue;
        }
        out.resize(before);
        out += u'?';
        ++i;
    }
    return true;
}
