// The file system on Windows: paths past 260 characters, names in Chinese and of 251
// bytes, replacing read-only files, what a file held open by another program allows,
// the private folders, the errors callers read and the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "WinTestFolder.h"
#include "platform/AtomicFile.h"
#include "platform/FileIo.h"
#include "platform/FileStamp.h"
#include "platform/FileSystem.h"

namespace {

using namespace std::chrono_literals;
using wintest::Exists;
using wintest::Long;
using wintest::ReadRaw;
using wintest::ScopedEnvironment;
using wintest::TestFolder;
using wintest::Wide;

std::set<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    EXPECT_TRUE(ListFolder(folder, names)) << folder;
    return std::set<std::string>(names.begin(), names.end());
}

bool WriteWith(const std::string& path, const std::string& content, unsigned flags) {
    UniqueFd fd = OpenFile(path, flags);
    return fd && WriteAll(fd.Get(), content.data(), content.size()) && fd.Close();
}

// Sets a file's write time to seconds ago.
void Age(const std::string& path, long long seconds) {
    HANDLE h = CreateFileW(Long(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    const long long unix = static_cast<long long>(std::time(nullptr)) - seconds;
    const unsigned long long ticks = static_cast<unsigned long long>(unix) * 10000000ull + 116444736000000000ull;
    FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
    CloseHandle(h);
}

// Whether this system renames in the POSIX way (over a file that is open), asked of
// the system itself with a file of the test's.
bool PosixRenames(const TestFolder& dir) {
    const std::string from = dir.Write("probe.from", "x");
    HANDLE h = CreateFileW(Long(from).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    const std::wstring to = Long(dir / "probe.to");
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + (to.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::copy(to.begin(), to.end(), rename->FileName);
    const auto renameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22); // FileRenameInfoEx
    const bool posix = SetFileInformationByHandle(h, renameInfoEx, rename, static_cast<DWORD>(buffer.size())) != 0;
    CloseHandle(h);
    DeleteFileW(Long(from).c_str());
    DeleteFileW(to.c_str());
    return posix;
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

} // namespace

TEST(Win32FileSystemTest, ToNativePathGivesBackslashes) {
    EXPECT_EQ(ToNativePath("TempUpdata/Unzip/a.dll"), "TempUpdata\\Unzip\\a.dll");
    EXPECT_EQ(ToNativePath("TempUpdata\\Unzip\\a.dll"), "TempUpdata\\Unzip\\a.dll");
    EXPECT_EQ(ToNativePath(""), "");
}

// Below a folder path of more than 260 characters a file is made, written, renamed,
// listed, read and deleted, by absolute and by relative paths with either separator.
TEST(Win32FileSystemTest, PathsLongerThan260Characters) {
    TestFolder dir;
    std::string relative;
    std::string folder = dir.Path();
    for (int level = 0; level < 6; ++level) {
        const std::string part = "level" + std::to_string(level) + "-" + std::string(50, 'd');
        relative += (relative.empty() ? "" : "\\") + part;
        folder += "\\" + part;
        ASSERT_TRUE(MakeFolder(folder)) << errno;
    }
    ASSERT_GT(folder.size(), 300u);
    const std::string file = folder + "\\data.bin";
    ASSERT_TRUE(WriteWith(file, "long path bytes", kOpenWrite | kOpenCreate | kOpenExclusive));
    EXPECT_EQ(QueryPath(file).size, 15);
    EXPECT_TRUE(QueryPath(folder).IsFolder());
    EXPECT_EQ(StampOfFile(file).size, 15);

    wchar_t before[32768];
    GetCurrentDirectoryW(32768, before);
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(dir.Path()).c_str()));
    std::string forward = relative + "/data.bin";
    std::replace(forward.begin(), forward.end(), '\\', '/');
    const bool renamed = RenamePath(forward, relative + "\\renamed.bin");
    std::string content;
    const bool read = ReadFileLimited(
        relative + "\\.\\..\\" + relative.substr(relative.rfind('\\') + 1) + "\\renamed.bin", 1024, content);
    SetCurrentDirectoryW(before);
    ASSERT_TRUE(renamed) << errno;
    EXPECT_TRUE(read);
    EXPECT_EQ(content, "long path bytes");
    EXPECT_EQ(Names(folder), std::set<std::string>{"renamed.bin"});
    EXPECT_TRUE(WriteFileAtomically(folder + "\\renamed.bin", "replaced", 8, 0644, true));
    EXPECT_EQ(ReadRaw(folder + "\\renamed.bin"), "replaced");
    EXPECT_GT(GetVolumeTotalBytes(folder + "\\not\\yet"), 0);

    EXPECT_TRUE(DeleteFileEntry(folder + "\\renamed.bin"));
    EXPECT_FALSE(PathExists(folder + "\\renamed.bin"));
    for (std::string f = folder; f.size() > dir.Path().size(); f.erase(f.rfind('\\'))) {
        ASSERT_TRUE(RemoveEmptyFolder(f)) << f;
    }
    EXPECT_TRUE(Names(dir.Path()).empty());
}

// Names in Traditional and Simplified Chinese and names of 251 bytes (ASCII and
// Chinese) go through every call and come back from a listing as they were.
TEST(Win32FileSystemTest, ChineseAndLongNamesRoundTrip) {
    TestFolder dir;
    const std::string traditional = "繁體中文遊戲設定.ini";
    const std::string simplified = "简体中文游戏设置.ini";
    const std::string longAscii = std::string(247, 'n') + ".dat";
    const std::string longChinese = Repeat("地", 82) + "長.t"; // 83 characters of 3 bytes and ".t"
    ASSERT_EQ(longAscii.size(), 251u);
    ASSERT_EQ(longChinese.size(), 251u);
    const std::string folder = dir / "資料夾 文件夹";
    ASSERT_TRUE(MakeFolder(folder));
    EXPECT_FALSE(MakeFolder(folder));
    EXPECT_EQ(errno, EEXIST);

    std::set<std::string> expected;
    for (const std::string& name : {traditional, simplified, longAscii, longChinese}) {
        SCOPED_TRACE(name);
        const std::string path = folder + "\\" + name;
        ASSERT_TRUE(WriteWith(path, name, kOpenWrite | kOpenCreate | kOpenTruncate)) << errno;
        const PathInfo info = QueryPath(path);
        EXPECT_TRUE(info.IsFile());
        EXPECT_EQ(info.size, static_cast<std::int64_t>(name.size()));
        EXPECT_EQ(info.permissions, 0666u);
        EXPECT_EQ(ReadRaw(path), name);
        // Renamed to another name of the same length, then put back atomically.
        std::string other = name;
        const std::size_t first = (name[0] & 0x80) ? 3 : 1; // the first character's bytes
        other.replace(0, first, std::string(first, 'x'));
        ASSERT_TRUE(RenamePath(path, folder + "/" + other)) << errno;
        EXPECT_FALSE(PathExists(path));
        ASSERT_TRUE(WriteFileAtomically(path, "again", 5, 0644, false));
        EXPECT_EQ(ReadRaw(path), "again");
        expected.insert(name);
        expected.insert(other);
    }
    EXPECT_EQ(Names(folder), expected);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"資料夾 文件夹"});
}

