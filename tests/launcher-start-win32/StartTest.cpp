// The Windows launcher's start, run for real under wine in temporary folders: the
// installed launcher copies itself to "Launch.bin", rotates the log and starts the
// copy, which shows the window; one launcher per installation; the watched restart
// after a self-update.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LaunchFolder.h"
#include "app/start/LauncherLock.h"
#include "platform/FileStamp.h"
#include "platform/Text.h"
#include "platform/win32/WidePath.h"
#include "util/PreviousLauncher.h"

namespace {

const std::string kSecondStartLine = "another launcher runs in this folder";

std::string BothLogs(const LaunchFolder& folder) {
    return folder.Read(L"Launch.log.bak") + folder.Read(L"Launch.log");
}

TEST(Win32Start, InstalledLauncherCopiesItselfRotatesTheLogAndStartsTheCopy) {
    const struct {
        const wchar_t* name;
        const wchar_t* args;
        const wchar_t* copyCommandLine;
        bool fromElsewhere; // started from another current folder
    } cases[] = {
        {L"Launcher.exe", L"", L"Launch.bin -runbin", false},
        {L"Launcher.exe", L"-repaire", L"Launch.bin -runbin -repaire", false},
        {L"LAUNCHER.EXE", L"", L"Launch.bin -runbin", true},
    };
    wchar_t elsewhere[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, elsewhere);
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(std::wstring(c.name) + L" " + c.args));
        LaunchFolder folder(c.name);
        folder.Write(L"Launch.log", "[01_00:00:00]: a line of the run before\n");
        folder.Write(L"Launch.log.bak", "the run before that\n");
        folder.Write(L"Launch.bin", "an old copy");

        const RunResult run = RunLauncher(folder, c.name, c.args, 2000, c.fromElsewhere ? elsewhere : nullptr);
        ASSERT_EQ(0, run.exitCode);
        const DWORD copy = WaitForCopyWindow(folder, 15000);
        ASSERT_NE(0u, copy) << "no copy shows a window";
        EXPECT_EQ(c.copyCommandLine, CommandLineOf(copy));
        ASSERT_TRUE(WaitUntilNoneRuns(folder.File(L"Launch.bin"), 20000));

        // The copy is the installed file, recorded as such.
        EXPECT_TRUE(folder.Read(c.name) == folder.Read(L"Launch.bin")) << "the copy is not the installed launcher";
        EXPECT_EQ(0u, folder.Read(L"Launch.bin.stamp").rfind("launch-copy 1 ", 0));
        // The old log ends with this run's start line; the copy starts a fresh log.
        const std::vector<std::string> bak = LinesOf(folder.Read(L"Launch.log.bak"));
        ASSERT_EQ(2u, bak.size());
        EXPECT_EQ("[01_00:00:00]: a line of the run before", bak[0]);
        EXPECT_TRUE(bak[1].ends_with(StartLine(0))) << bak[1];
        const std::vector<std::string> log = LinesOf(folder.Read(L"Launch.log"));
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log[0].ends_with(StartLine(1))) << log[0];
        EXPECT_EQ(0, Count(folder.Read(L"Launch.log"), StartLine(0)));
    }
}

