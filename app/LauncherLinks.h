#pragma once
// The three community addresses of the window's link buttons, read from the launcher's
// configuration file (section "link"), with built-in defaults.
#include <functional>
#include <string>

struct LauncherLinks {
    std::string community; // key "community": the game's community page
    std::string forum;     // key "forum": the game's board on a forum
    std::string video;     // key "video": the game's video channel
};

// Reads section "link" of the file (".\launcher.ini" by default); a missing file, section
// or key gives the built-in default of that address.
LauncherLinks ReadLauncherLinks(const char* iniPath = ".\\launcher.ini");

// Opens the address with opener (the browser by default) when it is a web address
// (IsWebAddress of platform/Shell.h); any other address is refused with a log line. The
// opener's result is returned.
bool OpenLauncherLink(const std::string& url, const std::function<bool(const std::string&)>& opener = {});
