// Reading patch and install descriptions.
#include <gtest/gtest.h>

#include "PatchTestSupport.h"
#include "patch/UnCypt.h"
#include "patch/VqPatchInfo.h"

using namespace patchtest;

namespace {
// The text is irregular on purpose. Package1 announces three files but holds two lines, its
// package line has a fifth field, and its File1 line has an empty field between two commas. Tests
// also compare this text with a file byte for byte, so changing it affects the expectations of
// more than one test.
const char kDescription[] = "[PatchVersion]\n"
                            "VersionOld=1.0\n"
                            "VersionNew=1.1\n"
                            "[Packages]\n"
                            "PackageNum=2\n"
                            "Package0=first.zip,2,1234,0123456789ABCDEF0123456789ABCDEF\n"
                            "Package1=second.zip,3,99,FEDCBA9876543210FEDCBA9876543210,extra\n"
                            "[Package0]\n"
                            "File0=data\\a.pak,2,10,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\n"
                            "File1=new.txt,1,3,CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\n"
                            "[Package1]\n"
                            "File0=old.dll,3,0\n"
                            "File1=x.bin,4,1,DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD,,EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE\n";
} // namespace

TEST(VqPatchInfo, ReadsVersionsPackagesAndFilesBySectionIndex) {
    TempFolder temp;
    ASSERT_TRUE(WriteFile(temp / "patchinfo_1.0_1.1.ini", kDescription));
    VqPatchInfo info;
    ASSERT_EQ(0, info.InputPatchInfoFile(temp / "patchinfo_1.0_1.1.ini"));
    EXPECT_EQ("1.0", info.GetVersionOld());
    EXPECT_EQ("1.1", info.GetVersionNew());
    auto packages = info.GetPackages();
    ASSERT_EQ(2u, packages.size());

    EXPECT_EQ("first.zip", packages[0].m_strName);
    // The count as written in the package line. The number of records actually built is checked
    // apart from it, through m_vecFiles.
    EXPECT_EQ(2, packages[0].m_nFileCount);
    EXPECT_EQ(1234, packages[0].m_nSize);
    EXPECT_EQ("0123456789ABCDEF0123456789ABCDEF", packages[0].m_strMd5);
    ASSERT_EQ(2u, packages[0].m_vecFiles.size());
    EXPECT_EQ("data\\a.pak", packages[0].m_vecFiles[0].m_strFileName);
    EXPECT_EQ(2, packages[0].m_vecFiles[0].m_nPatchType);
    EXPECT_EQ(10, packages[0].m_vecFiles[0].m_nExtra);
    EXPECT_EQ("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", packages[0].m_vecFiles[0].m_md5Check);
    EXPECT_EQ("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", packages[0].m_vecFiles[0].m_md5Source);
    // The File1 line ends after its fourth field, so the check MD5 is set and the source MD5 stays
    // empty.
    EXPECT_EQ("", packages[0].m_vecFiles[1].m_md5Source);

    // Five fields in a package line: the fifth is ignored. The second package's
    // files come from section "Package1".
    EXPECT_EQ("FEDCBA9876543210FEDCBA9876543210", packages[1].m_strMd5);
    // The count in the package line decides the number of records, not the lines present: 3 is
    // announced, two lines exist, three records result.
    ASSERT_EQ(3u, packages[1].m_vecFiles.size());
    EXPECT_EQ("old.dll", packages[1].m_vecFiles[0].m_strFileName);
    EXPECT_EQ(3, packages[1].m_vecFiles[0].m_nPatchType);
    // Two commas in a row are one separator: the source MD5 moves forward.
    EXPECT_EQ("EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE", packages[1].m_vecFiles[1].m_md5Source);
    // The third file key is missing: an empty entry with operation 0.
    EXPECT_EQ("", packages[1].m_vecFiles[2].m_strFileName);
    EXPECT_EQ(0, packages[1].m_vecFiles[2].m_nPatchType);
}

// Empty fields vanish before the fields are numbered, so "name.zip,,12,word" gives the three
// tokens name.zip, 12 and word. Everything after the double comma moves one place forward.
TEST(VqPatchInfo, PackageLineFieldsAsStrtokSplitsThem) {
    TempFolder temp;
    ASSERT_TRUE(WriteFile(temp / "d.ini", "[PatchVersion]\nVersionOld=a\nVersionNew=b\n[Packages]\nPackageNum=1\n"
                                          "Package0=name.zip,,12,word\n"));
    VqPatchInfo info;
    ASSERT_EQ(0, info.InputInstallInfoFile(temp / "d.ini"));
    auto packages = info.GetPackages();
    ASSERT_EQ(1u, packages.size());
    EXPECT_EQ("name.zip", packages[0].m_strName);
    EXPECT_EQ(12, packages[0].m_nFileCount);
    // "word" lands in the size field and, not being a number, reads as 0. No token is left for the
    // MD5.
    EXPECT_EQ(0, packages[0].m_nSize);
    EXPECT_EQ("", packages[0].m_strMd5);
    // The install reader never reads the file lines.
    EXPECT_TRUE(packages[0].m_vecFiles.empty());
}

