#include "util/PreviousLauncher.h"

#include <cstdio>
#include <set>

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/PathSafety.h"

namespace {

const char* const kFolder = "PreviousLauncher";
const char* const kFiles = "PreviousLauncher\\files";
const char* const kAdded = "PreviousLauncher\\added";
const char* const kOpenMark = "PreviousLauncher\\open";
const char* const kTrial = "PreviousLauncher\\trial.ini";
const char* const kRefused = "PreviousLauncher\\refused.ini";
const char* const kManifest = "GameInfo.ini";

std::string Native(const std::string& path) {
    return ToNativePath(path);
}

bool Exists(const std::string& path) {
    return PathExists(path);
}

// The folder entries from path's folder up to the launcher's folder, flushed: a kept
// file in a folder made for it is found after a power cut.
bool SyncFoldersUp(const std::string& path) {
    std::string native = Native(path);
    for (std::size_t cut = native.find_last_of("/\\"); cut != std::string::npos; cut = native.find_last_of("/\\")) {
        if (!SyncParentFolder(native)) return false;
        native.resize(cut);
    }
    return SyncParentFolder(native);
}

bool WriteSynced(const std::string& path, const std::string& text) {
    return CreateFileDir(path, true) && WriteFileAtomically(Native(path), text.data(), text.size(), 0644, true) &&
           SyncFoldersUp(path);
}

std::string ReleaseText(const LauncherRelease& release, const std::string& reason) {
    std::string text = "[release]\r\nversion=" + release.version + "\r\nmd5=" + release.md5 + "\r\n";
    if (!reason.empty()) text += "reason=" + reason + "\r\n";
    return text;
}

std::string ReadValue(const char* path, const char* key) {
    char buffer[1024] = {};
    ReadProfileString("release", key, "", buffer, sizeof buffer, Native(path).c_str());
    return buffer;
}

bool ReadRelease(const char* path, LauncherRelease& release) {
    if (!Exists(path)) return false;
    release.version = ReadValue(path, "version");
    release.md5 = ReadValue(path, "md5");
    return true;
}

// Empties what a kept launcher of an earlier update left.
bool ClearKept() {
    for (const char* folder : {kFiles, kAdded})
        if (Exists(folder) && !DeleteDir(folder)) return false;
    return true;
}

} // namespace

bool BeginKeepingLauncher() {
    if (Exists(kOpenMark)) return true;
    DeleteFileEntry(kTrial);
    if (!ClearKept() || !WriteSynced(kOpenMark, "")) {
        VQ_LOG("the previous launcher cannot be kept in %s", kFolder);
        return false;
    }
    return KeepLauncherFile(kManifest);
}

bool KeepLauncherFile(const std::string& relativePath) {
    const std::string kept = std::string(kFiles) + "\\" + relativePath;
    const std::string mark = std::string(kAdded) + "\\" + relativePath;
    if (Exists(kept) || Exists(mark)) return true;
    bool ok = false;
    if (!Exists(relativePath)) {
        ok = WriteSynced(mark, "");
    } else if (CreateFileDir(kept, true)) {
        // The self-update replaces a file by renaming another over it and deletes by
        // unlinking, so a second name keeps the old bytes without copying them.
        ok = (HardLinkFile(relativePath, kept) || CopyFileOver(relativePath, kept)) && SyncFoldersUp(kept);
    }
    if (!ok) VQ_LOG("the previous launcher's file cannot be kept: %s", relativePath.c_str());
    return ok;
}

void EndKeepingLauncher(const LauncherRelease* installed) {
    if (installed != nullptr && !WriteSynced(kTrial, ReleaseText(*installed, ""))) {
        VQ_LOG("the new launcher %s cannot be put on trial", installed->version.c_str());
        return;
    }
    DeleteFileEntry(kOpenMark);
}

bool ReadLauncherTrial(LauncherRelease& release) {
    return ReadRelease(kTrial, release);
}

bool ConfirmLauncherWindow() {
    LauncherRelease release;
    if (!ReadRelease(kTrial, release) || !DeleteExistingFile(kTrial)) return false;
    WriteLog("the launcher %s reached its window; the previous one stays kept in %s", release.version.c_str(), kFolder);
    return true;
}

bool RefuseLauncherTrial(const LauncherRelease& release, const std::string& reason) {
    // One rename decides between this and a window that confirms at the same moment.
    if (!RenamePath(kTrial, kRefused)) return false;
    WriteSynced(kRefused, ReleaseText(release, reason));
    return true;
}

bool RestorePreviousLauncher() {
    std::set<std::string> kept, added;
    ListFilesRecursive(kFiles, "", kept);
    ListFilesRecursive(kAdded, "", added);
    bool ok = true;
    for (const std::string& path : added)
        if (IsSafeRelativePath(path)) DeleteFileEntry(path);
    for (const std::string& path : kept) {
        const std::string from = std::string(kFiles) + "\\" + path;
        // A file still the kept one (never replaced) is its own second name: rename
        // does nothing then, and the kept name goes below.
        if (!CreateFileDir(".\\" + path, true) || !RenamePath(from, path)) {
            VQ_LOG("the previous launcher's file cannot be put back: %s", path.c_str());
            ok = false;
        }
        SyncParentFolder(Native(path));
    }
    if (ok) {
        ClearKept();
        DeleteFileEntry(kOpenMark);
    }
    return ok;
}

bool ReadRefusedLauncher(LauncherRelease& release, std::string& reason) {
    if (!ReadRelease(kRefused, release)) return false;
    reason = ReadValue(kRefused, "reason");
    return true;
}

void ForgetRefusedLauncher() {
    DeleteFileEntry(kRefused);
}
