/*
 * Checks a URL taken from the environment and, if it passes, writes it into the shared analytics
 * settings. The scheme is cut off first and all that remains must be a host and optional port, so
 * a path, query or trailing slash fails the check. An unset or empty variable is passed over
 * silently, while a rejected one is logged; either way the settings stay untouched.
 */
#include "app/AnalyticsEnvironment.h"

#include <cctype>
#include <cstdlib>

#include "telemetry/AnalyticsReporter.h"
#include "util/Log.h"

const char* const ANALYTICS_BASE_URL_VARIABLE = "VQ_ANALYTICS_BASE_URL";

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

// A host name, an IPv4 address or a bracketed IPv6 address, then an optional port.
bool IsHostAndPort(const std::string& text) {
    if (text.empty() || text.size() > 255) return false;
    std::size_t i = 0;
    if (text[0] == '[') {
        std::size_t close = text.find(']');
        // A closing bracket at index 1 means "[]", an address with nothing in it.
        if (close == std::string::npos || close < 2) return false;
        for (std::size_t k = 1; k < close; ++k) {
            char c = text[k];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        }
        i = close + 1;
    } else {
        while (i < text.size() && text[i] != ':') {
            char c = text[i];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
            ++i;
        }
        if (i == 0) return false;
    }
    if (i == text.size()) return true;
    // At most five digits keeps port at 99999 or below, so the sum cannot overflow before the
    // range check. "host:" fails for its empty port and "[::1]x" for the missing colon.
    if (text[i] != ':' || i + 1 == text.size() || text.size() - i - 1 > 5) return false;
    long port = 0;
    for (std::size_t k = i + 1; k < text.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
        port = port * 10 + (text[k] - '0');
    }
    return port >= 1 && port <= 65535;
}

} // namespace

bool IsUsableAnalyticsBaseUrl(const std::string& url) {
    std::string rest;
    if (StartsWith(url, "http://")) {
        rest = url.substr(7);
    } else if (StartsWith(url, "https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    return IsHostAndPort(rest);
}

bool ApplyAnalyticsBaseUrlFromEnvironment() {
    const char* value = std::getenv(ANALYTICS_BASE_URL_VARIABLE);
    if (value == nullptr || value[0] == '\0') return false;
    const std::string url(value);
    if (!IsUsableAnalyticsBaseUrl(url)) {
        // Not echoed: whatever it holds stays out of the log.
        VQ_LOG("%s is not http(s)://host[:port]; the built-in analytics address stays", ANALYTICS_BASE_URL_VARIABLE);
        return false;
    }
    // The settings are read, changed and written back whole, so the fields other than baseUrl keep
    // their values.
    AnalyticsSettings settings = GetAnalyticsSettings();
    settings.baseUrl = url;
    SetAnalyticsSettings(settings);
    WriteLog("analytics address from %s: %s", ANALYTICS_BASE_URL_VARIABLE, url.c_str());
    return true;
}
