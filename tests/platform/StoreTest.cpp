// Profile files, the registry store and the file-system boundary.
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "ProfileRead.h"
#include "TempFolder.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Registry.h"

// Rewritten in place with a text of the same size and its modification time set back:
// the size and that time alone would take the old parse for the new text.
TEST(ProfileTest, CacheSeesARewriteOfTheSameSizeAndTime) {
    TempFolder dir;
    const std::string ini = dir.Write("launcher.ini", "[game]\ngameUrl=http://one.example/\n");
    // The text alternates between two addresses, so in each round the stale answer differs from
    // the right one. Twenty rounds also give a mistake that depends on timing more chances to
    // show.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Both words have three letters, which keeps the size equal. Round 0 goes from one to two,
        // round 1 back again.
        const std::string before = round % 2 ? "two" : "one", after = round % 2 ? "one" : "two";
        // This read is needed for its effect: it puts the old text into the cache, and without it
        // nothing stale could be returned below.
        ASSERT_EQ(ReadString("game", "gameUrl", ini), "http://" + before + ".example/"); // cached now
        struct stat old {};
        ASSERT_EQ(stat(ini.c_str(), &old), 0);
        const std::string text = "[game]\ngameUrl=http://" + after + ".example/\n";
        // Opened without O_TRUNC and overwritten from offset 0, the file keeps its inode and at no
        // moment has another size.
        const int fd = open(ini.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(close(fd), 0);
        // Both times go back to the nanosecond. utimensat cannot set the change time, which the
        // kernel updates by itself.
        const timespec times[2] = {old.st_atim, old.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, ini.c_str(), times, 0), 0);
        struct stat now {};
        ASSERT_EQ(stat(ini.c_str(), &now), 0);
        // These checks guard the setup: if size, inode or modification time differed, the last
        // read could succeed for the wrong reason.
        ASSERT_EQ(now.st_size, old.st_size);
        ASSERT_EQ(now.st_ino, old.st_ino);
        ASSERT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
        ASSERT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
        EXPECT_EQ(ReadString("game", "gameUrl", ini), "http://" + after + ".example/");
    }
}

TEST(ProfileTest, WriteIntKeepsMarkLineEndsAndRepeatsAndFollowsLinks) {
    TempFolder dir;
    // A byte order mark and "\n" line ends stay; the first of two sections of a
    // name takes the key, the repeat is left as it was.
    const std::string ini = dir.Write("marked.ini", "\xEF\xBB\xBF[Game]\n"
                                                    "Level=1\n"
                                                    "[game]\n"
                                                    "Level=2\n");
    ASSERT_TRUE(WriteProfileInt("GAME", "level", 7, ini.c_str()));
    // The new key goes to the end of the first [Game], before the repeated section. In the repeat
    // it would be lost, since reading looks at the first section of a name only.
    ASSERT_TRUE(WriteProfileInt("Game", "Lives", 3, ini.c_str()));
    EXPECT_EQ(TempFolder::Read(ini), "\xEF\xBB\xBF[Game]\n"
                                     "Level=7\n"
                                     "Lives=3\n"
                                     "[game]\n"
                                     "Level=2\n");
    // A key that starts with a semicolon would turn its line into a comment and could not be read
    // back.
    EXPECT_FALSE(WriteProfileInt("Game", ";Level", 1, ini.c_str()));

    // Written through a symbolic link: the file it names changes, the link stays.
    const std::string link = dir / "link.ini";
    std::filesystem::create_symlink(ini, link);
    // Renaming a new file over the path would replace the link itself, so the write has to work on
    // the file behind it.
    ASSERT_TRUE(WriteProfileInt("Game", "Level", 9, link.c_str()));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // Reading through the target's own path proves that the 9 arrived there and not in a separate
    // copy.
    EXPECT_EQ(ReadProfileInt("game", "level", 0, ini.c_str()), 9);
}

