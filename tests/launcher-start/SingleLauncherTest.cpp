// One launcher per installation, run for real in temporary folders: a second start
// ends at once and asks the running window to the front, a killed launcher blocks
// nothing, and two installations run side by side. Also what the copy trusts: its
// module and skin come from the file it runs, and the copy is on the disk before its
// stamp record.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LaunchSupport.h"

namespace {

const QString kSecondStartLine = QStringLiteral("another launcher runs in this folder");

int Count(const QString& text, const QString& part) {
    return static_cast<int>(text.count(part));
}

QString BothLogs(const LauncherFolder& folder) {
    return folder.Read("Launch.log.bak") + folder.Read("Launch.log");
}

// Starts the installed launcher of folder without waiting for it.
void StartInstalled(QProcess& p, const LauncherFolder& folder, int exitAfterMs) {
    p.setProgram(folder.File("Launcher.exe"));
    p.setWorkingDirectory(folder.path);
    p.setProcessEnvironment(LauncherEnvironment(folder, exitAfterMs));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start();
}

// Waits until the lock file names pid (the copy has taken over the lock).
bool WaitForHolder(const LauncherFolder& folder, int pid, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (folder.Read("Launch.lock").trimmed().toInt() == pid) return true;
        QThread::msleep(20);
    }
    return false;
}

// Runs the installed launcher of folder (its window open for 20 s): the copy's pid
// once the copy holds the lock, else -1.
int StartHolder(const LauncherFolder& folder) {
    if (RunLauncher(folder, "Launcher.exe", {}, 20000).exitCode != 0) return -1;
    const int copy = WaitForCopy(folder);
    return copy > 0 && WaitForHolder(folder, copy) ? copy : -1;
}

// Over a while, never more than one copy runs; the largest number seen.
std::size_t MostCopiesSeen(const LauncherFolder& folder, int forMs) {
    std::size_t most = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < forMs) {
        most = std::max(most, ProcessesRunning(folder.File("Launch.bin")).size());
        QThread::msleep(20);
    }
    return most;
}

TEST(SingleLauncher, TwoStartsAtOnceLeaveOneLauncherAndTheSecondEndsAtOnce) {
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(trial);
        LauncherFolder folder;
        QProcess first, second;
        QElapsedTimer timer;
        timer.start();
        StartInstalled(first, folder, 5000);
        StartInstalled(second, folder, 5000);
        ASSERT_TRUE(first.waitForFinished(10000) && second.waitForFinished(10000));
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_EQ(0, first.exitCode());
        EXPECT_EQ(0, second.exitCode());
        ASSERT_GT(WaitForCopy(folder), 0) << "no copy runs";
        EXPECT_EQ(1u, MostCopiesSeen(folder, 1500));
        const QString logs = BothLogs(folder);
        EXPECT_EQ(1, Count(logs, kSecondStartLine)) << logs.toStdString();
        EXPECT_EQ(1, Count(logs, StartLine(1))) << logs.toStdString();
    }
}

TEST(SingleLauncher, SecondStartAsksTheRunningWindowToTheFrontAndChangesNothing) {
    LauncherFolder folder;
    const int copy = StartHolder(folder);
    ASSERT_GT(copy, 0) << "no copy took the lock";
    const QByteArray stamp = folder.Read("Launch.bin.stamp").toUtf8();

    const RunResult second = RunLauncher(folder, "Launcher.exe", {"-repaire"});
    EXPECT_EQ(0, second.exitCode);
    EXPECT_LT(second.elapsedMs, 1000);
    QElapsedTimer timer;
    timer.start();
    while (!folder.Read("Launch.log").contains("the window is brought to the front") && timer.elapsed() < 10000)
        QThread::msleep(20);
    const QString log = folder.Read("Launch.log");
    EXPECT_TRUE(log.contains("the window is brought to the front")) << log.toStdString();
    EXPECT_TRUE(log.contains(kSecondStartLine)) << log.toStdString();
    // The running copy lives on, alone; the log was not rotated under it, nor the copy made again.
    EXPECT_EQ(std::vector<int>{copy}, ProcessesRunning(folder.File("Launch.bin")));
    EXPECT_FALSE(folder.Read("Launch.log.bak").contains(StartLine(1)));
    EXPECT_EQ(stamp, folder.Read("Launch.bin.stamp").toUtf8());
}

