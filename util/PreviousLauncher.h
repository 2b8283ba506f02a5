#pragma once
// The previous launcher, kept by the self-update so that players are never left
// without one. Everything lives in "PreviousLauncher\" in the launcher's folder (the
// current folder):
//   files\<path>  each file the self-update replaced or deleted, as it was before
//   added\<path>  an empty mark for each file it added (removed again by a restore)
//   open          a self-update that keeps files is under way, or was cut short: the
//                 first version of each file stays kept until one ends
//   trial.ini     the release installed over the kept files has yet to show its window
//   refused.ini   a release that did not reach its window, not to be installed again
// A release is the version text of the server's launcher manifest and the MD5 that
// manifest gives "Launcher.exe". The self-update keeps files (procedure side); the
// launcher that showed the window before it restarts watches the trial and restores
// (app/start); the new window ends the trial.
#include <string>

struct LauncherRelease {
    std::string version;
    std::string md5;
    bool operator==(const LauncherRelease&) const = default;
};

// Before the self-update's first change: begins keeping, unless a run cut short
// already began it (then its kept files stay). A kept launcher of an earlier update
// goes; the installed manifest "GameInfo.ini" is kept first. False when the folder
// cannot be made.
bool BeginKeepingLauncher();
// Keeps the file at relativePath (as the manifest names it) before the self-update
// replaces or deletes it: a second name for it, else a copy; a mark when it does not
// exist. Already kept in this update: nothing to do. On the disk before it returns
// true; false when it could not be kept (the change must not be made).
bool KeepLauncherFile(const std::string& relativePath);
// The self-update ended: with a release (it replaced files), that release is on trial
// until a window confirms it; without one, nothing changed that needs a trial.
void EndKeepingLauncher(const LauncherRelease* installed);

// The release on trial; false when none is.
bool ReadLauncherTrial(LauncherRelease& release);
// The window of the launcher on trial is up: the trial ends, the previous launcher
// stays kept. True when a trial stood; logged.
bool ConfirmLauncherWindow();
// The launcher on trial did not reach its window: true when this call decided so (a
// window that confirmed first wins). The release is then refused, with reason.
bool RefuseLauncherTrial(const LauncherRelease& release, const std::string& reason);
// Puts every kept file back where it was, removes the files the update added and
// empties the kept folder; false when a file could not be put back (logged).
bool RestorePreviousLauncher();

// The release that did not reach its window, and why; false when there is none.
bool ReadRefusedLauncher(LauncherRelease& release, std::string& reason);
// The server names another release: the refusal is dropped.
void ForgetRefusedLauncher();
