// The installed launcher copies itself to "Launch.bin", starts the copy with its
// switches and ends; the copy shows the window. Run for real in temporary folders.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <tuple>

#include "LaunchSupport.h"
#include "app/CKTLauncherApp.h"

namespace {

TEST(Relaunch, InstalledLauncherCopiesItselfRotatesTheLogAndStartsTheCopy) {
    const struct {
        QStringList args;
        QStringList copyArgs;
    } cases[] = {
        {{}, {"-runbin"}},
        {{"-repaire"}, {"-runbin", "-repaire"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        LauncherFolder folder;
        folder.Write("Launch.log", "[01_00:00:00]: a line of the run before\n");
        folder.Write("Launch.log.bak", "the run before that\n");

        RunResult run = RunLauncher(folder, "Launcher.exe", c.args);
        ASSERT_EQ(0, run.exitCode);
        EXPECT_LT(run.elapsedMs, 2000);

        int pid = WaitForCopy(folder);
        ASSERT_GT(pid, 0) << "no copy runs";
        EXPECT_EQ(QStringList{folder.File("Launch.bin")} + c.copyArgs, ProcessArguments(pid));
        ASSERT_TRUE(WaitUntilNoneRuns(folder.File("Launch.bin"), 15000));

        // The copy is the installed file, still executable.
        QFileInfo copy(folder.File("Launch.bin"));
        EXPECT_TRUE(copy.isExecutable());
        EXPECT_EQ(QFileInfo(folder.File("Launcher.exe")).size(), copy.size());

        // The old log ends with this run's start line; the copy starts a fresh log.
        QStringList bak = LogLines(folder, "Launch.log.bak");
        ASSERT_EQ(2, bak.size());
        EXPECT_EQ("[01_00:00:00]: a line of the run before", bak[0]);
        EXPECT_TRUE(bak[1].endsWith(StartLine(0))) << bak[1].toStdString();
        QStringList log = LogLines(folder, "Launch.log");
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log[0].endsWith(StartLine(1))) << log[0].toStdString();
        EXPECT_FALSE(log.join('\n').contains(StartLine(0)));
    }
}

TEST(Relaunch, NameInOtherLetterCaseIsTheInstalledLauncher) {
    LauncherFolder folder("LAUNCHER.EXE");
    RunResult run = RunLauncher(folder, "LAUNCHER.EXE", {});
    ASSERT_EQ(0, run.exitCode);
    int pid = WaitForCopy(folder);
    ASSERT_GT(pid, 0);
    EXPECT_EQ((QStringList{folder.File("Launch.bin"), "-runbin"}), ProcessArguments(pid));
    EXPECT_TRUE(WaitUntilNoneRuns(folder.File("Launch.bin"), 15000));
}

// Started under another name without "-runbin": the log is rotated and the window
// shows in this process; no copy is made.
TEST(Relaunch, OtherNameShowsTheWindowWithoutACopy) {
    LauncherFolder folder("Launch.bin");
    folder.Write("Launch.log", "old\n");
    RunResult run = RunLauncher(folder, "Launch.bin", {}, 300);
    ASSERT_EQ(0, run.exitCode);
    EXPECT_GE(run.elapsedMs, 100); // the 100 ms wait before the window
    EXPECT_FALSE(QFile::exists(folder.File("Launcher.exe")));
    QStringList bak = LogLines(folder, "Launch.log.bak");
    ASSERT_EQ(2, bak.size());
    EXPECT_TRUE(bak[1].endsWith(StartLine(0)));
    EXPECT_FALSE(LogLines(folder, "Launch.log").join('\n').contains("VqLauncher start"));
}

// A folder in the launcher's path that contains "-runbin" counts as the switch: no
// rotation, no copy, the window in this process.
TEST(Relaunch, RunbinInTheFolderNameCountsAsTheSwitch) {
    LauncherFolder folder("Launcher.exe", "-runbin");
    folder.Write("Launch.log", "old\n");
    RunResult run = RunLauncher(folder, "Launcher.exe", {}, 300);
    ASSERT_EQ(0, run.exitCode);
    EXPECT_FALSE(QFile::exists(folder.File("Launch.bin")));
    EXPECT_FALSE(QFile::exists(folder.File("Launch.log.bak")));
    QStringList log = LogLines(folder, "Launch.log");
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ("old", log[0]);
    EXPECT_TRUE(log[1].endsWith(StartLine(1)));
}

// "Launch.bin" cannot be replaced (a folder stands in its place): 21 delete attempts,
// 100 ms before each retry and 100 ms after the last, then the launcher ends silently.
TEST(Relaunch, CopyThatCannotBeReplacedGivesUpAfterTwentyRetries) {
    LauncherFolder folder;
    ASSERT_TRUE(QDir(folder.path).mkpath("Launch.bin/keep"));
    RunResult run = RunLauncher(folder, "Launcher.exe", {});
    ASSERT_EQ(0, run.exitCode);
    EXPECT_GE(run.elapsedMs, 2100);
    EXPECT_LT(run.elapsedMs, 4500);
    EXPECT_TRUE(QFileInfo(folder.File("Launch.bin")).isDir());
    EXPECT_FALSE(QFile::exists(folder.File("Launch.log"))); // no copy wrote to it
    QStringList bak = LogLines(folder, "Launch.log.bak");
    ASSERT_EQ(1, bak.size()); // only the start line
    EXPECT_TRUE(bak[0].endsWith(StartLine(0)));
}

// The obstacle goes away after about a second (as an old copy that is still shutting
// down releases its file): a retry succeeds and the relaunch goes ahead.
TEST(Relaunch, CopyFreedDuringTheRetriesIsReplaced) {
    LauncherFolder folder;
    ASSERT_TRUE(QDir(folder.path).mkpath("Launch.bin"));
    std::thread freer([&] {
        QThread::msleep(1000);
        QDir(folder.path).rmdir("Launch.bin");
    });
    RunResult run = RunLauncher(folder, "Launcher.exe", {"-repaire"});
    freer.join();
    ASSERT_EQ(0, run.exitCode);
    EXPECT_GE(run.elapsedMs, 1000);
    EXPECT_LT(run.elapsedMs, 2100);
    int pid = WaitForCopy(folder);
    ASSERT_GT(pid, 0);
    EXPECT_EQ((QStringList{folder.File("Launch.bin"), "-runbin", "-repaire"}), ProcessArguments(pid));
    EXPECT_TRUE(WaitUntilNoneRuns(folder.File("Launch.bin"), 15000));
}

// A copy identical to the installed launcher is started as it is, not written again,
// and a record of both files' stamps spares the next start the comparison; a copy
// that differs in a byte (a copy from before a self-update) is replaced, whether it
// came by a rename or by a write in place that set its times back, and a damaged
// record only costs a comparison.
TEST(Relaunch, IdenticalCopyIsStartedAsItIsADifferentOneReplaced) {
    LauncherFolder folder;
    const QByteArray path = folder.File("Launch.bin").toUtf8();
    const QString record = folder.File("Launch.bin.stamp");
    auto runOnce = [&] {
        ASSERT_EQ(0, RunLauncher(folder, "Launcher.exe", {}).exitCode);
        ASSERT_GT(WaitForCopy(folder), 0) << "no copy runs";
        ASSERT_TRUE(WaitUntilNoneRuns(folder.File("Launch.bin"), 15000));
    };
    auto stampOfCopy = [&] {
        struct stat st {};
        ::stat(path.constData(), &st);
        return std::tuple<ino_t, long, long>(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    auto copyIsInstalled = [&] {
        QFile installed(folder.File("Launcher.exe")), copy(folder.File("Launch.bin"));
        return installed.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly) &&
               installed.readAll() == copy.readAll();
    };
    runOnce();
    const auto made = stampOfCopy();
    ASSERT_TRUE(QFile::exists(record)) << "no record of the copy";
    QThread::msleep(20);
    runOnce();
    EXPECT_EQ(made, stampOfCopy()) << "the identical copy was written again";

    // A damaged record: the files are compared, the copy kept, the record made again.
    folder.Write("Launch.bin.stamp", "launch-copy 1 garbage\n");
    runOnce();
    EXPECT_EQ(made, stampOfCopy()) << "the identical copy was written again";
    EXPECT_TRUE(folder.Read("Launch.bin.stamp").startsWith("launch-copy 1 ") &&
                !folder.Read("Launch.bin.stamp").contains("garbage"));

    // One byte changed, put in place by a rename (a file whose process has only just
    // ended may not be opened for writing yet).
    QFile bin(folder.File("Launch.bin"));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    QByteArray bytes = bin.readAll();
    bin.close();
    bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x5A);
    folder.Write("stale.bin", bytes);
    ASSERT_EQ(0, ::rename(folder.File("stale.bin").toUtf8().constData(), path.constData()));
    ::chmod(path.constData(), 0755);
    runOnce();
    EXPECT_TRUE(copyIsInstalled()) << "the stale copy was kept";

    // One byte changed in place, the size and the times set back as they were: only
    // the change time tells, and it must.
    struct stat before {};
    ASSERT_EQ(0, ::stat(path.constData(), &before));
    {
        QFile inPlace(folder.File("Launch.bin"));
        QElapsedTimer wait;
        wait.start();
        // The copy's process may hold the file as its program for a moment more.
        while (!inPlace.open(QIODevice::ReadWrite) && wait.elapsed() < 5000) QThread::msleep(20);
        ASSERT_TRUE(inPlace.isOpen());
        ASSERT_TRUE(inPlace.seek(inPlace.size() - 1));
        char last = 0;
        ASSERT_TRUE(inPlace.getChar(&last));
        ASSERT_TRUE(inPlace.seek(inPlace.size() - 1));
        ASSERT_TRUE(inPlace.putChar(static_cast<char>(last ^ 0x5A)));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.constData(), times, 0));
    ASSERT_FALSE(copyIsInstalled());
    runOnce();
    EXPECT_TRUE(copyIsInstalled()) << "a copy written in place with its times set back was kept";
}

} // namespace

