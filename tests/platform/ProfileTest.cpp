// The profile files' reading, cache and writing, on both systems.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ProfileRead.h"
#include "TempFolder.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"

TEST(ProfileTest, ReadsStringsByCaseInsensitiveNames) {
    TempFolder dir;
    const std::string ini = dir.Write("launcher.ini", "\xEF\xBB\xBF; comment line\r\n"
                                                      "[Server]\r\n"
                                                      "  BaseUrl =  http://127.0.0.1:8080/patch/  \r\n"
                                                      "Empty=\r\n"
                                                      "spaced key = a b  c \r\n"
                                                      "; Hidden=yes\r\n"
                                                      "noequals\r\n"
                                                      "dup=first\r\n"
                                                      "dup=second\r\n"
                                                      "[ debug ]\n"
                                                      "debug=1\n"
                                                      "[server]\n"
                                                      "late=ignored\n"
                                                      "[Numbers]\n"
                                                      "plain=42\n"
                                                      "negative=-17\n"
                                                      "trailing=12abc\n"
                                                      "word=abc\n"
                                                      "huge=99999999999\n"
                                                      "blank=\n");
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"Server", "BaseUrl", "http://127.0.0.1:8080/patch/"},
        {"SERVER", "baseurl", "http://127.0.0.1:8080/patch/"},
        {"server", "BASEURL", "http://127.0.0.1:8080/patch/"},
        {"Server", "Empty", ""},            // present but empty: empty, not the default
        {"Server", "spaced key", "a b  c"}, // inner blanks kept
        {"Server", "Hidden", "dflt"},       // a comment is no key
        {"Server", "noequals", "dflt"},
        {"Server", "dup", "first"},
        {"Server", "late", "dflt"}, // a repeated section is not looked at
        {"debug", "debug", "1"},
        {"Missing", "BaseUrl", "dflt"},
        {"Server", "Missing", "dflt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ReadString(c.section, c.key, ini), c.expected);
    }
    // Backslashes in the path are the launcher's own form.
    std::string withBackslashes = ini;
    std::replace(withBackslashes.begin(), withBackslashes.end(), '/', '\\');
    EXPECT_EQ(ReadString("debug", "debug", withBackslashes), "1");

    struct IntCase {
        const char* key;
        int expected;
    } ints[] = {{"plain", 42},        {"negative", -17}, {"trailing", 12}, {"word", 0},
                {"huge", 2147483647}, {"blank", 5},      {"absent", 5}};
    for (const auto& c : ints) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ReadProfileInt("numbers", c.key, 5, ini.c_str()), c.expected);
    }
}

TEST(ProfileTest, MissingFileGivesDefaultAndValuesAreCutToCapacity) {
    TempFolder dir;
    const std::string missing = dir / "none.ini";
    EXPECT_EQ(ReadString("a", "b", missing, 260, "fallback  "), "fallback"); // trailing blanks dropped
    EXPECT_EQ(ReadString("a", "b", missing, 260, nullptr), "");
    EXPECT_EQ(ReadProfileInt("a", "b", 7, missing.c_str()), 7);
    EXPECT_EQ(ReadString("a", "b", dir.Path()), "dflt"); // a folder is no profile file

    const std::string value(300, 'v');
    const std::string ini = dir.Write("long.ini", "[s]\nk=" + value + "\n");
    struct Case {
        std::size_t capacity;
        std::size_t expected;
    } cases[] = {{260, 259}, {301, 300}, {400, 300}, {2, 1}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(ReadString("s", "k", ini, c.capacity), value.substr(0, c.expected));
    }
    // The default is cut the same way.
    EXPECT_EQ(ReadString("s", "nokey", ini, 3, "abcdef"), "ab");
    char untouched = 'x';
    EXPECT_EQ(ReadProfileString("s", "k", "", &untouched, 0, ini.c_str()), 0u);
    EXPECT_EQ(untouched, 'x');
}

