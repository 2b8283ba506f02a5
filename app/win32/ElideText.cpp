#include "app/win32/ElideText.h"

namespace {

int TextWidth(HDC dc, const std::wstring& text) {
    SIZE size = {};
    if (text.empty()) return 0;
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

bool IsHighSurrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

// keep characters of the text in all: the first half (rounded up) and the last half,
// never splitting a surrogate pair.
std::wstring Shortened(const std::wstring& text, std::size_t keep) {
    std::size_t head = (keep + 1) / 2;
    std::size_t tail = keep - head;
    if (head > 0 && IsHighSurrogate(text[head - 1])) --head;
    std::size_t tailStart = text.size() - tail;
    if (tail > 0 && tailStart > 0 && IsHighSurrogate(text[tailStart - 1])) ++tailStart;
    return text.substr(0, head) + L'\u2026' + text.substr(tailStart);
}

} // namespace

std::wstring ElideTextMiddle(HDC dc, const std::wstring& text, int width) {
    if (TextWidth(dc, text) <= width) return text;
    // The most characters that still fit, found by halving: a wider keep is never
    // narrower on screen.
    std::size_t low = 0;
    std::size_t high = text.size() - 1;
    while (low < high) {
        std::size_t mid = (low + high + 1) / 2;
        if (TextWidth(dc, Shortened(text, mid)) <= width) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return Shortened(text, low);
}