// The switch counts wherever it occurs in the command line, the program's path
// included: a launcher in a folder whose name holds "-runbin" shows its window itself.
TEST(Win32Start, FolderNameWithTheSwitchShowsTheWindowWithoutACopy) {
    LaunchFolder folder(L"Launcher.exe", nullptr, L"-runbin");
    folder.Write(L"Launch.log", "old\n");
    HANDLE process = StartLauncher(folder, L"Launcher.exe", L"", 1000);
    ASSERT_NE(nullptr, process);
    const DWORD pid = GetProcessId(process);
    bool shown = false;
    for (int i = 0; i < 300 && !shown && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; ++i) {
        shown = !WindowsOf(pid).empty();
        Sleep(20);
    }
    EXPECT_TRUE(shown) << "the installed launcher showed no window of its own";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 20000));
    CloseHandle(process);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"Launch.bin").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"Launch.log.bak").c_str()));
    const std::vector<std::string> log = LinesOf(folder.Read(L"Launch.log"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("old", log[0]);
    EXPECT_TRUE(log[1].ends_with(StartLine(1))) << log[1];
}

// Another program holds the old copy open without letting it be deleted (a copy
// still shutting down, a scanner): the installed launcher retries 20 times 100 ms
// apart, and ends without a window when the file stays held.
TEST(Win32Start, HeldCopyIsReplacedAfterRetriesOrTheLauncherEnds) {
    const struct {
        DWORD holdMs;
        bool copied;
    } cases[] = {{1000, true}, {5000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holdMs);
        LaunchFolder folder;
        folder.Write(L"Launch.bin", "an old copy that is held");
        HANDLE held = CreateFileW(folder.File(L"Launch.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
        std::thread release([held, &c] {
            Sleep(c.holdMs);
            CloseHandle(held);
        });
        const RunResult run = RunLauncher(folder, L"Launcher.exe", L"", 1000);
        release.join();
        EXPECT_EQ(0, run.exitCode);
        if (c.copied) {
            EXPECT_GE(run.elapsedMs, 900u);
            EXPECT_NE(0u, WaitForCopyWindow(folder, 15000)) << "no copy after the retries";
            EXPECT_TRUE(folder.Read(L"Launcher.exe") == folder.Read(L"Launch.bin")) << "the old copy stayed";
        } else {
            // 21 attempts, 100 ms before each retry and after the last.
            EXPECT_GE(run.elapsedMs, 2000u);
            EXPECT_LT(run.elapsedMs, 4500u);
            EXPECT_EQ("an old copy that is held", folder.Read(L"Launch.bin"));
            EXPECT_TRUE(ProcessesRunning(folder.File(L"Launch.bin")).empty());
        }
    }
}

// A copy still identical to the installed launcher is started as it is, on the
// strength of its record; a changed installed launcher is copied anew.
TEST(Win32Start, IdenticalCopyIsKeptAndAChangedLauncherCopiedAgain) {
    LaunchFolder folder;
    ASSERT_EQ(0, RunLauncher(folder, L"Launcher.exe", L"", 300).exitCode);
    ASSERT_NE(0u, WaitForCopyWindow(folder, 15000));
    ASSERT_TRUE(WaitUntilNoneRuns(folder.File(L"Launch.bin"), 20000));
    const FileStamp first = StampOfFile(WideToUtf8(folder.File(L"Launch.bin")));
    const std::string record = folder.Read(L"Launch.bin.stamp");
    ASSERT_TRUE(first.exists);

    ASSERT_EQ(0, RunLauncher(folder, L"Launcher.exe", L"", 300).exitCode);
    ASSERT_NE(0u, WaitForCopyWindow(folder, 15000));
    ASSERT_TRUE(WaitUntilNoneRuns(folder.File(L"Launch.bin"), 20000));
    EXPECT_EQ(first, StampOfFile(WideToUtf8(folder.File(L"Launch.bin")))) << "the identical copy was written again";
    EXPECT_EQ(record, folder.Read(L"Launch.bin.stamp"));

    // A new release of the installed launcher (its bytes and size change).
    const std::string changed = folder.Read(L"Launcher.exe") + "overlay";
    folder.Write(L"Launcher.exe", changed);
    ASSERT_EQ(0, RunLauncher(folder, L"Launcher.exe", L"", 300).exitCode);
    ASSERT_NE(0u, WaitForCopyWindow(folder, 15000));
    EXPECT_TRUE(changed == folder.Read(L"Launch.bin")) << "the copy of the old release stayed";
    EXPECT_NE(record, folder.Read(L"Launch.bin.stamp"));
}

TEST(Win32Start, TwoStartsAtOnceLeaveOneWindowAndTheSecondRaisesIt) {
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        LaunchFolder folder;
        HANDLE first = StartLauncher(folder, L"Launcher.exe", L"", 6000);
        HANDLE second = StartLauncher(folder, L"Launcher.exe", L"", 6000);
        ASSERT_TRUE(first != nullptr && second != nullptr);
        const HANDLE both[2] = {first, second};
        ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, TRUE, 20000));
        for (HANDLE process : both) {
            DWORD code = 1;
            GetExitCodeProcess(process, &code);
            EXPECT_EQ(0u, code);
            CloseHandle(process);
        }
        const DWORD copy = WaitForCopyWindow(folder, 15000);
        ASSERT_NE(0u, copy);
        // Over a while, one copy runs, with one window.
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(std::vector<DWORD>{copy}, ProcessesRunning(folder.File(L"Launch.bin")));
            Sleep(50);
        }
        EXPECT_EQ(1u, WindowsOf(copy).size()) << DescribeWindows(copy);
        const std::string logs = BothLogs(folder);
        EXPECT_EQ(1, Count(logs, kSecondStartLine)) << logs;
        EXPECT_EQ(1, Count(logs, StartLine(1))) << logs;
#if VQ_LAUNCHER_IS_STAND_IN
        const std::string raised = "raised " + std::to_string(copy);
        for (int i = 0; i < 100 && folder.Read(L"standin.log").find(raised) == std::string::npos; ++i) Sleep(50);
        EXPECT_NE(std::string::npos, folder.Read(L"standin.log").find(raised)) << folder.Read(L"standin.log");
#endif
    }
}

