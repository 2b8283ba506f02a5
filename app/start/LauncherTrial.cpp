#include "app/start/LauncherTrial.h"

#include <chrono>
#include <memory>
#include <vector>

#include "app/start/LauncherLock.h"
#include "app/start/LauncherProcess.h"
#include "app/start/LauncherStart.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "util/Log.h"
#include "util/PreviousLauncher.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kPollMs = 50;
const int kStopWaitMs = 5000;

bool TrialStands() {
    LauncherRelease release;
    return ReadLauncherTrial(release);
}

// A new launcher that hangs without a window still holds the lock: it goes, so that
// the previous one can take the lock.
void StopLockHolder() {
    KillLauncherLockHolder();
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStopWaitMs);
    while (LauncherLockHeld() && Clock::now() < deadline) SleepMilliseconds(kPollMs);
}

} // namespace

std::string WatchNewLauncher(ProcessHandle& installed, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool handedOver = false;
    while (Clock::now() < deadline) {
        if (!TrialStands()) return {};
        if (!handedOver && installed.Wait(0)) {
            if (installed.ExitCode() != 0)
                return "its installed launcher ended with code " + std::to_string(installed.ExitCode());
            handedOver = true; // its copy holds the lock from here on
        }
        // The copy ended without a window (the confirmation may have come just before).
        if (handedOver && !LauncherLockHeld())
            return TrialStands() ? "it ended before its window showed (see Launch.log.bak)" : std::string();
        SleepMilliseconds(kPollMs);
    }
    installed.Terminate();
    return "it showed no window within " + std::to_string(timeoutMs / 1000) + " seconds";
}

void RestartWatched(bool bRepaire) {
    LauncherRelease release;
    if (!ReadLauncherTrial(release)) {
        RestartInstalledLauncher(bRepaire);
        return;
    }
    std::vector<std::string> args;
    if (bRepaire) args.push_back("-repaire");
    // The new installed launcher replaces the copy this process runs.
    FreeRunningCopyFile();
    // Logged first: the new launcher begins the log afresh.
    WriteLog("%s", "NM_LAUNCHER_SELF_PATCH_DONE");
    int error = 0;
    std::unique_ptr<ProcessHandle> child = StartLauncherFile(kInstalledLauncherName, args, &error);
    const std::string reason = child ? WatchNewLauncher(*child, kTrialWindowMs)
                                     : "it could not be started (error " + std::to_string(error) + ")";
    if (reason.empty() || !RefuseLauncherTrial(release, reason)) return;
    StopLockHolder();
    const bool restored = RestorePreviousLauncher();
    WriteLog("the launcher %s (Launcher.exe %s) did not reach its window: %s; %s", release.version.c_str(),
             release.md5.c_str(), reason.c_str(),
             restored ? "the previous launcher is put back and starts instead"
                      : "the previous launcher could not be put back whole");
    StartInstalledLauncher(bRepaire);
}