// Gives each test a store of its own inside a temporary folder, by pointing VQ_REGISTRY_FILE at
// it. The tests therefore start empty and leave the user's real store alone.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("VQ_REGISTRY_FILE")) {
            m_old = old;
            m_hadOld = true;
        }
        // The config folder is deliberately not made here: reads must cope without it and the
        // first write has to create it.
        m_store = m_dir / "config/registry.db";
        setenv("VQ_REGISTRY_FILE", m_store.c_str(), 1);
    }
    // This runs even after a failed ASSERT in the test body, so the changed variable does not leak
    // into other tests.
    void TearDown() override {
        if (m_hadOld) {
            setenv("VQ_REGISTRY_FILE", m_old.c_str(), 1);
        } else {
            unsetenv("VQ_REGISTRY_FILE");
        }
    }
    TempFolder m_dir;
    std::string m_store;
    std::string m_old;
    // Tells a variable that was unset from one that was set to an empty text; TearDown removes it
    // in the first case and sets it in the second.
    bool m_hadOld = false;
};

// Like the two builders after it, this sets the type and the one field that goes with it. The
// other fields keep their defaults, which the round trip compares too.
RegistryValue Number(std::uint32_t n) {
    RegistryValue v;
    v.type = RegistryValue::Type::Number;
    v.number = n;
    return v;
}
RegistryValue Text(std::string s) {
    RegistryValue v;
    v.type = RegistryValue::Type::Text;
    v.text = std::move(s);
    return v;
}
RegistryValue Bytes(std::vector<unsigned char> b) {
    RegistryValue v;
    v.type = RegistryValue::Type::Binary;
    v.bytes = std::move(b);
    return v;
}

TEST_F(RegistryTest, RoundTripOfTheThreeTypes) {
    const auto cu = RegistryRoot::CurrentUser;
    const auto lm = RegistryRoot::LocalMachine;
    EXPECT_FALSE(RegistryRead(cu, "Software\\Game", "id").has_value()); // no store yet

    std::vector<unsigned char> raw;
    // Every byte value occurs once, including zero and the tab and line breaks that the store's
    // own format uses.
    for (int i = 0; i < 256; ++i) {
        raw.push_back(static_cast<unsigned char>(i));
    }
    // The text holds a percent sign, a tab, line breaks and non-ASCII characters, which a store of
    // tab-separated lines cannot keep unescaped. An empty name, an empty text and empty bytes are
    // values in their own right. Count stands under both roots with different numbers.
    struct Case {
        RegistryRoot root;
        std::string key, name;
        RegistryValue value;
    } cases[] = {
        {cu, "Software\\Quorventide\\Launcher", "DeviceId", Text("3f2a-%41\t\n\r end 設備")},
        {cu, "Software\\Quorventide\\Launcher", "Count", Number(0xFFFFFFFFu)},
        {cu, "Software\\Quorventide\\Launcher", "", Text("")},
        {cu, "Software\\Quorventide\\Graphics", "Blob", Bytes(raw)},
        {cu, "Software\\Quorventide\\Graphics", "Empty", Bytes({})},
        {lm, "Software\\Quorventide\\Launcher", "Count", Number(7)},
    };
    // All values are written before the first is read back, so a write that damaged an earlier
    // value would be noticed.
    for (const auto& c : cases) {
        ASSERT_TRUE(RegistryWrite(c.root, c.key, c.name, c.value)) << c.name;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = RegistryRead(c.root, c.key, c.name);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->type, c.value.type);
        // A value of another type must come back with number 0, so nothing is left in fields that
        // do not belong to the type.
        EXPECT_EQ(got->number, c.value.type == RegistryValue::Type::Number ? c.value.number : 0u);
        EXPECT_EQ(got->text, c.value.text);
        EXPECT_EQ(got->bytes, c.value.bytes);
    }
    // Names match without regard to case, separators are forgiving, roots are apart.
    EXPECT_EQ(RegistryRead(cu, "\\software\\QUORVENTIDE\\\\launcher\\", "deviceid")->text, "3f2a-%41\t\n\r end 設備");
    // Count under CurrentUser is 0xFFFFFFFF; getting 7 here shows that the same key and name do
    // not collide across the roots.
    EXPECT_EQ(RegistryRead(lm, "Software\\Quorventide\\Launcher", "Count")->number, 7u);
    EXPECT_FALSE(RegistryRead(lm, "Software\\Quorventide\\Launcher", "DeviceId").has_value());
    // Overwrite with another type.
    ASSERT_TRUE(RegistryWrite(cu, "Software\\Quorventide\\Launcher", "COUNT", Text("x")));
    // COUNT and Count are one value: the write replaces the number and its type instead of adding
    // a second entry.
    EXPECT_EQ(RegistryRead(cu, "Software\\Quorventide\\Launcher", "Count")->type, RegistryValue::Type::Text);

    std::vector<std::string> subKeys = RegistrySubKeys(cu, "software\\Quorventide");
    // The names come in alphabetical order, although Launcher was written first, and once each,
    // however many values a key holds. They keep the spelling they were written with.
    EXPECT_EQ(subKeys, (std::vector<std::string>{"Graphics", "Launcher"}));
    // An empty key means the root. Just the direct children are listed, so the deeper names do not
    // appear.
    EXPECT_EQ(RegistrySubKeys(cu, ""), (std::vector<std::string>{"Software"}));
    EXPECT_TRUE(RegistrySubKeys(cu, "Software\\Nothing").empty());

    EXPECT_TRUE(RegistryDeleteValue(cu, "Software\\Quorventide\\Graphics", "blob"));
    // Deleting what is no longer there reports false, so the result tells whether a value was
    // removed.
    EXPECT_FALSE(RegistryDeleteValue(cu, "Software\\Quorventide\\Graphics", "blob"));
    EXPECT_FALSE(RegistryRead(cu, "Software\\Quorventide\\Graphics", "Blob").has_value());
    // The neighbour in the same key survives, and empty bytes still count as a present value.
    EXPECT_TRUE(RegistryRead(cu, "Software\\Quorventide\\Graphics", "Empty").has_value());

    struct stat st {};
    ASSERT_EQ(stat(m_store.c_str(), &st), 0);
    // Only the owner may read or write the store.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing left over from the atomic writes.
    for (auto& e : std::filesystem::directory_iterator(m_dir / "config")) {
        std::string name = e.path().filename().string();
        // The lock file may stay beside the store; any other name would be a temporary file that a
        // write failed to move or remove.
        EXPECT_TRUE(name == "registry.db" || name == "registry.db.lock") << name;
    }
}

