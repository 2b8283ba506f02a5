#include "platform/Shell.h"

#include <cctype>

#include "platform/Process.h"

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

bool OpenUrlInBrowser(const std::string& url) {
    if (!IsWebAddress(url)) {
        return false;
    }
    // The address is one argument of the opener, never a shell command line.
    auto opener = StartProcess("xdg-open", {url}, "");
    return opener != nullptr; // not waited for; its handle reaps it when it ends
}