// A read-only target is replaced by the atomic writer and by a rename, as POSIX
// renames over a file without write permission; the read-only attribute is the
// permission Windows has.
TEST(Win32FileSystemTest, ReadOnlyTargetsAreReplaced) {
    TestFolder dir;
    const std::string target = dir.Write("game.dll", "old");
    ASSERT_TRUE(SetReadOnly(target, true));
    EXPECT_TRUE(IsReadOnly(target));
    EXPECT_EQ(QueryPath(target).permissions, 0444u);
    {
        // Refused as the system refuses it (an administrator of some systems may write).
        HANDLE raw =
            CreateFileW(Long(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        const bool systemWrites = raw != INVALID_HANDLE_VALUE;
        if (systemWrites) CloseHandle(raw);
        errno = 0;
        UniqueFd opened = OpenFile(target, kOpenWrite);
        EXPECT_EQ(opened.Valid(), systemWrites);
        if (!systemWrites) {
            EXPECT_EQ(errno, EACCES);
        }
    }

    ASSERT_TRUE(WriteFileAtomically(target, "new", 3, 0644, true)) << errno;
    EXPECT_EQ(ReadRaw(target), "new");
    EXPECT_FALSE(IsReadOnly(target));

    // The writer's mode without the owner's write bit makes the new file read-only.
    ASSERT_TRUE(WriteFileAtomically(target, "kept", 4, 0444, false));
    EXPECT_TRUE(IsReadOnly(target));
    const std::string other = dir.Write("other.dll", "renamed over");
    ASSERT_TRUE(RenamePath(other, target)) << errno;
    EXPECT_EQ(ReadRaw(target), "renamed over");

    ASSERT_TRUE(SetReadOnly(target, true));
    EXPECT_TRUE(DeleteFileEntry(target));
    EXPECT_FALSE(PathExists(target));
    EXPECT_TRUE(DeleteFileEntry(target)); // already gone counts as deleted
    EXPECT_FALSE(DeleteExistingFile(target));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(IsReadOnly(target));
    EXPECT_FALSE(SetReadOnly(target, true));
    EXPECT_TRUE(Names(dir.Path()).empty()); // no temporary file left
}

// A file another program holds open without allowing deletion can be neither
// replaced, renamed nor deleted: each call fails with an error and leaves it whole.
// One opened here allows all of it to others, as on POSIX.
TEST(Win32FileSystemTest, WhatAFileHeldOpenByAnotherProgramAllows) {
    TestFolder dir;
    const std::string target = dir.Write("held.dat", "held");
    const std::string other = dir.Write("other.dat", "other");
    HANDLE held = CreateFileW(Long(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    errno = 0;
    EXPECT_FALSE(RenamePath(other, target));
    EXPECT_TRUE(errno == EBUSY || errno == EACCES) << errno;
    errno = 0;
    EXPECT_FALSE(RenamePath(target, dir / "moved.dat"));
    EXPECT_TRUE(errno == EBUSY || errno == EACCES) << errno;
    errno = 0;
    EXPECT_FALSE(DeleteFileEntry(target));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_FALSE(WriteFileAtomically(target, "new", 3, 0644, false));
    EXPECT_EQ(ReadRaw(target), "held");
    EXPECT_EQ(ReadRaw(other), "other");
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"held.dat", "other.dat"}));
    CloseHandle(held);

    {
        UniqueFd mine = OpenFile(target, kOpenRead);
        ASSERT_TRUE(mine);
        ASSERT_TRUE(RenamePath(target, dir / "moved.dat")) << errno;
        // Replacing a file that is open needs the system's POSIX renames (Windows 10
        // 1809 on); before them, the replacement fails and leaves the file.
        const bool replaced = WriteFileAtomically(dir / "moved.dat", "replaced", 8, 0644, false);
        EXPECT_EQ(replaced, PosixRenames(dir)) << errno;
        EXPECT_EQ(ReadRaw(dir / "moved.dat"), replaced ? "replaced" : "held");
        char first[4] = {};
        EXPECT_EQ(ReadSome(mine.Get(), first, 4), 4); // still the file it opened
        EXPECT_EQ(std::string(first, 4), "held");
    }
    {
        UniqueFd mine = OpenFile(other, kOpenRead);
        ASSERT_TRUE(mine);
        EXPECT_TRUE(DeleteFileEntry(other)) << errno;
    }
    EXPECT_FALSE(PathExists(other));
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"moved.dat"});
}

