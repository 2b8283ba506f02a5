#pragma once
// One launcher per installation. The process that shows the window holds an
// exclusive lock on "Launch.lock" in the launcher's folder for its whole life; the
// system releases it when that process ends in any way, so a crash or a kill never
// blocks the next start, and two installations in two folders never meet. The
// installed launcher takes the lock before it copies anything and hands it to the
// copy it starts (the copy inherits the open file, which holds the lock, and adopts
// it); the file holds the holder's pid, to which another start sends the raise signal
// that asks the window to come to the front.
#include <csignal>

inline constexpr const char* kLauncherLockName = "Launch.lock";
// Blocked in every thread of a launcher from the first line of main on, so that it
// never ends a launcher; the window reads it from a signal descriptor.
inline constexpr int kRaiseWindowSignal = SIGUSR1;

// Blocks the raise signal in the calling thread (and the threads it starts later).
void BlockRaiseSignal();

enum class LauncherLock { Taken, HeldElsewhere, Unavailable };

// Takes the lock of the launcher's folder (the current one) for this process: the
// one handed down by the installed launcher when this process inherited it, else the
// file opened anew. Taken: this process holds it (its pid is in the file);
// HeldElsewhere: another launcher of this folder runs; Unavailable: the file cannot
// be opened or locked (a read-only folder), the launcher then runs without it.
LauncherLock TakeLauncherLock();
// Gives the lock up (before the restart after a self-update).
void ReleaseLauncherLock();
// The descriptor that holds the lock, -1 when none (close-on-exec).
int LauncherLockFd();

// Sends the raise signal to the holder named in the lock file when it runs one of
// this folder's launcher files. False when there is none to ask.
bool RaiseRunningLauncher();
// Whether a process holds the lock of this folder now; it is not taken to find out,
// so a launcher starting at that moment is never turned away.
bool LauncherLockHeld();
// The pid the lock file names when that process runs one of this folder's launcher
// files; 0 otherwise.
int LauncherLockHolder();
