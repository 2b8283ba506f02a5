/*
 * Checks a link before opening it, and logs refusals and failures with a shortened copy free of
 * ASCII control characters.
 */
#include "util/WebLink.h"

#include "platform/Shell.h"
#include "util/Log.h"

std::string PrintableForLog(const std::string& text) {
    std::string out = text.substr(0, 300);
    for (char& c : out) {
        // A line feed in the text would otherwise split the log line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

bool OpenWebLink(const std::string& url, const std::function<bool(const std::string&)>& opener) {
    if (!IsWebAddress(url)) {
        VQ_LOG("refused to open the link %s", PrintableForLog(url).c_str());
        return false;
    }
    // A given opener takes the browser's place, but only after the address check.
    bool opened = opener ? opener(url) : OpenUrlInBrowser(url);
    if (!opened) {
        VQ_LOG("cannot open the link %s", PrintableForLog(url).c_str());
    }
    return opened;
}
