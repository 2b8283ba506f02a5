#pragma once
// ASCII text helpers for every layer, independent of the process's locale.
#include <string>
#include <string_view>

// isspace() of the "C" locale: blank, tab, line feed, vertical tab, form feed, CR.
inline bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text without its leading and trailing C-locale blanks (a view into it).
inline std::string_view TrimBlanks(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && IsCSpace(s[begin])) ++begin;
    while (end > begin && IsCSpace(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// The text with A-Z lowered; every other byte as it is.
inline std::string AsciiLower(std::string_view s) {
    std::string lower(s);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}
