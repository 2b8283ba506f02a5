#include "platform/Shell.h"

#include "platform/Process.h"

bool OpenUrlInBrowser(const std::string& url) {
    if (!IsWebAddress(url)) {
        return false;
    }
    // The address is one argument of the opener, never a shell command line.
    auto opener = StartProcess("xdg-open", {url}, "");
    return opener != nullptr; // not waited for; its handle reaps it when it ends
}
