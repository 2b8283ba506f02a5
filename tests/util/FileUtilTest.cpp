#include "util/FileUtil.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <unistd.h> // getpid

#include <filesystem>
#include <thread>

#include "platform/FileIo.h"

namespace {

bool IsDir(const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

bool Exists(const std::string& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// A symbolic link; only in the POSIX build (Windows gives them to administrators).
bool MakeLink(const std::string& target, const std::string& link) {
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec))
        std::filesystem::create_directory_symlink(target, link, ec);
    else
        std::filesystem::create_symlink(target, link, ec);
    return !ec;
}

class FileUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Enter must succeed before Path is used; an assertion failure here ends the set-up and
        // the test body is not run.
        ASSERT_TRUE(m_cwd.Enter("vqfile-"));
        m_dir = m_cwd.Path();
    }
    void TearDown() override { EXPECT_TRUE(m_cwd.Leave()); }
    TempCurrentDir m_cwd;
    std::string m_dir; // also the current folder
};

TEST_F(FileUtilTest, CreateFileDirMakesFoldersNotFiles) {
    EXPECT_TRUE(CreateFileDir("TempUpdata\\Unzip\\", false));
    EXPECT_TRUE(IsDir("TempUpdata"));
    EXPECT_TRUE(IsDir("TempUpdata/Unzip"));

    // The flag says whether the last part names a file. With true, the part after the last
    // separator is dropped and just the folders before it are made.
    EXPECT_TRUE(CreateFileDir("TempUpdata\\Unzip\\data\\maps\\world.pak", true));
    EXPECT_TRUE(IsDir("TempUpdata/Unzip/data/maps"));
    EXPECT_FALSE(Exists("TempUpdata/Unzip/data/maps/world.pak"));

    // Forward slashes are separators too; a path without any separator stays whole.
    EXPECT_TRUE(CreateFileDir("a/b/c/", false));
    EXPECT_TRUE(IsDir("a/b/c"));
    // With no separator there is nothing to cut off, so the whole text becomes a folder in spite
    // of the flag.
    EXPECT_TRUE(CreateFileDir("single", true));
    EXPECT_TRUE(IsDir("single"));

    // Absolute paths, as built from the temporary folder.
    EXPECT_TRUE(CreateFileDir(m_dir + "/abs/x/y.txt", true));
    EXPECT_TRUE(IsDir(m_dir + "/abs/x"));
}

TEST_F(FileUtilTest, CreateFileDirRefusesOneBytePaths) {
    // The length is checked before anything is created, so even the valid folder name "x" is
    // refused. CreateDirRecursive has no such limit, as the "d" case in a later test shows.
    EXPECT_FALSE(CreateFileDir("x", false));
    EXPECT_FALSE(CreateFileDir("", false));
    EXPECT_FALSE(CreateFileDir("\\", true));
    EXPECT_FALSE(Exists("x"));
}

TEST_F(FileUtilTest, CreateDirRecursive) {
    EXPECT_TRUE(CreateDirRecursive("p\\q\\r"));
    EXPECT_TRUE(IsDir("p/q/r"));
    EXPECT_TRUE(CreateDirRecursive("p\\q\\r")); // exists already
    EXPECT_TRUE(CreateDirRecursive("p\\q2\\"));
    EXPECT_TRUE(IsDir("p/q2"));
    // A file stands where a parent folder is needed.
    ASSERT_TRUE(WriteTestFile(m_dir + "/blocker", "x"));
    // Fails at the first part already: a folder cannot be made below a plain file, and the file is
    // not removed to make room.
    EXPECT_FALSE(CreateDirRecursive("blocker\\child\\grandchild"));
    EXPECT_FALSE(CreateDirRecursive(""));
}

TEST_F(FileUtilTest, CreateDirRecursiveFailsWhereAFileStandsOnThePath) {
    VQ_SKIP_ON_WINDOWS("the cases go through symbolic links");
    ASSERT_TRUE(WriteTestFile(m_dir + "/f", "file"));
    ASSERT_TRUE(WriteTestFile(m_dir + "/d/f", "inner file"));
    ASSERT_TRUE(MakeLink(m_dir + "/f", m_dir + "/lf"));
    ASSERT_TRUE(MakeLink(m_dir + "/d", m_dir + "/ld"));
    struct Case {
        const char* path;
        bool made;
    };
    const Case cases[] = {
        // A file as the folder itself, with or without a separator after it.
        {"f", false},
        {"f\\", false},
        {"f/", false},
        {"lf", false},
        // A file where a parent folder is needed, first or further down.
        {"f\\sub", false},
        {"lf\\x", false},
        {"d\\f", false},
        {"d\\f\\sub\\deeper", false},
        // Folders, and a link to a folder, will do.
        {"d", true},
        {"d\\new\\deeper", true},
        {"ld\\viaLink", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CreateDirRecursive(c.path), c.made);
        EXPECT_EQ(IsDir(ToNativePath(c.path)), c.made);
    }
    // The same through CreateFileDir, which the procedures call.
    EXPECT_FALSE(CreateFileDir("f\\x.txt", true));
    EXPECT_FALSE(CreateFileDir("d\\f\\x\\y.txt", true));
    EXPECT_FALSE(CreateFileDir("f", false));
    EXPECT_TRUE(CreateFileDir("d\\g\\y.txt", true));
    // Nothing was replaced.
    EXPECT_EQ(ReadTestFile(m_dir + "/f"), "file");
    EXPECT_EQ(ReadTestFile(m_dir + "/d/f"), "inner file");
}

