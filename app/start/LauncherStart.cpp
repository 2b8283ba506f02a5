#include "app/start/LauncherStart.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <unistd.h>

#include "app/start/LauncherLock.h"
#include "app/start/LauncherTrial.h"
#include "platform/AtomicFile.h"
#include "platform/FileIo.h"
#include "platform/FileStamp.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "util/Log.h"

#ifndef VQ_LAUNCHER_VERSION
#define VQ_LAUNCHER_VERSION "1.0.0"
#endif

bool g_bRunBin = false;
bool g_bRepaire = false;

namespace {

const char* const kLauncherVersion = VQ_LAUNCHER_VERSION;
const char* const kInstalledName = "Launcher.exe";
const char* const kCopyName = "Launch.bin";
const char* const kLogName = "Launch.log";
const char* const kCopyRecordName = "Launch.bin.stamp";
const char* const kLogBackupName = "Launch.log.bak";
const int kRetryDelayMs = 100;
const int kMaxRetries = 20;
namespace fs = std::filesystem;

// A path of ours in the launcher's folder, spelled for the file system.
std::string InFolder(const char* name) {
    std::error_code ec;
    fs::path folder = fs::current_path(ec);
    if (ec) return ToNativePath(std::string(".\\") + name);
    return (folder / name).string();
}

bool PathPresent(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// "Normal" attributes: writable again, so that a read-only leftover can go.
void ClearReadOnly(const std::string& path) {
    SetReadOnly(path, false);
}

bool CopyExecutable(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return false;
    // The copy must stay runnable whatever the umask did to it.
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add, ec);
    return !ec;
}

// True when both are regular files of the same bytes.
bool SameContent(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (!fs::is_regular_file(a, ec) || !fs::is_regular_file(b, ec)) return false;
    const auto size = fs::file_size(a, ec);
    if (ec || size != fs::file_size(b, ec) || ec) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
            return false;
    }
    return fa.eof() && fb.eof();
}

// The record of the last time the copy was the installed launcher byte for byte
// (compared, or just written): the stamps both files had then. While neither has
// changed since (a replacement is another inode; a write moves the times, and one
// that sets them back still moves the change time), the copy is the same without
// reading either file. Anything else, a missing or damaged record included, falls
// back to the comparison.
std::string CopyRecordText(const FileStamp& installed, const FileStamp& copy) {
    std::string text = "launch-copy 1";
    for (const FileStamp* stamp : {&installed, &copy}) {
        text += ' ' + std::to_string(stamp->device) + ' ' + std::to_string(stamp->inode) + ' ' +
                std::to_string(stamp->size) + ' ' + std::to_string(stamp->modifiedNs) + ' ' +
                std::to_string(stamp->changedNs);
    }
    return text + '\n';
}

bool CopyRecordHolds(const FileStamp& installed, const FileStamp& copy) {
    if (!installed.exists || !copy.exists) return false;
    std::string record;
    const std::size_t kRecordLimit = 512;
    return ReadFileLimited(InFolder(kCopyRecordName), kRecordLimit, record) &&
           record == CopyRecordText(installed, copy);
}

// The record vouches for the copy's bytes at every later start without a look at
// them, so the copy is on the disk (its data and its folder entry) before the record
// is written, and the record before it is relied on: after a power cut the stamps of
// a copy whose bytes were lost would still match. A record that cannot be written
// costs one comparison at the next start; a copy that cannot be synced gets none.
void WriteCopyRecord(const FileStamp& installed, const FileStamp& copy) {
    const std::string copyPath = InFolder(kCopyName);
    if (!SyncFile(copyPath) || !SyncParentFolder(copyPath)) return;
    const std::string text = CopyRecordText(installed, copy);
    AtomicFileWriter writer;
    if (writer.Open(InFolder(kCopyRecordName)) && writer.Write(text.data(), text.size())) writer.Commit(true);
}

// Starts program from the launcher's folder with its arguments as separate words.
void StartFromFolder(const char* name, const std::vector<std::string>& args) {
    std::string program = InFolder(name);
    // A self-update puts a new "Launcher.exe" in place as downloaded data, without
    // its executable bit; it must still start.
    MakeExecutable(program);
    int error = 0;
    std::unique_ptr<ProcessHandle> child = StartProcess(program, args, std::string(), &error);
    // Nothing waits for it; the handle is released at once.
    (void)child;
}

// Starts "Launch.bin" with "-runbin" (and "-repaire" when the player asked for it),
// handing it the launcher's lock: the copy inherits a descriptor of the open lock
// file, so the lock is held without a gap from this process to the copy's end. The
// copy also starts with the raise signal blocked, as this process has it, so a raise
// sent before its first line cannot end it. Nothing waits for it.
void StartCopy() {
    const std::string program = InFolder(kCopyName);
    // A copy kept from an earlier start may have lost its executable bit.
    MakeExecutable(program);
    std::vector<std::string> args{program, "-runbin"};
    if (g_bRepaire) args.push_back("-repaire");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A duplicate without close-on-exec, for the copy only; the process is single-threaded here.
    const int shared = LauncherLockFd() >= 0 ? ::fcntl(LauncherLockFd(), F_DUPFD, 3) : -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ) != 0)
        VQ_LOG("the copy could not be started: %s", program.c_str());
    posix_spawnattr_destroy(&attributes);
    if (shared >= 0) ::close(shared);
}