namespace {

// After a successful self-update the copy starts the installed launcher again, which
// relaunches a new copy; "-repaire" goes along all the way.
TEST(Relaunch, RestartAfterSelfUpdateCarriesTheRepairSwitchThroughTheCycle) {
    LauncherFolder folder;
    // The self-update put the new launcher in place as downloaded data, without its
    // executable bit.
    ASSERT_EQ(0, ::chmod(folder.File("Launcher.exe").toUtf8().constData(), 0644));
    QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path));
    // The restarted launcher inherits this process's environment.
    const QProcessEnvironment env = LauncherEnvironment(folder, 3000);
    const QStringList names = {"QT_QPA_PLATFORM", "VQ_LAUNCHER_EXIT_AFTER_MS", "VQ_ANALYTICS_BASE_URL",
                               "VQ_REGISTRY_FILE"};
    for (const QString& name : names) qputenv(name.toUtf8(), env.value(name).toUtf8());
    RestartInstalledLauncher(true);
    for (const QString& name : names) qunsetenv(name.toUtf8());
    QDir::setCurrent(before);

    int pid = WaitForCopy(folder);
    ASSERT_GT(pid, 0);
    EXPECT_EQ((QStringList{folder.File("Launch.bin"), "-runbin", "-repaire"}), ProcessArguments(pid));
    EXPECT_TRUE(WaitUntilNoneRuns(folder.File("Launch.bin"), 15000));
    QString logs = folder.Read("Launch.log.bak") + folder.Read("Launch.log");
    EXPECT_TRUE(logs.contains("NM_LAUNCHER_SELF_PATCH_DONE"));
}

} // namespace