TEST_F(FileUtilTest, DeleteDir) {
    EXPECT_FALSE(DeleteDir("missing"));

    ASSERT_TRUE(WriteTestFile(m_dir + "/tree/a.txt", "a"));
    ASSERT_TRUE(WriteTestFile(m_dir + "/tree/sub/b.txt", "b"));
    ASSERT_TRUE(WriteTestFile(m_dir + "/tree/sub/deeper/c.txt", "c"));
    ASSERT_TRUE(WriteTestFile(m_dir + "/outside.txt", "keep"));
    const bool linked = MakeLink(m_dir + "/outside.txt", m_dir + "/tree/link");
#ifndef _WIN32
    ASSERT_TRUE(linked);
#endif
    EXPECT_TRUE(DeleteDir("tree"));
    EXPECT_FALSE(Exists("tree"));
    if (linked) {
        EXPECT_EQ(ReadTestFile(m_dir + "/outside.txt"), "keep") << "a link is removed, not followed";
    }

    // A read-only file stops it; the folder remains.
    ASSERT_TRUE(WriteTestFile(m_dir + "/ro/sub/locked.txt", "l"));
    ASSERT_TRUE(SetReadOnly("ro\\sub\\locked.txt", true));
    EXPECT_FALSE(DeleteDir("ro"));
    EXPECT_TRUE(Exists("ro/sub/locked.txt"));
    EXPECT_TRUE(IsReadOnly("ro\\sub\\locked.txt")) << "attributes are not changed";
}

TEST_F(FileUtilTest, FileExist) {
    ASSERT_TRUE(WriteTestFile(m_dir + "/d/f.txt", "x"));
    EXPECT_TRUE(FileExist("d\\f.txt"));
    // Any existing entry counts, folders included, so a true result does not mean the path can be
    // opened and read as a file.
    EXPECT_TRUE(FileExist("d"));
    EXPECT_FALSE(FileExist("d\\g.txt"));
    EXPECT_FALSE(FileExist(""));
}

TEST_F(FileUtilTest, CopyFileOver) {
    // Holds a zero byte in the middle, so a copy that treats the content as text would stop after
    // "new". The length is 3 + 1 + 7 = 11.
    ASSERT_TRUE(WriteTestFile(m_dir + "/src.bin", std::string("new\0content", 11)));
    EXPECT_FALSE(CopyFileOver("nosuch.bin", "dst.bin"));
    // A missing source must not leave an empty target behind.
    EXPECT_FALSE(Exists("dst.bin"));

    EXPECT_TRUE(CopyFileOver("src.bin", "dst.bin"));
    EXPECT_EQ(ReadTestFile(m_dir + "/dst.bin"), std::string("new\0content", 11));

    // A longer read-only target is replaced whole.
    ASSERT_TRUE(WriteTestFile(m_dir + "/ro.bin", std::string(5000, 'o')));
    ASSERT_TRUE(SetReadOnly("ro.bin", true));
    EXPECT_TRUE(CopyFileOver("src.bin", "ro.bin"));
    EXPECT_EQ(ReadTestFile(m_dir + "/ro.bin"), std::string("new\0content", 11));

    // A target of the longest name a folder holds (255 bytes), new and replaced.
    const std::string longName(255, 'L');
    EXPECT_TRUE(CopyFileOver("src.bin", longName));
    EXPECT_TRUE(CopyFileOver("ro.bin", longName));
    EXPECT_EQ(ReadTestFile(m_dir + "/" + longName), std::string("new\0content", 11));

    // Copying a file over itself must not destroy it.
    EXPECT_FALSE(CopyFileOver("src.bin", "./src.bin"));
    EXPECT_EQ(ReadTestFile(m_dir + "/src.bin"), std::string("new\0content", 11));
}

