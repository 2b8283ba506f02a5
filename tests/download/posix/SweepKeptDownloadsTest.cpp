// The sweep of the kept downloads, with ages set to the second and a link made by
// anyone: the Linux build's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "download/KeptDownloads.h"
#include "support/TestServers.h"

// The sweep removes the engines' temporary files and resume records that no attempt
// came back for within the bound, and nothing else.
TEST(SweepKeptDownloadsTest, RemovesOnlyOldTemporaryFilesAndTheirRecords) {
    const std::string dir = MakeTempDir("vqsweep-");
    ASSERT_FALSE(dir.empty());
    const std::string outside = MakeTempDir("vqsweep-outside-");
    ASSERT_TRUE(WriteTestFile(outside + "/target", "not ours"));
    constexpr std::int64_t day = 24 * 60 * 60;
    struct Entry {
        std::string name;
        std::int64_t ageDays;
        bool swept;
    };
    const std::string hashed = "~Vq.temp.#" + std::string(40, 'a');
    const Entry entries[] = {
        {"~Vq.temp.old", 8, true},
        {"~Vq.resume.~Vq.temp.old", 1, true}, // goes with its file
        {hashed, 8, true},
        {"~Vq.ahead2.old", 8, true},
        {"~Vq.resume.~Vq.ahead2.old", 8, true},
        {"~Vq.resume.~Vq.temp.orphan", 8, true},
        {"~Vq.temp.fresh", 6, false},
        {"~Vq.resume.~Vq.temp.fresh", 9, false}, // its file is young
        {"~Vq.resume.~Vq.temp.young-orphan", 6, false},
        {"other.old", 30, false},
        {"~Vq.tempx", 30, false},
        {"~Vq.aheadx.old", 30, false},
        {"~Vq.ahead.old", 30, false},
        {"~Vq.resume.other", 30, false},
        {"~Vq.resume.~Vq.resume.x", 30, false},
    };
    const auto now = std::chrono::system_clock::now();
    auto age = [&](const std::string& path, std::int64_t days) {
        const auto when = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - days * day;
        struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
        return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    };
    for (const Entry& e : entries) {
        ASSERT_TRUE(WriteTestFile(dir + "/" + e.name, "x"));
        ASSERT_TRUE(age(dir + "/" + e.name, e.ageDays)) << e.name;
    }
    // Things of the right name that are not the engine's files: a folder (and what it
    // holds) and a link to a file elsewhere, all old.
    ASSERT_TRUE(WriteTestFile(dir + "/~Vq.temp.folder/~Vq.temp.inner", "x"));
    ASSERT_TRUE(age(dir + "/~Vq.temp.folder/~Vq.temp.inner", 30));
    ASSERT_TRUE(age(dir + "/~Vq.temp.folder", 30));
    ASSERT_EQ(::symlink((outside + "/target").c_str(), (dir + "/~Vq.temp.link").c_str()), 0);
    ASSERT_TRUE(age(outside + "/target", 30));
    ASSERT_TRUE(age(dir + "/~Vq.temp.link", 30));

    EXPECT_EQ(SweepKeptDownloads(dir, kKeptDownloadMaxAgeSeconds), 6);
    for (const Entry& e : entries) EXPECT_EQ(::access((dir + "/" + e.name).c_str(), F_OK) != 0, e.swept) << e.name;
    EXPECT_EQ(ReadTestFile(dir + "/~Vq.temp.folder/~Vq.temp.inner"), "x");
    struct stat st;
    EXPECT_EQ(::lstat((dir + "/~Vq.temp.link").c_str(), &st), 0);
    EXPECT_EQ(ReadTestFile(outside + "/target"), "not ours");
    // Nothing to do a second time; a missing folder is no failure.
    EXPECT_EQ(SweepKeptDownloads(dir, kKeptDownloadMaxAgeSeconds), 0);
    EXPECT_EQ(SweepKeptDownloads(dir + "/missing", kKeptDownloadMaxAgeSeconds), 0);
    RemoveTree(dir);
    RemoveTree(outside);
}
