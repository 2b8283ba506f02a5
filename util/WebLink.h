#pragma once
// Opening a web address that came from outside the launcher (its configuration file,
// a page's script) in the player's browser.
#include <functional>
#include <string>

// Opens the address with opener (the browser by default, OpenUrlInBrowser) when it is
// a web address (IsWebAddress of platform/Shell.h); any other address is refused with
// one log line. The opener's result is returned; false for a refused address.
bool OpenWebLink(const std::string& url, const std::function<bool(const std::string&)>& opener = {});

// The text made fit for one log line: at most 300 bytes, control characters as '?'.
std::string PrintableForLog(const std::string& text);
