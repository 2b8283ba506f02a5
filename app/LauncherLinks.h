#pragma once
// The three community addresses of the window's link buttons, read from the launcher's
// configuration file (section "link"), with built-in defaults.
#include <string>

struct LauncherLinks {
    std::string community; // key "community": the game's community page
    std::string forum;     // key "forum": the game's board on a forum
    std::string video;     // key "video": the game's video channel
};

// Reads section "link" of the file (".\launcher.ini" by default); a missing file, section
// or key gives the built-in default of that address.
LauncherLinks ReadLauncherLinks(const char* iniPath = ".\\launcher.ini");