// The errno values callers read, and what kOpenAppend and kOpenTruncate do.
TEST(Win32FileSystemTest, OpenFileOnPosixTerms) {
    TestFolder dir;
    const std::string file = dir.Write("file.txt", "content");
    ASSERT_TRUE(MakeFolder(dir / "folder"));
    const struct {
        const char* what;
        std::string path;
        unsigned flags;
        int expected;
    } cases[] = {
        {"missing", dir / "missing.txt", kOpenRead, ENOENT},
        {"missing folder", dir / "nowhere\\file.txt", kOpenWrite | kOpenCreate, ENOENT},
        {"exclusive over a file", file, kOpenWrite | kOpenCreate | kOpenExclusive, EEXIST},
        {"a folder for writing", dir / "folder", kOpenWrite, EISDIR},
        {"empty path", "", kOpenRead, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_FALSE(OpenFile(c.path, c.flags));
        EXPECT_EQ(errno, c.expected);
    }
    // A folder opens for reading, but it is no file.
    UniqueFd folder = OpenFile(dir / "folder", kOpenRead);
    ASSERT_TRUE(folder);
    EXPECT_EQ(FdFileSize(folder.Get()), -1);
    EXPECT_FALSE(StampOfFd(folder.Get()).exists);
    std::string content;
    EXPECT_FALSE(ReadFileLimited(dir / "folder", 100, content));

    // Two appenders: every write lands at the end, none over another's.
    UniqueFd a = OpenFile(dir / "log.txt", kOpenWrite | kOpenAppend | kOpenCreate);
    UniqueFd b = OpenFile(dir / "log.txt", kOpenWrite | kOpenAppend | kOpenCreate);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(WriteAll(a.Get(), "one ", 4));
    ASSERT_TRUE(WriteAll(b.Get(), "two ", 4));
    ASSERT_TRUE(WriteAll(a.Get(), "three", 5));
    EXPECT_EQ(ReadRaw(dir / "log.txt"), "one two three");
    ASSERT_TRUE(WriteWith(file, "new", kOpenWrite | kOpenTruncate));
    EXPECT_EQ(ReadRaw(file), "new");

    UniqueFd rw = OpenFile(file, kOpenRead | kOpenWrite);
    ASSERT_TRUE(rw);
    EXPECT_TRUE(TruncateFd(rw.Get(), 1));
    EXPECT_EQ(FdFileSize(rw.Get()), 1);
    EXPECT_TRUE(SyncFd(rw.Get()));
    UniqueFd readOnly = OpenFile(file, kOpenRead);
    EXPECT_TRUE(SyncFd(readOnly.Get()));

    UniqueFile stream = OpenStream(dir / "流.txt", "wb");
    ASSERT_TRUE(stream);
    ASSERT_EQ(std::fwrite("a\nb", 1, 3, stream.get()), 3u);
    EXPECT_TRUE(RenamePath(dir / "流.txt", dir / "moved.txt")); // others may rename it while open
    EXPECT_TRUE(CloseFile(stream));
    EXPECT_EQ(ReadRaw(dir / "moved.txt"), "a\nb"); // binary: no CR added
}

// A link is refused by kOpenNoFollow and described, unfollowed, as a link. Making one
// needs a right that not every user has.
TEST(Win32FileSystemTest, LinksAreNotFollowedWhenAsked) {
    TestFolder dir;
    const std::string target = dir.Write("target.txt", "target");
    const std::string link = dir / "link.txt";
    if (!CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !Exists(link))
        GTEST_SKIP() << "no symbolic links here";
    EXPECT_TRUE(QueryPath(link).IsFile());
    const PathInfo unfollowed = QueryPath(link, false);
    EXPECT_EQ(unfollowed.kind, PathKind::Other);
    EXPECT_TRUE(unfollowed.link);
    errno = 0;
    EXPECT_FALSE(OpenFile(link, kOpenRead | kOpenNoFollow));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(OpenFile(link, kOpenRead));
    EXPECT_TRUE(DeleteFileEntry(link));
    EXPECT_EQ(ReadRaw(target), "target");
}

// The lock serialises lockers and leaves the content readable by everyone else.
TEST(Win32FileSystemTest, TheExclusiveLockLeavesTheContentReadable) {
    TestFolder dir;
    const std::string file = dir.Write("serials.lock", "content");
    UniqueFd first = OpenFile(file, kOpenRead | kOpenWrite);
    ASSERT_TRUE(first);
    ASSERT_TRUE(LockFdExclusive(first.Get()));
    std::string content;
    EXPECT_TRUE(ReadFileLimited(file, 100, content));
    EXPECT_EQ(content, "content");
    EXPECT_TRUE(WriteWith(file, "more", kOpenWrite | kOpenAppend));

    auto second = std::async(std::launch::async, [&] {
        UniqueFd fd = OpenFile(file, kOpenRead | kOpenWrite);
        return fd && LockFdExclusive(fd.Get());
    });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout); // waits for the holder
    first.Close();
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(second.get());
}

