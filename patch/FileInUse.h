#pragma once
// Changes of game files that another program may hold (the game still running, a
// scanner reading a file): every replacement, move or deletion of a game file goes
// through here, so that each procedure waits the same bounded time and says the same
// thing when it gives up.
#include <functional>
#include <string>

// Runs change (a rename, replacement or deletion of file) and, while it fails because
// another program holds file, runs it again for a few seconds. When it gives up on a
// held file it logs "a file of the game is in use: <file>" and, where the system says,
// ", held by <holders>". True when change succeeded; on false errno is that of the
// last attempt. change must leave everything as it was when it fails.
bool ChangeWhileInUse(const std::string& file, const std::function<bool()>& change);
