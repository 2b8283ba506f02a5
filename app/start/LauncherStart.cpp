#include "app/start/LauncherStart.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/start/LauncherLock.h"
#include "app/start/LauncherProcess.h"
#include "app/start/LauncherTrial.h"
#include "platform/AtomicFile.h"
#include "platform/FileIo.h"
#include "platform/FileStamp.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "util/Log.h"

#ifndef VQ_LAUNCHER_VERSION
#define VQ_LAUNCHER_VERSION "1.0.0"
#endif

bool g_bRunBin = false;
bool g_bRepaire = false;

namespace {

const char* const kLauncherVersion = VQ_LAUNCHER_VERSION;
const char* const kInstalledName = kInstalledLauncherName;
const char* const kCopyName = kLauncherCopyName;
const char* const kLogName = "Launch.log";
const char* const kCopyRecordName = "Launch.bin.stamp";
const char* const kLogBackupName = "Launch.log.bak";
const int kRetryDelayMs = 100;
const int kMaxRetries = 20;
namespace fs = std::filesystem;

// Paths are UTF-8 text inside; the file system library takes and gives them as such.
fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string TextOf(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A path of ours in the launcher's folder, spelled for the file system.
std::string InFolder(const char* name) {
    std::error_code ec;
    fs::path folder = fs::current_path(ec);
    if (ec) return ToNativePath(std::string(".\\") + name);
    return TextOf(folder / name);
}

bool PathPresent(const std::string& path) {
    return PathExists(path);
}

// "Normal" attributes: writable again, so that a read-only leftover can go.
void ClearReadOnly(const std::string& path) {
    SetReadOnly(path, false);
}

bool CopyExecutable(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!fs::copy_file(PathOf(from), PathOf(to), fs::copy_options::overwrite_existing, ec)) return false;
    // The copy must stay runnable whatever the umask did to it.
    fs::permissions(PathOf(to), fs::perms::owner_all, fs::perm_options::add, ec);
    return !ec;
}

// True when both are regular files of the same bytes.
bool SameContent(const std::string& a, const std::string& b) {
    std::error_code ec;
    const fs::path pa = PathOf(a), pb = PathOf(b);
    if (!fs::is_regular_file(pa, ec) || !fs::is_regular_file(pb, ec)) return false;
    const auto size = fs::file_size(pa, ec);
    if (ec || size != fs::file_size(pb, ec) || ec) return false;
    std::ifstream fa(pa, std::ios::binary), fb(pb, std::ios::binary);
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
    DeleteFileEntry(InFolder(kLogBackupName));
    RenamePath(InFolder(kLogName), InFolder(kLogBackupName));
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
        StartCopy(g_bRepaire);
        return true;
    }
    if (SameContent(installed, copy)) {
        WriteCopyRecord(installedStamp, copyStamp);
        StartCopy(g_bRepaire);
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

    StartCopy(g_bRepaire);
    return true;
}

void StartInstalledLauncher(bool bRepaire) {
    std::vector<std::string> args;
    if (bRepaire) args.push_back("-repaire");
    int error = 0;
    // Nothing waits for it; the handle is released at once.
    (void)StartLauncherFile(kInstalledName, args, &error);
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
    fs::current_path(PathOf(exe).parent_path(), ec);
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
    const std::string name = TextOf(PathOf(GetOwnExecutablePath()).filename());
    if (AsciiLower(name) == AsciiLower(kInstalledName)) {
        CopyAndRelaunch();
        return false;
    }
    SleepMilliseconds(kRetryDelayMs);
    return true;
}