TEST_F(RegistryTest, CorruptOrUnreadableStoreReadsAsEmpty) {
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, "Software\\Game", "Keep", Number(1)));
    // A store written by the code itself supplies the right header for the damaged-line part
    // below.
    std::string good = TempFolder::Read(m_store);

    // The garbage is built with an explicit length, because a plain C string would end at its
    // leading zero byte. The third case has a well-formed value line, so the header alone must
    // decide.
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"empty file", ""},
        {"garbage", std::string("\x00\xff\x13garbage\nV\tCU", 14)},
        {"wrong header", "REGEDIT4\nV\tCU\tSoftware\\Game\tKeep\tN\t1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewriting the file in each round also replaces the fresh store that the round before
        // created.
        m_dir.Write("config/registry.db", c.content);
        EXPECT_FALSE(RegistryRead(RegistryRoot::CurrentUser, "Software\\Game", "Keep").has_value());
        EXPECT_TRUE(RegistrySubKeys(RegistryRoot::CurrentUser, "Software").empty());
        // A write starts a fresh store and keeps the damaged one aside.
        ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, "Software\\Game", "New", Number(2)));
        EXPECT_EQ(RegistryRead(RegistryRoot::CurrentUser, "Software\\Game", "New")->number, 2u);
        // The copy must match byte for byte, and a later round replaces the copy of an earlier
        // one.
        EXPECT_EQ(TempFolder::Read(m_store + ".corrupt"), c.content);
    }

    // Damaged lines are skipped; the rest of the store stays readable.
    m_dir.Write("config/registry.db", good +
                                          "V\tCU\tSoftware\\Game\tBad\tN\tnotanumber\nV\tXX\tk\tn\tN\t1\n"
                                          "V\tCU\tSoftware\\Game\tHalf\tB\tabc\nV\tCU\tSoftware\\Game\tEsc\tT\t%4\n");
    // The four added lines fail in different ways: a number that is none, an unknown root, an odd
    // count of digits for bytes, and an escape cut short. Keep stands before them and must still
    // read as 1.
    EXPECT_EQ(RegistryRead(RegistryRoot::CurrentUser, "Software\\Game", "Keep")->number, 1u);
    EXPECT_FALSE(RegistryRead(RegistryRoot::CurrentUser, "Software\\Game", "Bad").has_value());
    EXPECT_FALSE(RegistryRead(RegistryRoot::CurrentUser, "Software\\Game", "Half").has_value());
    EXPECT_FALSE(RegistryRead(RegistryRoot::CurrentUser, "Software\\Game", "Esc").has_value());

    // A store that is a folder cannot be read or written, and nothing crashes.
    std::filesystem::remove(m_store);
    std::filesystem::create_directory(m_store);
    EXPECT_FALSE(RegistryRead(RegistryRoot::CurrentUser, "Software\\Game", "Keep").has_value());
    // The write reports failure here and does not move the folder out of the way as it does with a
    // damaged file.
    EXPECT_FALSE(RegistryWrite(RegistryRoot::CurrentUser, "Software\\Game", "Keep", Number(1)));
}