TEST(ProfileTest, CacheSeesChangedFiles) {
    TempFolder dir;
    const std::string ini = dir.Write("AutoPatch.ini", "[PatchHistory]\nVersionNow=1.0.1\nPatchNum=3\n");
    for (int i = 0; i < 1000; ++i) { // many reads of one file: served from the cache
        ASSERT_EQ(ReadProfileInt("PatchHistory", "PatchNum", 0, ini.c_str()), 3);
    }
    // Rewritten in place with a text of another size.
    dir.Write("AutoPatch.ini", "[PatchHistory]\nVersionNow=1.0.2\nPatchNum=12\n");
    EXPECT_EQ(ReadProfileInt("PatchHistory", "PatchNum", 0, ini.c_str()), 12);
    // Replaced by another file of the same size (a download moved over it).
    const std::string other = dir.Write("new.ini", "[PatchHistory]\nVersionNow=1.0.3\nPatchNum=13\n");
    ASSERT_TRUE(RenamePath(other, ini));
    EXPECT_EQ(ReadString("PatchHistory", "VersionNow", ini), "1.0.3");
    // Same size, same file, later modification time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dir.Write("AutoPatch.ini", "[PatchHistory]\nVersionNow=1.0.4\nPatchNum=14\n");
    EXPECT_EQ(ReadString("PatchHistory", "VersionNow", ini), "1.0.4");
    // Deleted: back to the defaults.
    ASSERT_TRUE(DeleteExistingFile(ini));
    EXPECT_EQ(ReadProfileInt("PatchHistory", "PatchNum", -1, ini.c_str()), -1);
}

TEST(ProfileTest, ProfileFileReadsOnceByTheSameRules) {
    TempFolder dir;
    const std::string text = "\xEF\xBB\xBF[Packages]\r\n"
                             " PackageNum = 2 \r\n"
                             "Package0=first.zip,2,1234\r\n"
                             "Package0=second line\r\n"
                             "[packages]\r\n"
                             "Package1=late section\r\n"
                             "[Package0]\r\n"
                             "File0=data\\a.pak,2,10,AAAA\r\n"
                             "File1=-12abc\r"
                             "[Lone]\rcr=1";
    const std::string ini = dir.Write("patchinfo.ini", text);
    const ProfileFile profile(ini.c_str());
    // The same text given in memory reads the same.
    const ProfileFile fromText = ProfileFile::FromText(text);
    struct Case {
        const char* section;
        const char* key;
        std::size_t capacity;
        const char* expected;
        int expectedInt;
    } cases[] = {
        {"Packages", "PackageNum", 260, "2", 2},
        {" PACKAGES ", "package0", 260, "first.zip,2,1234", 0}, // case, blanks, first key wins
        {"Packages", "Package1", 260, "dflt", 5},               // a repeated section adds nothing
        {"Package0", "File0", 5, "data", 0},                    // cut to capacity - 1
        {"Package0", "File1", 260, "-12abc", -12},
        {"Package1", "File0", 260, "dflt", 5},
        {"lone", "CR", 260, "1", 1}, // a lone CR ends a line
    };
    for (const ProfileFile* read : {&profile, &fromText}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.section) + "/" + c.key + (read == &profile ? " (file)" : " (text)"));
            std::string buffer(c.capacity, '\x7f');
            std::size_t n = read->ReadString(c.section, c.key, "dflt  ", buffer.data(), c.capacity);
            EXPECT_EQ(std::string(buffer.c_str()), c.expected);
            EXPECT_EQ(n, std::strlen(c.expected));
            EXPECT_EQ(read->ReadInt(c.section, c.key, 5), c.expectedInt);
        }
    }

    // The sections in file order, as written, a repeat once.
    const std::vector<std::string> names = {"Packages", "Package0", "Lone"};
    EXPECT_EQ(profile.SectionNames(), names);
    EXPECT_EQ(fromText.SectionNames(), names);

    // Read once: a later change of the file is not seen.
    dir.Write("patchinfo.ini", "[Packages]\nPackageNum=7\n");
    EXPECT_EQ(profile.ReadInt("Packages", "PackageNum", 0), 2);
    // A file that cannot be read gives the defaults.
    const ProfileFile missing((dir / "missing.ini").c_str());
    char value[8] = "x";
    EXPECT_EQ(missing.ReadString("Packages", "PackageNum", "none", value, sizeof value), 4u);
    EXPECT_STREQ(value, "none");
    EXPECT_EQ(missing.ReadInt("Packages", "PackageNum", -3), -3);
    EXPECT_TRUE(missing.SectionNames().empty());
}