// A second start while the window runs asks it to the front and changes nothing; a
// window whose process was killed turns no later start away.
TEST(Win32Start, SecondStartRaisesTheWindowAndAKilledOneBlocksNothing) {
    LaunchFolder folder;
    ASSERT_EQ(0, RunLauncher(folder, L"Launcher.exe", L"", 30000).exitCode);
    const DWORD copy = WaitForCopyWindow(folder, 15000);
    ASSERT_NE(0u, copy);
    const std::string stamp = folder.Read(L"Launch.bin.stamp");

    const RunResult second = RunLauncher(folder, L"Launcher.exe", L"-repaire", 30000);
    EXPECT_EQ(0, second.exitCode);
    const std::string log = folder.Read(L"Launch.log");
    EXPECT_NE(std::string::npos, log.find(kSecondStartLine + ": its window is brought to the front")) << log;
    EXPECT_EQ(std::vector<DWORD>{copy}, ProcessesRunning(folder.File(L"Launch.bin")));
    EXPECT_EQ(std::string::npos, folder.Read(L"Launch.log.bak").find(StartLine(1)));
    EXPECT_EQ(stamp, folder.Read(L"Launch.bin.stamp"));
#if VQ_LAUNCHER_IS_STAND_IN
    const std::string raised = "raised " + std::to_string(copy);
    for (int i = 0; i < 100 && folder.Read(L"standin.log").find(raised) == std::string::npos; ++i) Sleep(50);
    EXPECT_NE(std::string::npos, folder.Read(L"standin.log").find(raised)) << folder.Read(L"standin.log");
#endif

    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, copy);
    ASSERT_NE(nullptr, process);
    ASSERT_TRUE(TerminateProcess(process, 137));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 5000));
    CloseHandle(process);
    ASSERT_EQ(0, RunLauncher(folder, L"Launcher.exe", L"", 3000).exitCode);
    const DWORD next = WaitForCopyWindow(folder, 15000, {copy});
    EXPECT_NE(0u, next) << "the killed launcher's lock turned the next start away";
    EXPECT_EQ(0, Count(folder.Read(L"Launch.log"), kSecondStartLine)) << folder.Read(L"Launch.log");
}

// The lock seen from a process of another folder, in the launcher's folder spelled in
// capitals: it is held, it cannot be taken or adopted, its holder is no launcher of
// that process's folder and so is never ended by it, and a raise reaches the window.
TEST(Win32Start, AProcessOfAnotherFolderNeitherTakesNorEndsTheLock) {
    LaunchFolder folder;
    ASSERT_EQ(0, RunLauncher(folder, L"Launcher.exe", L"", 30000).exitCode);
    const DWORD copy = WaitForCopyWindow(folder, 15000);
    ASSERT_NE(0u, copy);
    std::wstring capitals = folder.path;
    CharUpperBuffW(capitals.data(), static_cast<DWORD>(capitals.size()));
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(capitals.c_str()));
    EXPECT_TRUE(LauncherLockHeld());
    EXPECT_EQ(LauncherLock::HeldElsewhere, TakeLauncherLock());
    EXPECT_EQ(0, LauncherLockHolder());
    EXPECT_FALSE(KillLauncherLockHolder());
    EXPECT_TRUE(RaiseRunningLauncher());
    SetCurrentDirectoryW(before);
    EXPECT_EQ(std::vector<DWORD>{copy}, ProcessesRunning(folder.File(L"Launch.bin")));
#if VQ_LAUNCHER_IS_STAND_IN
    const std::string raised = "raised " + std::to_string(copy);
    for (int i = 0; i < 100 && folder.Read(L"standin.log").find(raised) == std::string::npos; ++i) Sleep(50);
    EXPECT_NE(std::string::npos, folder.Read(L"standin.log").find(raised)) << folder.Read(L"standin.log");
#endif
}

// Reads a file of the folder as a path of its own (the launcher's current folder).
struct InFolder {
    wchar_t before[MAX_PATH] = {};
    explicit InFolder(const LaunchFolder& folder) {
        GetCurrentDirectoryW(MAX_PATH, before);
        SetCurrentDirectoryW(folder.path.c_str());
    }
    ~InFolder() { SetCurrentDirectoryW(before); }
};