TEST(SingleLauncher, KilledLauncherDoesNotBlockTheNextStart) {
    LauncherFolder folder;
    const int copy = StartHolder(folder);
    ASSERT_GT(copy, 0) << "no copy took the lock";
    ASSERT_EQ(0, ::kill(copy, SIGKILL));
    ASSERT_TRUE(WaitUntilEnded(copy, 5000));

    ASSERT_EQ(0, RunLauncher(folder, "Launcher.exe", {}, 20000).exitCode);
    const int next = WaitForCopy(folder);
    EXPECT_GT(next, 0) << "the killed launcher's lock turned the next start away";
    EXPECT_NE(copy, next);
    EXPECT_FALSE(BothLogs(folder).contains(kSecondStartLine));
}

TEST(SingleLauncher, TwoInstallationsRunSideBySide) {
    LauncherFolder one, two;
    QProcess a, b;
    StartInstalled(a, one, 20000);
    StartInstalled(b, two, 20000);
    ASSERT_TRUE(a.waitForFinished(10000) && b.waitForFinished(10000));
    const int copyOne = WaitForCopy(one);
    const int copyTwo = WaitForCopy(two);
    EXPECT_GT(copyOne, 0);
    EXPECT_GT(copyTwo, 0);
    EXPECT_TRUE(WaitForHolder(one, copyOne));
    EXPECT_TRUE(WaitForHolder(two, copyTwo));
    EXPECT_FALSE(BothLogs(one).contains(kSecondStartLine));
    EXPECT_FALSE(BothLogs(two).contains(kSecondStartLine));
}

// The copy is started stopped at its first instruction (traced), its file replaced by
// bytes that are no launcher, and let go: the module and the skin come from the file
// it runs, so the window still comes.
TEST(SingleLauncher, CopyReplacedRightAfterItStartedStillShowsItsWindow) {
    LauncherFolder folder("Launch.bin");
    const std::string program = folder.File("Launch.bin").toStdString();
    const std::string dir = folder.path.toStdString();
    std::vector<std::string> env;
    for (const QString& entry : LauncherEnvironment(folder, 300).toStringList()) env.push_back(entry.toStdString());
    std::vector<char*> envp, argv{const_cast<char*>(program.c_str()), const_cast<char*>("-runbin"), nullptr};
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        if (::chdir(dir.c_str()) == 0) ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSTOPPED(status)) << "the copy did not stop at its start";
    folder.Write("stranger", "not a launcher at all");
    ASSERT_EQ(0, ::rename(folder.File("stranger").toUtf8().constData(), program.c_str()));
    ASSERT_EQ(0, ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr));

    QElapsedTimer timer;
    timer.start();
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && timer.elapsed() < 20000) QThread::msleep(20);
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the copy did not end";
    }
    const QString log = folder.Read("Launch.log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log.toStdString();
    EXPECT_FALSE(log.contains("the window cannot be shown")) << log.toStdString();
    EXPECT_FALSE(log.contains("the skin cannot be read")) << log.toStdString();
}

// What the installed launcher's system calls show: the copy's data is flushed, then
// its folder, then the stamp record is written, flushed and renamed into place.
TEST(SingleLauncher, CopyIsOnTheDiskBeforeItsStampRecord) {
    if (QStandardPaths::findExecutable("strace").isEmpty()) GTEST_SKIP() << "strace is not installed";
    LauncherFolder folder;
    QProcess strace;
    strace.setWorkingDirectory(folder.path);
    strace.setProcessEnvironment(LauncherEnvironment(folder, 300));
    strace.start("strace", {"-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", folder.File("trace"),
                            folder.File("Launcher.exe")});
    ASSERT_TRUE(strace.waitForFinished(20000));
    ASSERT_GT(WaitForCopy(folder), 0);
    const QStringList trace = folder.Read("trace").split('\n');
    auto first = [&](const auto& matches) {
        for (int i = 0; i < trace.size(); ++i)
            if (matches(trace[i])) return i;
        return -1;
    };
    const int copySynced = first([](const QString& l) { return l.startsWith("f") && l.contains("/Launch.bin>)"); });
    const int folderSynced = first([&](const QString& l) {
        return l.startsWith("f") && l.contains("<" + QFileInfo(folder.path).canonicalFilePath() + ">)");
    });
    const int recordPlaced =
        first([](const QString& l) { return l.startsWith("rename") && l.contains("Launch.bin.stamp"); });
    ASSERT_GE(copySynced, 0) << folder.Read("trace").toStdString();
    ASSERT_GE(recordPlaced, 0) << folder.Read("trace").toStdString();
    EXPECT_LT(copySynced, recordPlaced);
    EXPECT_GE(folderSynced, 0);
    EXPECT_LT(folderSynced, recordPlaced);
    // The record's own data is flushed before its rename.
    EXPECT_TRUE(trace.value(recordPlaced - 1).contains(".~vq")) << trace.value(recordPlaced - 1).toStdString();
}

} // namespace