// Another launcher of this folder runs: its window is asked to the front and this
// start ends, having changed nothing.
bool TakeLockOrRaiseOther() {
    LauncherLock lock = TakeLauncherLock();
    // A holder that runs no launcher file of this folder is on its way out (a launcher
    // just killed or crashed: its executable is gone a moment before its files are
    // closed): it is given a moment rather than turning this start away.
    for (int retries = 0; lock == LauncherLock::HeldElsewhere && LauncherLockHolder() == 0 && retries < kMaxRetries;
         ++retries) {
        SleepMilliseconds(kRetryDelayMs);
        lock = TakeLauncherLock();
    }
    if (lock == LauncherLock::Unavailable) VQ_LOG("the launcher's lock cannot be taken: %s", kLauncherLockName);
    if (lock != LauncherLock::HeldElsewhere) return true;
    const bool asked = RaiseRunningLauncher();
    WriteLog("another launcher runs in this folder: %s",
             asked ? "its window is brought to the front" : "it has no window yet");
    return false;
}

int g_restartRequest = 0;

} // namespace

bool HasSwitch(const std::string& commandLine, const char* sw) {
    return commandLine.find(sw) != std::string::npos;
}

void RotateLaunchLog() {
    ::unlink(InFolder(kLogBackupName).c_str());
    ::rename(InFolder(kLogName).c_str(), InFolder(kLogBackupName).c_str());
}

bool CopyAndRelaunch() {
    const std::string copy = InFolder(kCopyName);
    // The running file itself: it is "Launcher.exe" in any letter case, and on a file
    // system that tells cases apart only its own spelling names it.
    std::string installed = GetOwnExecutablePath();
    if (installed.empty()) installed = InFolder(kInstalledName);

    // The copy of the last start, when it is still the installed launcher byte for
    // byte, is started as it is: writing it again costs every start its size in disk
    // writes before the window. Anything else (a copy from before a self-update, a
    // damaged one) is replaced. The stamps are taken before the files are read, so a
    // change during the comparison or the copy leaves a record that does not match.
    const FileStamp installedStamp = StampOfFile(installed);
    const FileStamp copyStamp = StampOfFile(copy);
    if (CopyRecordHolds(installedStamp, copyStamp)) {
        StartCopy();
        return true;
    }
    if (SameContent(installed, copy)) {
        WriteCopyRecord(installedStamp, copyStamp);
        StartCopy();
        return true;
    }

    if (PathPresent(copy)) {
        ClearReadOnly(copy);
        int retries = 0;
        while (!DeleteFileEntry(copy)) {
            // A copy that is still shutting down holds the file for a moment.
            SleepMilliseconds(kRetryDelayMs);
            if (retries >= kMaxRetries) return false;
            ++retries;
            ClearReadOnly(copy);
        }
    }

    int retries = 0;
    while (!CopyExecutable(installed, copy)) {
        SleepMilliseconds(kRetryDelayMs);
        if (retries >= kMaxRetries) return false;
        ++retries;
    }
    WriteCopyRecord(installedStamp, StampOfFile(copy));

    StartCopy();
    return true;
}

void StartInstalledLauncher(bool bRepaire) {
    std::vector<std::string> args;
    if (bRepaire) args.push_back("-repaire");
    StartFromFolder(kInstalledName, args);
}

void RestartInstalledLauncher(bool bRepaire) {
    StartInstalledLauncher(bRepaire);
    WriteLog("%s", "NM_LAUNCHER_SELF_PATCH_DONE");
}

void RequestRestartAfterWindow(bool bRepaire) {
    g_restartRequest = bRepaire ? kWindowEndedRestartRepair : kWindowEndedRestart;
}

int WindowEndCode() {
    return g_restartRequest;
}

int FinishLauncher(int windowResult) {
    if (windowResult != kWindowEndedRestart && windowResult != kWindowEndedRestartRepair) return windowResult;
    // The new launcher must find the lock free.
    ReleaseLauncherLock();
    RestartWatched(windowResult == kWindowEndedRestartRepair);
    return 0;
}

bool EnterLauncherFolder() {
    std::string exe = GetOwnExecutablePath();
    if (exe.empty()) return false;
    std::error_code ec;
    fs::current_path(fs::path(exe).parent_path(), ec);
    return !ec;
}

void ReadStartSwitches() {
    const std::string commandLine = GetOwnCommandLine();
    g_bRunBin = HasSwitch(commandLine, "-runbin");
    g_bRepaire = HasSwitch(commandLine, "-repaire");
}

bool StartLauncher() {
    ReadStartSwitches();
    WriteLog("-----------------------VqLauncher start! version: %s, runbin: %d ---------------------", kLauncherVersion,
             g_bRunBin ? 1 : 0);
    // Before anything is rotated, copied or shown.
    if (!TakeLockOrRaiseOther()) return false;
    if (g_bRunBin) return true;
    // The start line just written ends the old log; the copy begins a fresh one.
    RotateLaunchLog();
    std::string name = fs::path(GetOwnExecutablePath()).filename().string();
    if (strcasecmp(name.c_str(), kInstalledName) == 0) {
        CopyAndRelaunch();
        return false;
    }
    SleepMilliseconds(kRetryDelayMs);
    return true;
}
