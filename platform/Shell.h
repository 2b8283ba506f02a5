#pragma once
#include <string>

// Opens an http or https address in the user's default browser (xdg-open).
// Anything else is refused: false.
bool OpenUrlInBrowser(const std::string& url);