TEST(ProfileTest, WriteIntCreatesAndReplacesKeepingTheRest) {
    TempFolder dir;
    const std::string created = dir / "new";
    ASSERT_TRUE(std::filesystem::create_directory(created));
    const std::string fresh = created + "/runtime.ini";
    ASSERT_TRUE(WriteProfileInt("Runtime", "Answer", 1, fresh.c_str()));
    EXPECT_EQ(TempFolder::Read(fresh), "[Runtime]\nAnswer=1\n");
    EXPECT_EQ(ReadProfileInt("runtime", "answer", 0, fresh.c_str()), 1);

    const std::string ini = dir.Write("game.ini", "; settings\r\n"
                                                  "[Graphics]\r\n"
                                                  "Width = 1280\r\n"
                                                  "Quality=High\r\n"
                                                  "\r\n"
                                                  "[Sound]\r\n"
                                                  "Volume=80\r\n");
    ASSERT_EQ(ReadProfileInt("Graphics", "Width", 0, ini.c_str()), 1280); // cached now
    ASSERT_TRUE(WriteProfileInt("graphics", "WIDTH", -1920, ini.c_str()));
    ASSERT_TRUE(WriteProfileInt("Graphics", "Vsync", 0, ini.c_str()));
    ASSERT_TRUE(WriteProfileInt("Network", "Port", 8080, ini.c_str()));
    EXPECT_EQ(TempFolder::Read(ini), "; settings\r\n"
                                     "[Graphics]\r\n"
                                     "Width=-1920\r\n"
                                     "Quality=High\r\n"
                                     "Vsync=0\r\n"
                                     "\r\n"
                                     "[Sound]\r\n"
                                     "Volume=80\r\n"
                                     "[Network]\r\n"
                                     "Port=8080\r\n");
    EXPECT_EQ(ReadProfileInt("Graphics", "Width", 0, ini.c_str()), -1920);
    EXPECT_EQ(ReadProfileInt("Network", "Port", 0, ini.c_str()), 8080);
    EXPECT_EQ(ReadString("Graphics", "Quality", ini), "High");

    // Refused: names that would change the file's structure, a read-only file, a
    // missing folder.
    EXPECT_FALSE(WriteProfileInt("a]b", "k", 1, ini.c_str()));
    EXPECT_FALSE(WriteProfileInt("s", "k=v", 1, ini.c_str()));
    EXPECT_FALSE(WriteProfileInt("s", "k\nx", 1, ini.c_str()));
    ASSERT_TRUE(SetReadOnly(ini, true));
    EXPECT_FALSE(WriteProfileInt("Sound", "Volume", 1, ini.c_str()));
    EXPECT_EQ(ReadProfileInt("Sound", "Volume", 0, ini.c_str()), 80);
    EXPECT_FALSE(WriteProfileInt("s", "k", 1, (dir / "no/such/x.ini").c_str()));

    // The same change on a text in memory.
    std::string out = "untouched";
    ASSERT_TRUE(SetProfileIntInText("[Sound]\r\nVolume = 80\r\n", " sound", "VOLUME", 5, out));
    EXPECT_EQ(out, "[Sound]\r\nVolume=5\r\n");
    ASSERT_TRUE(SetProfileIntInText("", "Runtime", "Answer", 1, out));
    EXPECT_EQ(out, "[Runtime]\nAnswer=1\n");
    out = "untouched";
    EXPECT_FALSE(SetProfileIntInText("[s]\n", "s", "k=v", 1, out));
    EXPECT_EQ(out, "untouched");
}
