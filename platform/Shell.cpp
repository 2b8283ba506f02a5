// The part of the browser opener that is the same on every system: which addresses
// are opened at all.
#include "platform/Shell.h"

#include <cctype>

namespace {

bool HasSchemePrefix(const std::string& url, const std::string& scheme) {
    if (url.size() < scheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool IsWebAddress(const std::string& url) {
    std::size_t rest;
    if (HasSchemePrefix(url, "http://")) {
        rest = 7;
    } else if (HasSchemePrefix(url, "https://")) {
        rest = 8;
    } else {
        return false;
    }
    if (url.size() == rest || url[rest] == '/') {
        return false; // no host
    }
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}
