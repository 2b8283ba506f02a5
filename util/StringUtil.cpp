#include "util/StringUtil.h"

#include "platform/Text.h"

#include "platform/CodePage.h"
#include "platform/ThreadOwned.h"
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// One UTF-8 sequence decoded: its code point and its length in bytes. A malformed
// sequence (a bad lead byte, a missing continuation byte, an overlong form, a
// surrogate, above U+10FFFF) is not valid; its length is then the bytes read so far
// (at least one), where a lenient reader goes on.
struct Utf8Step {
    std::uint32_t cp;
    std::size_t length;
    bool valid;
};

Utf8Step DecodeUtf8(const unsigned char* p, std::size_t n, std::size_t i) {
    const unsigned char c = p[i];
    if (c < 0x80) return {c, 1, true};
    std::size_t extra;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return {0, 1, false};
    }
    std::size_t k = 1;
    for (; k <= extra && i + k < n; ++k) {
        const unsigned char t = p[i + k];
        if ((t & 0xC0) != 0x80) break;
        cp = (cp << 6) | (t & 0x3F);
    }
    if (k <= extra || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return {0, k, false};
    return {cp, extra + 1, true};
}

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, <= U+10FFFF).
bool IsValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = DecodeUtf8(p, text.size(), i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

constexpr const char* kErrMemory = "<ERR_MEMORY>";
constexpr std::size_t kMaxUtf16Units = 0x7FFFF; // input length + 1 must not exceed this
constexpr std::size_t kMaxUtf8Buffer = 524288;  // the byte buffer must stay below this

// Scratch buffers of the code page 936 conversion: they grow on demand and are kept.
// One pair per thread, so that two downloads converting at once cannot corrupt each
// other's text.
std::u16string& Utf16Scratch() {
    static ThreadOwned<std::u16string> scratch;
    return scratch.Get();
}
std::string& Utf8Scratch() {
    static ThreadOwned<std::string> scratch;
    return scratch.Get();
}

} // namespace

int SplitByComma(const std::string& text, std::vector<std::string>& list) {
    list.clear();
    int count = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) {
            list.push_back(text.substr(start, comma - start));
            ++count;
        }
        start = comma + 1;
    }
    return count;
}

void RemoveWhitespace(std::string& text) {
    std::size_t w = 0;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text[w++] = c;
    }
    text.resize(w);
}

std::string BackslashToSlash(const std::string& text) {
    std::string out = text;
    // In UTF-8 no byte of a multi-byte character can equal '\', so every one is a
    // separator. Text that is not UTF-8 is taken as code page 936, where the second
    // byte of a double-byte character may equal '\' and must be left alone.
    if (IsValidUtf8(text)) {
        for (char& c : out)
            if (c == '\\') c = '/';
        return out;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c > 128 && c != 255) {
            ++i; // lead byte: step over its second byte
            continue;
        }
        if (c == '\\') out[i] = '/';
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const Utf8Step step = DecodeUtf8(p, n, i);
        // A malformed sequence: one replacement character for its bytes so far.
        const std::uint32_t cp = step.valid ? step.cp : 0xFFFD;
        if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
            // Wide text is UTF-16 where wchar_t has 16 bits (Windows): a surrogate pair.
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i += step.length;
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto cp = static_cast<std::uint32_t>(text[i]);
        // A high surrogate followed by a low one is one code point (UTF-16 wide text).
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

void Cp936ToUtf8(const std::string& text, std::string& output) {
    // The text ends at its first zero byte, as a zero-terminated string does.
    std::size_t length = std::strlen(text.c_str());
    if (length + 1 > kMaxUtf16Units) {
        output = kErrMemory;
        return;
    }
    std::u16string& units = Utf16Scratch();
    if (!Cp936ToUtf16(text.c_str(), length, units)) {
        output = kErrMemory;
        return;
    }
    if (units.size() + 1 > kMaxUtf16Units) {
        output = kErrMemory;
        return;
    }

    // Room for three bytes per UTF-16 unit and a terminator, in whole 4-byte words.
    std::size_t bufferSize = (units.size() * 2) / 2 * 3 + 4;
    bufferSize = (bufferSize + 3) & ~static_cast<std::size_t>(3);
    if (bufferSize >= kMaxUtf8Buffer) {
        output = kErrMemory;
        return;
    }

    // Each UTF-16 unit is encoded on its own; a surrogate unit becomes three bytes.
    std::string& bytes = Utf8Scratch();
    bytes.clear();
    for (char16_t u : units) {
        std::size_t need = u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
        if (bytes.size() + need + 1 > bufferSize) break;
        if (u == 0) break; // the result ends at the first zero
        if (u < 0x80) {
            bytes += static_cast<char>(u);
        } else if (u < 0x800) {
            bytes += static_cast<char>(0xC0 | (u >> 6));
            bytes += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            bytes += static_cast<char>(0xE0 | (u >> 12));
            bytes += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    output = bytes;
}

std::string PercentEncode(const std::string& text, bool keepQueryMarks) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char byte : text) {
        const unsigned char c = static_cast<unsigned char>(byte);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '&' ||
                          c == '.' || c == '/' || c == ':' || c == '@' || c == '\\' ||
                          (keepQueryMarks && (c == '#' || c == '?'));
        if (keep) {
            out += byte;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string UrlEncodePath(const std::string& url, bool keepQueryMarks) {
    // Narrow strings are UTF-8 already: the bytes are encoded as they stand.
    std::size_t start = 0;
    if (url.size() > 8) {
        const std::size_t slash = url.find('/', 8);
        if (slash != std::string::npos) start = slash + 1;
    }
    return url.substr(0, start) + PercentEncode(url.substr(start), keepQueryMarks);
}

std::string ServerTextToUtf8(const std::string& text) {
    if (IsValidUtf8(text)) return text;
    std::string out;
    Cp936ToUtf8(text, out);
    // Past the converter's size limits the text is no name of ours: nothing.
    return out == kErrMemory ? std::string() : out;
}
