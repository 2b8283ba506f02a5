// The atomic writer: names of every length a folder takes and the form of its
// temporary file, on both systems (AtomicFileSweepTest.cpp: the sweep of what a crash
// left behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "platform/AtomicFile.h"

namespace {

// 85 three-byte characters: a name of 255 bytes, the most a folder entry holds.
std::string LongChineseName() {
    std::string name;
    for (int i = 0; i < 85; ++i) name += "\xE5\x9C\xB0"; // 地
    return name;
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Utf8Path(folder)))
        names.insert(PathUtf8(entry.path().filename()));
    return names;
}

} // namespace

TEST(AtomicFileTest, NamesUpToTheLongestAFolderHoldsAreWrittenAndReplaced) {
    TempFolder dir;
    const std::string names[] = {LongChineseName(), std::string(255, 'a'), "short.txt"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const std::string target = dir / name;
        ASSERT_TRUE(WriteFileAtomically(target, "first", 5, 0644, false));
        ASSERT_TRUE(WriteFileAtomically(target, "second", 6, 0644, true));
        EXPECT_EQ(TempFolder::Read(target), "second");
    }
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>(std::begin(names), std::end(names)));
}

// The temporary file is ".~vq" and 16 lower-case hexadecimal digits in the target's
// folder, whatever the target's name; it is gone after a commit and after an abort.
TEST(AtomicFileTest, TheTemporaryFileHasItsOwnShortNameBesideTheTarget) {
    const std::regex form(R"(\.~vq[0-9a-f]{16})");
    for (const std::string& name : {LongChineseName(), std::string("game.dll")}) {
        TempFolder dir;
        for (bool commit : {true, false}) {
            AtomicFileWriter out;
            ASSERT_TRUE(out.Open(dir.Path() + "\\" + name)); // the launcher's path form
            ASSERT_TRUE(out.Write("x", 1));
            std::vector<std::string> temporaries;
            for (const std::string& entry : Names(dir.Path()))
                if (entry != name) temporaries.push_back(entry);
            ASSERT_EQ(temporaries.size(), 1u);
            EXPECT_TRUE(std::regex_match(temporaries[0], form)) << temporaries[0];
            if (commit) {
                ASSERT_TRUE(out.Commit(false));
            } else {
                out.Abort();
            }
            EXPECT_EQ(Names(dir.Path()), std::set<std::string>{name});
        }
    }
}
