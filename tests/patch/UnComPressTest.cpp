// Package archives (written by libzip) and LZMA chunk files (liblzma's encoder).
#include <gtest/gtest.h>
#include <zip.h>

#include "PatchTestSupport.h"
#include "patch/UnComPress.h"

using namespace patchtest;

namespace {
struct ArchiveTest : ::testing::Test {
    TempFolder temp;
    CurrentFolder cwd{temp.Path()};
};

// The log lines written since the last call.
struct LogCursor {
    std::size_t seen = LogText().size();
    std::string Next() {
        std::string all = LogText();
        std::string fresh = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return fresh;
    }
};
} // namespace

TEST_F(ArchiveTest, ExtractsFilesAndSubfoldersSkipsFoldersAndEmptyEntries) {
    const std::string big = Bytes(25 * 1024 * 1024 + 123, 3); // three pieces: 10, 10 and 5 MiB
    ASSERT_TRUE(MakeZip("p.zip", {{"data/", "", -1, false, true},
                                  {"data/sub/file.bin", "content", ZIP_CM_STORE},
                                  {"empty.txt", ""},
                                  {"big.pak", big, ZIP_CM_DEFLATE},
                                  {"top.txt", "top", ZIP_CM_DEFLATE}}));
    ASSERT_TRUE(WriteFile("out/top.txt", "an older, longer file that is replaced"));
    ASSERT_TRUE(UnComPress("p.zip", "out\\"));
    EXPECT_EQ("content", ReadFile("out/data/sub/file.bin"));
    EXPECT_EQ("top", ReadFile("out/top.txt"));
    EXPECT_TRUE(ReadFile("out/big.pak") == big);
    EXPECT_FALSE(Exists("out/empty.txt"));
}

TEST_F(ArchiveTest, UnsupportedMethodIsSkippedAndSymbolicLinksAreNotCreated) {
    ASSERT_TRUE(MakeZip("p.zip", {{"bz.bin", Bytes(5000, 4), ZIP_CM_BZIP2},
                                  {"link", "/etc/passwd", ZIP_CM_STORE, true},
                                  {"ok.txt", "ok"}}));
    ASSERT_TRUE(UnComPress("p.zip", "out"));
    EXPECT_EQ("ok", ReadFile("out/ok.txt"));
    EXPECT_FALSE(Exists("out/bz.bin"));
    EXPECT_FALSE(Exists("out/link"));
}

TEST_F(ArchiveTest, UnsafeEntryNamesRefuseTheWholeArchiveBeforeWriting) {
    const char* names[] = {"../evil.txt", "a/../../evil.txt", "/tmp/evil.txt", "a\\..\\..\\evil.txt",
                           "C:/evil.txt", "./evil.txt", "../up/"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(MakeZip("slip.zip", {{"first.txt", "written first?"}, {name, "bad", ZIP_CM_STORE}}));
        ASSERT_TRUE(WriteFile("dest/keep.txt", "kept"));
        LogCursor log;
        EXPECT_FALSE(UnComPress("slip.zip", "dest"));
        EXPECT_FALSE(Exists("dest/first.txt"));
        EXPECT_FALSE(Exists("evil.txt"));
        EXPECT_NE(std::string::npos, log.Next().find("Unzip Error, unsafe entry"));
        EXPECT_EQ((std::map<std::string, std::string>{{"keep.txt", "kept"}}), Snapshot("dest"));
    }
}

TEST_F(ArchiveTest, BrokenArchivesAndBadArguments) {
    ASSERT_TRUE(MakeZip("good.zip", {{"a.bin", Bytes(200000, 5), ZIP_CM_STORE}}));
    std::string bytes = ReadFile("good.zip");
    ASSERT_TRUE(WriteFile("truncated.zip", bytes.substr(0, bytes.size() / 2)));
    ASSERT_TRUE(WriteFile("garbage.zip", "this is no archive at all"));
    EXPECT_FALSE(UnComPress("truncated.zip", "out"));
    EXPECT_FALSE(UnComPress("garbage.zip", "out"));
    EXPECT_FALSE(UnComPress("missing.zip", "out"));
    EXPECT_FALSE(UnComPress("", "out"));
    EXPECT_FALSE(UnComPress("good.zip", ""));
    EXPECT_FALSE(Exists("out/a.bin"));
    EXPECT_TRUE(UnComPress("good.zip", "out"));
}

TEST_F(ArchiveTest, CheckIsLzmaNeedsTwelveBytes) {
    ASSERT_TRUE(WriteFile("twelve", std::string("LZMA") + std::string(8, '\0')));
    ASSERT_TRUE(WriteFile("eleven", std::string("LZMA") + std::string(7, '\0')));
    ASSERT_TRUE(WriteFile("plain", "VQCP" + std::string(20, 'x')));
    LogCursor log;
    EXPECT_TRUE(CheckIsLzma("twelve"));
    EXPECT_FALSE(CheckIsLzma("plain"));
    EXPECT_EQ(std::string::npos, log.Next().find("FILE="));
    EXPECT_FALSE(CheckIsLzma("eleven"));
    EXPECT_NE(std::string::npos, log.Next().find("Analysis Error, file read error  Path =eleven"));
    EXPECT_FALSE(CheckIsLzma("absent"));
    EXPECT_NE(std::string::npos, log.Next().find("Analysis Error, CheckIsLzma error  Path =absent"));
}

TEST_F(ArchiveTest, DoUnLzmaConcatenatesTheChunksInPlace) {
    const std::string a = Bytes(700000, 6), b = Bytes(300001, 7);
    ASSERT_TRUE(WriteFile("TempUpdata/Unzip/dir/f.pak", LzmaChunk(a) + LzmaChunk(b)));
    ASSERT_TRUE(DoUnLzma("dir\\f.pak"));
    EXPECT_TRUE(ReadFile("TempUpdata/Unzip/dir/f.pak") == a + b);
}

TEST_F(ArchiveTest, DoUnLzmaRefusesBadChunksAndLeavesTheSourceUnchanged) {
    const std::string good = LzmaChunk(Bytes(100000, 8));
    std::string corrupt = LzmaChunk(Bytes(100000, 9));
    for (std::size_t i = 40; i < corrupt.size(); i += 97) corrupt[i] ^= 0x5A;
    std::string huge = "LZMA" + Le32(0xFFFFFFF0u) + Le32(40) + std::string("\x5D\x00\x00\x80\x00", 5) +
                       std::string(23, '\0');
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"second chunk without magic", good + "LZMB" + good.substr(4)},
        {"sizes beyond the file", good.substr(0, 8) + Le32(static_cast<std::uint32_t>(good.size() + 50)) +
                                      good.substr(12)},
        {"header cut short", good + "LZMA" + Le32(5)},
        {"chunk size below its header", "LZMA" + Le32(0) + Le32(0) + std::string(40, '\0')},
        {"unpacked size above the bound", huge},
        {"corrupt stream", corrupt},
        {"stream shorter than its unpacked size", good.substr(0, 8) + Le32(static_cast<std::uint32_t>(good.size() - 60)) +
                                                      good.substr(12, good.size() - 72)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile("TempUpdata/Unzip/f.pak", c.bytes));
        EXPECT_FALSE(DoUnLzma("f.pak"));
        EXPECT_TRUE(ReadFile("TempUpdata/Unzip/f.pak") == c.bytes);
    }
    LogCursor log;
    EXPECT_FALSE(DoUnLzma(""));
    EXPECT_NE(std::string::npos, log.Next().find("Analysis Error,DoUnLzma error  Path ="));
    EXPECT_FALSE(DoUnLzma("absent.pak"));
}