// After a self-update, the window's process starts the new installed launcher and
// watches it: a release whose Launcher.exe fails at once is refused, the previous
// launcher's files come back and its window shows; one that shows its window stays,
// though it must replace the copy that runs the watch. The window that ran the update
// is the stand-in's (it can be told to end for the restart); the previous launcher is
// the launcher under test.
TEST(Win32Start, NewLauncherIsKeptOnlyWhenItsWindowShows) {
    const struct {
        const char* name;
        const char* release; // the new Launcher.exe
        const wchar_t* hang; // a file that makes the new (stand-in) copy hang
        const char* refusal; // why it is refused; null: it stays
    } cases[] = {
        {"the new launcher fails at once", VQ_EXIT_AT_ONCE, nullptr, "its installed launcher ended with code 1"},
        {"the new launcher shows its window", VQ_LAUNCHER_UNDER_TEST, nullptr, nullptr},
        {"the new copy hangs without a window", VQ_STAND_IN_LAUNCHER, L"hang-once",
         "it showed no window within 30 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchFolder folder;
        ASSERT_TRUE(folder.Install(VQ_STAND_IN_LAUNCHER, L"Launch.bin"));
        const std::string previous = folder.Read(L"Launcher.exe");
        // The copy whose window runs the self-update.
        HANDLE updated = StartLauncher(folder, L"Launch.bin", L"-runbin", 30000);
        ASSERT_NE(nullptr, updated);
        const DWORD window = WaitForCopyWindow(folder, 15000);
        ASSERT_NE(0u, window);
        // Its window has confirmed its own start (no trial stood then).
        const std::string shown = "window " + std::to_string(window);
        for (int i = 0; i < 200 && folder.Read(L"standin.log").find(shown) == std::string::npos; ++i) Sleep(50);
        ASSERT_NE(std::string::npos, folder.Read(L"standin.log").find(shown));

        // What the self-update leaves: the previous launcher kept, the new one in place
        // (by a rename, as the update puts it: the kept file may be a second name of the
        // old one) and on trial. Its bytes differ from the running copy's, which it
        // must replace.
        const LauncherRelease release{"1.0.1", "0123456789ABCDEF0123456789ABCDEF"};
        ASSERT_TRUE(folder.Install(c.release, L"Launcher.exe.new"));
        const std::string installed = folder.Read(L"Launcher.exe.new") + "overlay";
        folder.Write(L"Launcher.exe.new", installed);
        {
            InFolder in(folder);
            ASSERT_TRUE(BeginKeepingLauncher());
            ASSERT_TRUE(KeepLauncherFile("Launcher.exe"));
            ASSERT_TRUE(MoveFileExW(L"Launcher.exe.new", L"Launcher.exe", MOVEFILE_REPLACE_EXISTING));
            EndKeepingLauncher(&release);
        }
        if (c.hang != nullptr) folder.Write(c.hang, "");
        // Its window ends for the restart, and the process watches the new launcher.
        folder.Write(L"restart-once", "");
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(updated, 60000));
        CloseHandle(updated);

        const bool refused = c.refusal != nullptr;
        const std::string logs = BothLogs(folder);
        EXPECT_TRUE((refused ? previous : installed) == folder.Read(L"Launcher.exe")) << logs;
        const DWORD next = WaitForCopyWindow(folder, 15000, {window});
        EXPECT_NE(0u, next) << "no launcher shows its window after the restart";
        EXPECT_TRUE(folder.Read(L"Launcher.exe") == folder.Read(L"Launch.bin")) << "the copy is not the one started";
        // Only the copy of the launcher that came last runs.
        EXPECT_EQ(std::vector<DWORD>{next}, ProcessesRunning(folder.File(L"Launch.bin")));
        const std::string verdict =
            "the launcher 1.0.1 (Launcher.exe 0123456789ABCDEF0123456789ABCDEF) did not reach its window: ";
        EXPECT_EQ(refused ? 1 : 0, Count(logs, verdict)) << logs;
        if (refused) {
            EXPECT_EQ(1, Count(logs, verdict + c.refusal)) << logs;
        }
        InFolder in(folder);
        LauncherRelease refusedRelease, onTrial;
        std::string reason;
        EXPECT_EQ(refused, ReadRefusedLauncher(refusedRelease, reason));
        if (refused) {
            EXPECT_EQ(release, refusedRelease);
        }
        EXPECT_FALSE(ReadLauncherTrial(onTrial));
    }
}

} // namespace