TEST_F(FileUtilTest, GetFileLength) {
    ASSERT_TRUE(WriteTestFile(m_dir + "/f.bin", std::string(12345, 'z')));
    ASSERT_TRUE(WriteTestFile(m_dir + "/empty.bin", ""));
    EXPECT_EQ(GetFileLength("f.bin"), 12345);
    EXPECT_EQ(GetFileLength64("f.bin"), 12345);
    EXPECT_EQ(GetFileLength("empty.bin"), 0);
    EXPECT_EQ(GetFileLength(""), -1);
    EXPECT_EQ(GetFileLength("missing.bin"), -1);
    EXPECT_EQ(GetFileLength64("missing.bin"), -1);
    // A folder where a file is expected is not a file of any size.
    ASSERT_TRUE(CreateDirRecursive("folder"));
    EXPECT_EQ(GetFileLength("folder"), -1);
    EXPECT_EQ(GetFileLength64("folder"), -1);

    // A 5 GiB file (sparse where the file system can): the 32-bit form gives the low
    // 32 bits.
    const std::int64_t big = 5LL << 30;
    {
        UniqueFd fd = OpenFile("big.bin", kOpenWrite | kOpenCreate);
        ASSERT_TRUE(fd);
        ASSERT_TRUE(TruncateFd(fd.Get(), big));
    }
    EXPECT_EQ(GetFileLength64("big.bin"), big);
    EXPECT_EQ(GetFileLength("big.bin"), 1 << 30);
}

TEST_F(FileUtilTest, WriteWholeFile) {
    const std::string data = "plain text";
    EXPECT_FALSE(WriteWholeFile("missing.txt", data.data(), data.size()));
    EXPECT_FALSE(Exists("missing.txt")) << "the file must exist already";

    ASSERT_TRUE(WriteTestFile(m_dir + "/w.txt", std::string(100, 'q')));
    // The write has to get past the read-only mark, and the mark is not put back afterwards.
    ASSERT_TRUE(SetReadOnly("w.txt", true));
    EXPECT_TRUE(WriteWholeFile("w.txt", data.data(), data.size()));
    EXPECT_EQ(ReadTestFile(m_dir + "/w.txt"), data) << "the old longer content is gone";
    EXPECT_FALSE(IsReadOnly("w.txt"));

    // A null pointer is accepted together with size 0 and empties the file.
    EXPECT_TRUE(WriteWholeFile("w.txt", nullptr, 0));
    EXPECT_EQ(GetFileLength("w.txt"), 0);
}

TEST_F(FileUtilTest, Listings) {
    ASSERT_TRUE(WriteTestFile(m_dir + "/root/top.txt", "1"));
    ASSERT_TRUE(WriteTestFile(m_dir + "/root/b/x.dat", "2"));
    ASSERT_TRUE(WriteTestFile(m_dir + "/root/a/deep/y.dat", "3"));
    ASSERT_TRUE(CreateDirRecursive("root\\emptydir"));
    // A link back to the top, where the system lets anyone make one: never followed.
    const bool looped = MakeLink(m_dir + "/root", m_dir + "/root/a/loop");
#ifndef _WIN32
    ASSERT_TRUE(looped);
#else
    static_cast<void>(looped);
#endif

    std::set<std::string> folders;
    EXPECT_TRUE(ListSubFolders("root", folders));
    EXPECT_EQ(folders, (std::set<std::string>{"a", "b", "emptydir"}));
    EXPECT_FALSE(ListSubFolders("nosuch", folders));
    EXPECT_FALSE(ListSubFolders("", folders));

    std::set<std::string> files;
    EXPECT_TRUE(ListFilesRecursive("root", "", files));
    EXPECT_EQ(files, (std::set<std::string>{"a\\deep\\y.dat", "b\\x.dat", "top.txt"}));

    std::set<std::string> sub;
    EXPECT_TRUE(ListFilesRecursive(m_dir + "/root", "a", sub));
    EXPECT_EQ(sub, (std::set<std::string>{"a\\deep\\y.dat"}));

    std::set<std::string> none;
    EXPECT_FALSE(ListFilesRecursive("", "", none));
    EXPECT_FALSE(ListFilesRecursive("nosuch", "", none));
    EXPECT_TRUE(none.empty());
}

TEST_F(FileUtilTest, FindProcessByNameFindsAChildByPrefix) {
    VQ_SKIP_ON_WINDOWS("the child is a copy of the system's sleep program");
    // A copy of sleep under a name that no other process carries.
    std::string name = "vqfinder" + std::to_string(getpid());
    std::string program = m_dir + "/" + name + "_sleeper";
    std::filesystem::copy_file("/bin/sleep", program);
    ASSERT_TRUE(MakeExecutable(program));

    EXPECT_EQ(FindProcessByName(name), nullptr);
    auto child = StartProcess(program, {"30"}, m_dir);
    ASSERT_NE(child, nullptr);
    std::unique_ptr<ProcessHandle> found;
    for (int i = 0; i < 100 && !found; ++i) { // up to 5 s for the exec to show up
        found = FindProcessByName(name);
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Pid(), child->Pid());
    EXPECT_EQ(FindProcessByName(name + "_sleeperX"), nullptr);
    EXPECT_TRUE(found->Terminate());
    EXPECT_TRUE(child->Wait(5000));
}

} // namespace
