#pragma once
// The restart after a self-update, watched. The launcher whose window ran the
// self-update is the one known to work: it starts the new installed launcher and, while
// the release stands on trial (util/PreviousLauncher.h), stays without its window and
// without the lock until the new window is up. A new launcher that ends first, or shows
// nothing within kTrialWindowMs, is stopped and replaced by the previous one, which
// starts instead; the reason is logged and the release refused.
#include <string>

class ProcessHandle;

inline constexpr int kTrialWindowMs = 30000;

// Starts "Launcher.exe" (with " -repaire" when bRepaire) and, while a trial stands,
// watches it; returns once it is decided. Called with the lock released.
void RestartWatched(bool bRepaire);

// Why the installed launcher just started (our child) did not reach its window within
// timeoutMs; empty when its window came. One still running at the end is killed.
std::string WatchNewLauncher(ProcessHandle& installed, int timeoutMs);
