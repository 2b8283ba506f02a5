#pragma once
#include <string>

// True for an http or https address with a host ("http://x", any letter case of the
// scheme) and nothing in it that a browser or the shell would take apart (no control
// characters or blanks).
bool IsWebAddress(const std::string& url);

// Opens a web address (IsWebAddress) in the user's default browser (xdg-open).
// Anything else is refused: false.
bool OpenUrlInBrowser(const std::string& url);
