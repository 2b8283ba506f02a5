// How the launcher that ran a self-update judges the new one it started: real child
// processes stand in for the new installed launcher, the test itself for its copy
// (holding the lock) and for its window (ending the trial).
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/start/LauncherLock.h"
#include "app/start/LauncherTrial.h"
#include "platform/Process.h"
#include "util/PreviousLauncher.h"

namespace {

TEST(TrialWatch, NewLauncherIsJudgedByHowItEnds) {
    const struct {
        const char* name;
        const char* script; // what the new installed launcher does
        bool copyHoldsLock; // a copy of it holds the lock after it ended
        int confirmAfterMs; // its window ends the trial then (-1: never)
        const char* reason; // the start of the verdict; empty: its window came
    } cases[] = {
        {"installed launcher fails", "exit 3", false, -1, "its installed launcher ended with code 3"},
        {"copy ends without a window", "exit 0", false, -1, "it ended before its window showed"},
        {"nothing shows", "sleep 30", false, -1, "it showed no window within"},
        {"window comes", "exit 0", true, 300, ""},
        {"window comes while the installed one runs", "sleep 30", false, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        const LauncherRelease release{"1.0.1", "0123456789ABCDEF0123456789ABCDEF"};
        ASSERT_TRUE(BeginKeepingLauncher());
        EndKeepingLauncher(&release);
        int lock = -1;
        if (c.copyHoldsLock) {
            lock = ::open(kLauncherLockName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(0, ::flock(lock, LOCK_EX | LOCK_NB));
        }
        std::thread window([&c] {
            if (c.confirmAfterMs < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.confirmAfterMs));
            ConfirmLauncherWindow();
        });
        std::unique_ptr<ProcessHandle> installed = StartProcess("sh", {"-c", c.script}, std::string());
        ASSERT_TRUE(installed);
        const auto start = std::chrono::steady_clock::now();
        const std::string reason = WatchNewLauncher(*installed, 1000);
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        window.join();
        EXPECT_EQ(0u, reason.rfind(c.reason, 0)) << reason;
        // An early end is seen at once; a missing window only when the time is up.
        if (std::string(c.reason).find("within") != std::string::npos) {
            EXPECT_GE(tookMs, 1000);
            EXPECT_TRUE(installed->Wait(0)) << "the hanging launcher was left running";
        } else {
            EXPECT_LT(tookMs, 900);
        }
        installed->Terminate();
        if (lock >= 0) ::close(lock);
        QDir::setCurrent(before);
    }
}

} // namespace
