#include "download/HttpResponse.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Text.h"

namespace {

// The blanks around a header line and its value: HTTP's optional whitespace (blank
// and tab) and the line's end. Not TrimBlanks: a vertical tab or form feed at a
// value's edge belongs to the value, and makes a validator unusable.
std::string_view TrimHeaderBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

} // namespace

void HttpResponse::Clear() {
    status = 0;
    etag.clear();
    lastModified.clear();
    hasRange = false;
}

void HttpResponse::ReadHeaderLine(std::string_view data) {
    const std::string_view line = TrimHeaderBlanks(data);
    if (line.substr(0, 5) == "HTTP/") {
        Clear();
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) status = std::atol(std::string(line.substr(space + 1, 3)).c_str());
        return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    // Header names are ASCII tokens, compared without regard to case.
    const std::string name = AsciiLower(line.substr(0, colon));
    const std::string_view value = TrimHeaderBlanks(line.substr(colon + 1));
    if (name == "etag")
        etag = value;
    else if (name == "last-modified")
        lastModified = value;
    else if (name == "content-range")
        hasRange = ParseContentRange(value, rangeFirst, rangeLast, rangeTotal);
}

std::string HttpResponse::Validator() const {
    if (UsableValidator(etag) && etag.rfind("W/", 0) != 0) return etag;
    if (UsableValidator(lastModified)) return lastModified;
    return {};
}

bool ParseContentRange(std::string_view value, std::int64_t& first, std::int64_t& last, std::int64_t& total) {
    if (value.substr(0, 6) != "bytes ") return false;
    const std::string text(value.substr(6));
    long long a = -1, b = -1, t = -1;
    int used = 0;
    if (std::sscanf(text.c_str(), "%lld-%lld/%lld%n", &a, &b, &t, &used) != 3 ||
        static_cast<std::size_t>(used) != text.size() || a < 0 || b < a || t <= b)
        return false;
    first = a;
    last = b;
    total = t;
    return true;
}

bool UsableValidator(std::string_view value) {
    if (value.empty() || value.size() > 256) return false;
    for (char c : value)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}