TEST_F(RegistryTest, EnvironmentMovesTheStore) {
    const std::string other = m_dir / "elsewhere.db";
    // The variable is changed between calls in one process, so the store's path has to be worked
    // out at each call and not remembered from the first.
    setenv("VQ_REGISTRY_FILE", other.c_str(), 1);
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, "Software\\Game", "Where", Text("elsewhere")));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_FALSE(std::filesystem::exists(m_store));
    setenv("VQ_REGISTRY_FILE", m_store.c_str(), 1);
    // Back at the first path the value is unknown, so nothing read from the other store lingers in
    // memory.
    EXPECT_FALSE(RegistryRead(RegistryRoot::CurrentUser, "Software\\Game", "Where").has_value());

    // Without the variable the store lives below $XDG_CONFIG_HOME.
    std::string oldXdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    // Kept apart from the text because an unset variable and an empty one must be restored
    // differently.
    bool hadXdg = std::getenv("XDG_CONFIG_HOME") != nullptr;
    unsetenv("VQ_REGISTRY_FILE");
    setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
    // EXPECT and not ASSERT: the test must go on to the lines that restore XDG_CONFIG_HOME.
    // VQ_REGISTRY_FILE is put back by TearDown.
    EXPECT_TRUE(RegistryWrite(RegistryRoot::LocalMachine, "Software\\Game", "Where", Text("xdg")));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "quorventide/registry.db"));
    if (hadXdg) {
        setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

// The launcher's temporary files live in a private folder of the player's, never in
// the shared /tmp, where another user could plant a link or take the names.
TEST(FileSystemTest, PrivateTemporaryAndCacheFolders) {
    const char* names[] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME", "TMPDIR"};
    // nullopt stands for a variable that was not set, which the loop at the end removes again
    // instead of setting it to an empty text.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    TempFolder dir;
    const std::string root = dir.Path();
    // lstat describes a link itself and not its target. A missing path gives 0, which can never
    // pass for 0700.
    auto mode = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    setenv("TMPDIR", "/tmp", 1); // never used
    setenv("HOME", (root + "/home").c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(::mkdir((root + "/home").c_str(), 0755), 0);
    // With neither XDG variable set, the cache below HOME serves. Only home existed before, so the
    // call made the folders under it, and the result ends in a slash so that a file name can be
    // appended.
    EXPECT_EQ(GetTempFolder(), root + "/home/.cache/quorventide/tmp/");
    EXPECT_EQ(mode(root + "/home/.cache/quorventide/tmp"), 0700u);
    EXPECT_EQ(GetCacheFolder(), root + "/home/.cache/quorventide/");

    // The variable's own trailing slash must not appear twice in the result.
    setenv("XDG_CACHE_HOME", (root + "/cache/").c_str(), 1);
    EXPECT_EQ(GetTempFolder(), root + "/cache/quorventide/tmp/");
    EXPECT_EQ(GetCacheFolder(), root + "/cache/quorventide/");
    setenv("XDG_CACHE_HOME", "relative/cache", 1); // not absolute: ignored
    EXPECT_EQ(GetCacheFolder(), root + "/home/.cache/quorventide/");

    ASSERT_EQ(::mkdir((root + "/run").c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    // The runtime folder wins over the cache, and here the program's folder is used directly, with
    // no tmp below it.
    EXPECT_EQ(GetTempFolder(), root + "/run/quorventide/");
    // A folder of ours open to others is narrowed.
    ASSERT_EQ(::chmod((root + "/run/quorventide").c_str(), 0777), 0);
    // The call itself repairs the mode, and 0777 becomes 0700, so the folder is checked again at
    // each request and not just when it is made.
    EXPECT_EQ(GetTempFolder(), root + "/run/quorventide/");
    EXPECT_EQ(mode(root + "/run/quorventide"), 0700u);
    // A link standing at the name is not followed: the next candidate serves.
    ASSERT_EQ(::rmdir((root + "/run/quorventide").c_str()), 0);
    // The link's target is a private folder of the same user, so the link itself is the one reason
    // left to refuse it.
    ASSERT_EQ(::mkdir((root + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((root + "/elsewhere").c_str(), (root + "/run/quorventide").c_str()), 0);
    // XDG_CACHE_HOME still holds the relative path from above, so the next candidate is the cache
    // below HOME.
    EXPECT_EQ(GetTempFolder(), root + "/home/.cache/quorventide/tmp/");
    // A file standing at every name leaves no private folder: empty.
    ASSERT_EQ(::rename((root + "/home/.cache/quorventide").c_str(), (root + "/moved").c_str()), 0);
    // The rename freed the name and this puts a plain file there, so no folder can be made. The
    // runtime name is still taken by the link.
    ASSERT_TRUE(std::ofstream(root + "/home/.cache/quorventide").good());
    // TMPDIR still points to /tmp, yet the answer is empty: callers must expect an empty path and
    // not a shared folder.
    EXPECT_EQ(GetTempFolder(), "");
    EXPECT_EQ(GetCacheFolder(), "");

    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

TEST(FileSystemTest, PathsTempFolderAndReadOnly) {
    EXPECT_EQ(ToNativePath("TempUpdata\\Unzip\\a.dat"), "TempUpdata/Unzip/a.dat");
    // Only the separators change; the leading .. is not resolved.
    EXPECT_EQ(ToNativePath("..\\client\\QUORVENTIDE.exe"), "../client/QUORVENTIDE.exe");
    EXPECT_EQ(ToNativePath(""), "");

    TempFolder dir;
    const std::string file = dir.Write("a.dat", "x");
    EXPECT_FALSE(IsReadOnly(file));
    ASSERT_TRUE(SetReadOnly(file, true));
    EXPECT_TRUE(IsReadOnly(file));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The write bits of owner, group and others must all be gone.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_TRUE(SetReadOnly(file, false));
    EXPECT_FALSE(IsReadOnly(file));
    // A missing file does not count as read-only, but trying to change its mode is reported as a
    // failure.
    EXPECT_FALSE(IsReadOnly(dir / "missing"));
    EXPECT_FALSE(SetReadOnly(dir / "missing", true));
}

// Execute bits follow the read bits; only regular files qualify.
TEST(FileSystemTest, MakeExecutable) {
    TempFolder dir;
    // 0640 becomes 0750: owner and group can read and so may execute, the others get nothing. 0400
    // becomes 0500, so the write bits stay as they were, and 0755 has nothing to add.
    const struct {
        mode_t before, after;
    } cases[] = {{0644, 0755}, {0640, 0750}, {0600, 0700}, {0400, 0500}, {0755, 0755}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // The mode goes into the name, so each case gets a fresh file. 0400 would otherwise leave
        // one that the next case might not be able to write.
        const std::string file = dir.Write("prog" + std::to_string(c.before), "x");
        // The mode of a new file depends on the umask, so it is set explicitly before the call.
        ASSERT_EQ(chmod(file.c_str(), c.before), 0);
        EXPECT_TRUE(MakeExecutable(file));
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
    }
    EXPECT_FALSE(MakeExecutable(dir / "missing"));
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    EXPECT_FALSE(MakeExecutable(dir / "folder"));
}

// A file or a link goes (never what a link points to); a folder stays; a missing file
// counts as deleted; a read-only file in a writable folder goes too.
TEST(FileSystemTest, DeleteFileEntry) {
    TempFolder dir;
    const std::string target = dir.Write("target", "keep");
    const std::string readOnly = dir.Write("readonly", "x");
    ASSERT_TRUE(SetReadOnly(readOnly, true));
    ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    EXPECT_TRUE(DeleteFileEntry(dir / "link"));
    // Removing an entry needs write permission on the folder, not on the file, so the read-only
    // mode is no obstacle.
    EXPECT_TRUE(DeleteFileEntry(readOnly));
    EXPECT_TRUE(DeleteFileEntry(dir / "missing"));
    EXPECT_FALSE(DeleteFileEntry(dir / "folder"));
    struct stat st {};
    // lstat fails only when the entry itself is gone; stat would also fail for a link whose target
    // is missing.
    EXPECT_NE(lstat((dir / "link").c_str(), &st), 0);
    EXPECT_NE(lstat(readOnly.c_str(), &st), 0);
    EXPECT_EQ(stat((dir / "folder").c_str(), &st), 0);
    // The target outlives its link, which shows that the link was removed and not followed.
    EXPECT_EQ(stat(target.c_str(), &st), 0);
}

TEST(FileSystemTest, VolumeTotalBytes) {
    TempFolder dir;
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(dir.Path().c_str(), &vfs), 0);
    // f_blocks counts units of f_frsize, so that is the factor to use. Both are widened to 64 bits
    // before they are multiplied.
    const std::int64_t expected = static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
    EXPECT_GT(expected, 0);
    EXPECT_EQ(GetVolumeTotalBytes(dir.Path()), expected);
    EXPECT_EQ(GetVolumeTotalBytes(dir.Path() + "/"), expected);
    // A folder that does not exist yet is on its parent's volume; backslashes work.
    std::string missing = dir / "TempUpdata\\Unzip\\";
    // Neither TempUpdata nor Unzip exists, so the lookup has to climb two levels to reach dir.
    EXPECT_EQ(GetVolumeTotalBytes(missing), expected);
    // A relative path is taken from the current folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    EXPECT_EQ(GetVolumeTotalBytes("temp_d\\"), expected);
    // An empty path means the current folder.
    EXPECT_EQ(GetVolumeTotalBytes(""), expected);
    // Back to the old folder before dir goes out of scope, so that the process does not stay in a
    // temporary folder.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(FileIoTest, ReadsUpToTheLimitAndOwnsItsDescriptor) {
    TempFolder dir;
    const std::string big(70000, 'x'); // more than one read block
    const std::string path = dir.Write("big", big);
    // The limit is inclusive: 70000 bytes pass with a limit of 70000 and fail with 69999. A file
    // that is too long is refused, not cut.
    struct Case {
        std::string path;
        std::size_t limit;
        bool ok;
    } cases[] = {
        {path, big.size(), true},      // exactly the limit
        {path, big.size() - 1, false}, // one byte more than allowed
        {dir / "missing", 10, false},
        {dir.Path(), 1 << 20, false}, // a folder is not a file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
        // The old text must be gone after a failure too, so a caller cannot take it for the file's
        // content.
        std::string content = "stale";
        EXPECT_EQ(ReadFileLimited(c.path, c.limit, content), c.ok);
        EXPECT_EQ(content, c.ok ? big : "");
    }

    // A fifo read to its end: the reader stops at the limit, not at a size.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UniqueFd readEnd(fds[0]);
    {
        UniqueFd writeEnd(fds[1]);
        // Five bytes fit into the pipe's buffer, so the write finishes although nobody is reading
        // yet.
        ASSERT_TRUE(WriteAll(writeEnd.Get(), "12345", 5));
    } // closed here: the reader sees the end
    std::string piped;
    // Five bytes against a limit of 4: the call fails, as it does for a file one byte too long.
    EXPECT_FALSE(ReadToEnd(readEnd.Get(), 4, piped));

    // Release gives the descriptor up open; Close closes it once.
    UniqueFd owner(dup(readEnd.Get()));
    // dup made a second descriptor for the same pipe, so readEnd keeps its own and is not affected
    // by what happens to this one.
    const int raw = owner.Release();
    EXPECT_FALSE(owner.Valid());
    // F_GETFD changes nothing and fails for a closed descriptor, which makes it a plain test for
    // being open.
    EXPECT_NE(fcntl(raw, F_GETFD), -1) << "still open";
    // After Release nobody would close the number, so a new owner takes it over.
    UniqueFd again(raw);
    EXPECT_TRUE(again.Close());
    EXPECT_EQ(fcntl(raw, F_GETFD), -1) << "closed";
}
