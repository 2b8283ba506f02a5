#pragma once
// The response a transfer is receiving, as its header lines arrive from libcurl: the
// status code and the headers that decide about continuing a file.
#include <cstdint>
#include <string>
#include <string_view>

struct HttpResponse {
    long status = 0; // 0 before a status line
    std::string etag, lastModified;
    // Content-Range "bytes FIRST-LAST/TOTAL" with a known total.
    bool hasRange = false;
    std::int64_t rangeFirst = 0, rangeLast = 0, rangeTotal = 0;

    // Forgets everything (before a transfer, and at each new response).
    void Clear();
    // One header line as libcurl hands it over (CR LF included). A status line
    // begins a new response: a redirect's, or the final one.
    void ReadHeaderLine(std::string_view line);
    // The validator that guards a later continuation of this response's body: a
    // strong entity tag, else the modification date; empty when it has neither.
    std::string Validator() const;
};

// "bytes FIRST-LAST/TOTAL" with a known total, FIRST <= LAST < TOTAL.
bool ParseContentRange(std::string_view value, std::int64_t& first, std::int64_t& last, std::int64_t& total);

// A validator goes back to the server in a header: printable ASCII, one line, short.
bool UsableValidator(std::string_view value);
