// The sweep of the temporary files a crash left behind: ages set to the second and
// links among the leftovers (the POSIX build's).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "platform/AtomicFile.h"

namespace {

// Sets a file's (or a link's own) modification time to seconds ago.
void Age(const std::string& path, long seconds) {
    const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

constexpr long kHour = 3600;

} // namespace

// What a crash leaves (either form, older than the bound) goes, in every folder below;
// a fresh one, anything only like it, folders and links stay, and nothing is reached
// through a link.
TEST(AtomicFileTest, SweepRemovesOnlyTheWritersOldLeftovers) {
    TempFolder dir;
    const std::string game = dir / "game";
    std::filesystem::create_directories(game + "/data/deep");
    std::filesystem::create_directories(dir / "elsewhere");
    struct Case {
        const char* path; // below game
        long age;
        bool removed;
    };
    const Case cases[] = {
        {".~vq0123456789abcdef", 2 * kHour, true},
        {"data/deep/.~vqfedcba9876543210", 2 * kHour, true},
        {"data/world.pak.vq0123456789ab", 2 * kHour, true},
        {"data/.~vq00112233445566ff", 10, false},     // a writer may still hold it
        {"data/world.pak.vqabcdefabcdef", 10, false}, // the same
        {".~vq0123456789abcde", 2 * kHour, false},    // 15 digits
        {".~vq0123456789abcdef0", 2 * kHour, false},  // 17 digits
        {".~vq0123456789ABCDEF", 2 * kHour, false},   // upper case
        {".~vq0123456789abcdeg", 2 * kHour, false},   // not hexadecimal
        {"~vq0123456789abcdef", 2 * kHour, false},    // no leading dot
        {"data/a.vq0123456789a", 2 * kHour, false},   // 11 digits
        {"data/a.vq0123456789abc", 2 * kHour, false}, // 13 digits
        {"data/a.vq0123456789aB", 2 * kHour, false},  // upper case
        {"data/.vq0123456789ab", 2 * kHour, false},   // no target name before it
        {"data/a.VQ0123456789ab", 2 * kHour, false},  // upper-case marker
        {"data/save.vq", 2 * kHour, false},
    };
    for (const Case& c : cases) {
        const std::string path = game + "/" + c.path;
        ASSERT_TRUE(std::ofstream(path) << "bytes");
        Age(path, c.age);
    }
    // A folder named like a leftover, a link named like one, and a link to a folder
    // outside that holds one.
    std::filesystem::create_directories(game + "/.~vq1111111111111111");
    Age(game + "/.~vq1111111111111111", 2 * kHour);
    const std::string outside = dir / "elsewhere/.~vq2222222222222222";
    ASSERT_TRUE(std::ofstream(outside) << "not ours to sweep");
    Age(outside, 2 * kHour);
    ASSERT_EQ(symlink(outside.c_str(), (game + "/data/.~vq3333333333333333").c_str()), 0);
    Age(game + "/data/.~vq3333333333333333", 2 * kHour);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (game + "/linked").c_str()), 0);

    std::set<std::string> reported;
    const int removed =
        SweepStaleTemporaries(dir.Path() + "\\game", kHour, [&](const std::string& path) { reported.insert(path); });

    std::set<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st {};
        const std::string path = game + "/" + c.path;
        EXPECT_EQ(lstat(path.c_str(), &st) != 0, c.removed);
        if (c.removed) expected.insert(path);
    }
    EXPECT_EQ(removed, static_cast<int>(expected.size()));
    EXPECT_EQ(reported, expected);
    struct stat st {};
    EXPECT_EQ(lstat((game + "/.~vq1111111111111111").c_str(), &st), 0);
    EXPECT_EQ(lstat((game + "/data/.~vq3333333333333333").c_str(), &st), 0);
    EXPECT_EQ(lstat(outside.c_str(), &st), 0);

    // A folder that cannot be listed sweeps nothing.
    EXPECT_EQ(SweepStaleTemporaries(dir / "missing", kHour, {}), 0);
}