// The private temporary folder is below the user's own (TMP moves it), never where
// XDG_RUNTIME_DIR points; a file standing at its name leaves none.
TEST(Win32FileSystemTest, PrivateTemporaryAndCacheFolders) {
    TestFolder dir;
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", (dir / "run").c_str());
    {
        ScopedEnvironment tmp("TMP", (dir / "user temp").c_str());
        ScopedEnvironment temp("TEMP", (dir / "user temp").c_str());
        EXPECT_EQ(GetTempFolder(), dir / "user temp\\quorventide\\");
        EXPECT_TRUE(QueryPath(dir / "user temp\\quorventide").IsFolder());
        EXPECT_EQ(GetTempFolder(), dir / "user temp\\quorventide\\"); // there already
        EXPECT_FALSE(Exists(dir / "run"));

        ASSERT_TRUE(RemoveEmptyFolder(dir / "user temp\\quorventide"));
        dir.Write("user temp\\quorventide", "a file, not a folder");
        EXPECT_EQ(GetTempFolder(), "");
    }
    const std::string cache = GetCacheFolder();
    ASSERT_FALSE(cache.empty());
    EXPECT_EQ(cache.substr(cache.size() - 13), "\\quorventide\\");
    EXPECT_TRUE(QueryPath(cache).IsFolder());
}

