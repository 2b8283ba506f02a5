#pragma once
// Linux: the raise is a signal to the holder's pid, and the lock a descriptor that the
// copy inherits (app/start/LauncherLock.h).
#include <csignal>

// Blocked in every thread of a launcher from the first line of main on, so that it
// never ends a launcher; the window reads it from a signal descriptor.
inline constexpr int kRaiseWindowSignal = SIGUSR1;

// Blocks the raise signal in the calling thread (and the threads it starts later).
void BlockRaiseSignal();

// The descriptor that holds the lock, -1 when none (close-on-exec).
int LauncherLockFd();
