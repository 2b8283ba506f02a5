#pragma once
// The game-process check that the repair launch and the game patch make before they
// change the game folder.
#include "platform/Types.h"

// When a process whose executable name begins with "QUORVENTIDE.exe" runs, asks the
// player (parent window) whether to close it and terminates it on OK. True when the
// game is not running or was terminated.
bool CheckGameProcess(WindowHandle parent);
