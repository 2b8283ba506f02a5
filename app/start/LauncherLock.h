#pragma once
// One launcher per installation. The process that shows the window holds the lock of
// the launcher's folder for its whole life; the system releases it when that process
// ends in any way, so a crash or a kill never blocks the next start, and two
// installations in two folders never meet. The installed launcher takes the lock
// before it copies anything and hands it to the copy it starts (the copy inherits
// what holds the lock and adopts it). Another start finds the lock held, asks the
// holder's window to the front and ends.
//
// Linux: an exclusive lock on "Launch.lock" in the folder, which names the holder's
// pid; the raise is a signal (app/start/posix/RaiseSignal.h). Windows: a named object
// of the session per folder, whose memory names the holder, and a named event for
// the raise (app/start/RaiseWatch.h).
#include <string>

#ifndef _WIN32
#include "app/start/posix/RaiseSignal.h"
#endif

inline constexpr const char* kLauncherLockName = "Launch.lock";

enum class LauncherLock { Taken, HeldElsewhere, Unavailable };

// Takes the lock of the launcher's folder (the current one) for this process: the
// one handed down by the installed launcher when this process inherited it, else
// anew. Taken: this process holds it (and is named as its holder); HeldElsewhere:
// another launcher of this folder runs; Unavailable: it cannot be had (a read-only
// folder), the launcher then runs without it.
LauncherLock TakeLauncherLock();
// Gives the lock up (before the restart after a self-update).
void ReleaseLauncherLock();

// Asks the holder's window to the front. False when there is none to ask.
bool RaiseRunningLauncher();
// Whether a process holds the lock of this folder now; it is not taken to find out,
// so a launcher starting at that moment is never turned away.
bool LauncherLockHeld();
// The pid of the holder when that process runs one of this folder's launcher files;
// 0 otherwise (also for this process itself).
int LauncherLockHolder();
// Ends the holder (a new launcher that hangs without its window), only when it runs
// one of this folder's launcher files and is not this process. True when one was ended.
bool KillLauncherLockHolder();
