#pragma once
// Windows: the named objects of one launcher folder (app/start/LauncherLock.h). The
// lock is a small shared memory object that exists exactly as long as a handle to it
// is open: its creator holds the lock, and it names its holder. The raise is an
// auto-reset event beside it, which the holder's window waits on (RaiseWatch.h).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

// The name of one of the folder's objects ("lock", "raise") in the session's own
// namespace: a hash of the current folder's full path, in one letter case, so that
// every spelling of one folder meets and two folders never do.
std::wstring LauncherObjectName(const wchar_t* kind);

// Inheritable duplicates of the held lock's handles for the copy, whose values the
// lock's memory names until the copy has adopted them; empty without the lock. The
// caller closes them once the copy has started (or failed to).
std::vector<HANDLE> HandOverLauncherLock();
// The copy could not be started: the lock names no handles to adopt any more.
void CancelLockHandOver();