// What a crash left (either form, old enough) goes, a read-only one too, in every
// folder below; a fresh one and anything only like one stays.
TEST(Win32FileSystemTest, SweepRemovesOnlyTheWritersOldLeftovers) {
    TestFolder dir;
    ASSERT_TRUE(MakeFolder(dir / "game"));
    ASSERT_TRUE(MakeFolder(dir / "game\\資料"));
    ASSERT_TRUE(MakeFolder(dir / "game\\.~vq1111111111111111"));
    const struct {
        const char* path;
        long long age;
        bool removed;
    } cases[] = {
        {"game\\.~vq0123456789abcdef", 7200, true},
        {"game\\資料\\世界.pak.vq0123456789ab", 7200, true},
        {"game\\資料\\.~vq00112233445566ff", 10, false},
        {"game\\.~vq00000000000000AB", 7200, false}, // upper case
        {"game\\save.vq", 7200, false},
    };
    std::set<std::string> expected;
    for (const auto& c : cases) {
        ASSERT_FALSE(dir.Write(c.path, "bytes").empty()) << c.path;
        Age(dir / c.path, c.age);
        if (c.removed) expected.insert(dir / c.path);
    }
    const std::string readOnly = dir.Write("game\\資料\\.~vqfedcba9876543210", "left read-only");
    ASSERT_TRUE(SetReadOnly(readOnly, true));
    Age(readOnly, 7200);
    expected.insert(readOnly);

    std::set<std::string> reported;
    const int removed =
        SweepStaleTemporaries(dir.Path() + "/game/", 3600, [&](const std::string& path) { reported.insert(path); });
    EXPECT_EQ(removed, static_cast<int>(expected.size()));
    EXPECT_EQ(reported, expected);
    for (const auto& c : cases) EXPECT_EQ(Exists(dir / c.path), !c.removed) << c.path;
    EXPECT_TRUE(Exists(dir / "game\\.~vq1111111111111111"));
    EXPECT_EQ(SweepStaleTemporaries(dir / "missing", 3600, {}), 0);
}

// A replacement is another file, a write moves the time: what the hash cache relies on.
TEST(Win32FileSystemTest, StampsTellVersionsApart) {
    TestFolder dir;
    const std::string file = dir.Write("a.pak", "one");
    const FileStamp first = StampOfFile(file);
    ASSERT_TRUE(first.exists);
    EXPECT_EQ(first.size, 3);
    EXPECT_NE(first.inode, 0u);
    const long long now = static_cast<long long>(std::time(nullptr));
    EXPECT_LT(std::abs(first.modifiedNs / 1000000000 - now), 120);
    {
        UniqueFd fd = OpenFile(file, kOpenRead);
        EXPECT_EQ(StampOfFd(fd.Get()), first);
    }
    ASSERT_TRUE(WriteFileAtomically(file, "two", 3, 0644, false));
    const FileStamp replaced = StampOfFile(file);
    EXPECT_EQ(replaced.device, first.device);
    EXPECT_NE(replaced.inode, first.inode);
    EXPECT_FALSE(StampOfFile(dir / "missing").exists);
    EXPECT_FALSE(StampOfFile(dir.Path()).exists);
}

TEST(Win32FileSystemTest, VolumeTotalBytes) {
    TestFolder dir;
    ULARGE_INTEGER total{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(Wide(dir.Path() + "\\").c_str(), nullptr, &total, nullptr));
    const auto expected = static_cast<std::int64_t>(total.QuadPart);
    EXPECT_GT(expected, 0);
    EXPECT_EQ(GetVolumeTotalBytes(dir.Path()), expected);
    EXPECT_EQ(GetVolumeTotalBytes(dir / "TempUpdata\\Unzip\\"), expected);
    EXPECT_EQ(GetVolumeTotalBytes(dir.Write("file", "x")), expected);
}