TEST(VqPatchInfo, EmptyOrMissingInput) {
    TempFolder temp;
    VqPatchInfo info;
    // Only the empty path gives -1. A path to a file that does not exist returns 0, as the end of
    // this test shows, so the return value cannot tell a caller that the file was there.
    EXPECT_EQ(-1, info.InputPatchInfoFile(""));
    EXPECT_EQ(-1, info.InputInstallInfoFile(""));

    // No PackageNum: no packages, and the package sections are not read.
    ASSERT_TRUE(
        WriteFile(temp / "nopk.ini", "[PatchVersion]\nVersionOld=1\nVersionNew=2\n[Package0]\nFile0=a,1,1,X\n"));
    EXPECT_EQ(0, info.InputPatchInfoFile(temp / "nopk.ini"));
    EXPECT_EQ("2", info.GetVersionNew());
    EXPECT_TRUE(info.GetPackages().empty());

    // A missing file reads as an empty description.
    EXPECT_EQ(0, info.InputPatchInfoFile(temp / "missing.ini"));
    // The same object held versions 1 and 2 from the read before, so this also shows that a new
    // read replaces the old contents instead of adding to them.
    EXPECT_EQ("", info.GetVersionOld());
    EXPECT_TRUE(info.GetPackages().empty());
}

TEST(VqPatchInfo, ScrambledDescriptionIsPlainAfterTheFirstRead) {
    TempFolder temp;
    ASSERT_TRUE(WriteFile(temp / "plain.ini", kDescription));
    ASSERT_TRUE(CryptFile(BuildCryptKey(), temp / "plain.ini", temp / "scrambled.ini"));
    // Guards the test itself: if the scrambling left the text unchanged, the checks below would
    // pass without proving anything.
    ASSERT_NE(kDescription, ReadFile(temp / "scrambled.ini"));

    VqPatchInfo first;
    ASSERT_EQ(0, first.InputPatchInfoFile(temp / "scrambled.ini"));
    // Reading has a side effect: the scrambled file is replaced on disk by its plain text. The
    // second reader therefore starts from a plain file and has to reach the same result.
    EXPECT_EQ(kDescription, ReadFile(temp / "scrambled.ini"));
    VqPatchInfo second;
    ASSERT_EQ(0, second.InputPatchInfoFile(temp / "scrambled.ini"));
    EXPECT_EQ(first.GetVersionOld(), second.GetVersionOld());
    ASSERT_EQ(2u, second.GetPackages().size());
    // This entry is the one with the double comma, the most delicate line of the description.
    EXPECT_EQ(first.GetPackages()[1].m_vecFiles[1].m_md5Source, second.GetPackages()[1].m_vecFiles[1].m_md5Source);
}

TEST(VqPatchInfo, ScrambledDescriptionWithWrongCrcStaysEmpty) {
    TempFolder temp;
    ASSERT_TRUE(WriteFile(temp / "plain.ini", kDescription));
    ASSERT_TRUE(CryptFile(BuildCryptKey(), temp / "plain.ini", temp / "bad.ini"));
    std::string bytes = ReadFile(temp / "bad.ini");
    bytes[24] ^= 0x01; // one digit of the CRC text in the header
    ASSERT_TRUE(WriteFile(temp / "bad.ini", bytes));
    VqPatchInfo info;
    // A failed CRC is not reported through the return value, which is still 0. A caller notices it
    // only by the empty versions and the empty package list.
    EXPECT_EQ(0, info.InputPatchInfoFile(temp / "bad.ini"));
    EXPECT_EQ("", info.GetVersionOld());
    EXPECT_EQ("", info.GetVersionNew());
    EXPECT_TRUE(info.GetPackages().empty());
}

TEST(VqPatchInfo, HostileCountStopsAtTheRecordBound) {
    // A description of a hundred bytes asking for 2^31 file lines: the reader makes
    // records (empty past the lines the file holds) up to its bound, logs it, stops.
    TempFolder temp;
    CurrentFolder here(temp.Path());
    // 2147483647 is the largest signed 32-bit value, so a loop that trusted it would try to build
    // over two billion records from a single file line.
    ASSERT_TRUE(WriteFile("d.ini", "[Packages]\nPackageNum=1\nPackage0=a.zip,2147483647,1,X\n"
                                   "[Package0]\nFile0=a.txt,1,1,AAAA\n"));
    VqPatchInfo info;
    ASSERT_EQ(0, info.InputPatchInfoFile("d.ini"));
    const auto packages = info.GetPackages();
    ASSERT_EQ(1u, packages.size());
    // The one package record and its kMaxRecords - 1 file records add up to exactly kMaxRecords.
    ASSERT_EQ(static_cast<std::size_t>(VqPatchInfo::kMaxRecords - 1), packages[0].m_vecFiles.size());
    // The only real line is the first record, and the last one is an empty filler.
    EXPECT_EQ("a.txt", packages[0].m_vecFiles.front().m_strFileName);
    EXPECT_EQ("", packages[0].m_vecFiles.back().m_strFileName);
    EXPECT_NE(std::string::npos, LogText().find("FileCount=2147483647 too large in Package0"));
}
