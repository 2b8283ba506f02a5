// The manifest reader: format rules, scrambled manifests and the shared decrypted copy.
#include <gtest/gtest.h>

#include <cstdlib>

#include "RepairTestSupport.h"
#include "patch/VqVersionRepairInfo.h"
#include "platform/FileSystem.h"
#include "support/TestServers.h"
#include "util/IniDocument.h"
#include "util/ServerLimits.h"
#include "util/StringUtil.h"

namespace {

// Reduces the entries to their paths in the order the reader returned them, so that one vector
// comparison checks which entries survived, how many there are and how they are ordered.
std::vector<std::string> PathsOf(const VqVersionRepairInfo& info) {
    std::vector<std::string> paths;
    for (const auto& e : info.GetEntries()) paths.push_back(e.m_strPath);
    return paths;
}

// Gives each test a folder of its own, removed afterwards. The decrypted copy is not covered by
// this: it lies in GetTempFolder() under a name made from the manifest's, so tests that touch it
// must check or remove it themselves.
class ManifestReader : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("vqmanifest-"); }
    void TearDown() override { RemoveTree(m_dir); }
    std::string m_dir;
};

// Shaped like a real MD5 for readability only. Other tests here pass "b" or "AB" in this field and
// still get their entries, so the reader does not check its form.
const char kMd5[] = "0123456789ABCDEF0123456789ABCDEF";

} // namespace

TEST_F(ManifestReader, FormatRules) {
    // Everything after the path. "File0=a" + e makes the five fields an entry needs: path, MD5,
    // CRC, size and check. Appending ",7" makes six, and the entry is dropped.
    const std::string e = std::string(",") + kMd5 + ",89ABCDEF,10,1";
    struct C {
        std::string name, text, version;
        std::vector<std::string> paths;
    };
    // Paths lists only the entries that must survive. In the "#" case, File0=we#ird is cut to
    // "we", which is one field instead of five, so only "ok" remains. In the case of equal keys,
    // FileCount=2 covers index 1, but the key looked for is "File1", which "File01" does not
    // match.
    const std::vector<C> table = {
        {"index 2 missing, index 3 never read",
         "[Version]\nVersion=1.0\n[FileList]\nFileCount=3\nFile0=a" + e + "\nFile1=b" + e + "\nFile3=d" + e + "\n",
         "1.0",
         {"a", "b"}},
        {"four and six fields, empty CRC field are skipped",
         "[Version]\nVersion=2\n[FileList]\nFileCount=5\nFile0=a," + std::string(kMd5) + ",89ABCDEF,10\nFile1=b" + e +
             ",7\nFile2=c," + kMd5 + ",,10,1\nFile3=d" + e + "\nFile4=x,y\n",
         "2",
         {"d"}},
        {"no Version section", "[FileList]\nFileCount=1\nFile0=a" + e + "\n", "", {"a"}},
        {"a malformed line ends the reading, what came before counts",
         "[Version]\nVersion=3\n[FileList]\nFileCount=3\nFile0=a" + e + "\nnot a key line\nFile1=b" + e + "\n",
         "3",
         {"a"}},
        {"# cuts the line",
         "[Version]\nVersion=4\n[FileList]\nFileCount=2\nFile0=we#ird" + e + "\nFile1=ok" + e + "\n",
         "4",
         {"ok"}},
        {"first of two equal keys; keys must be printed by %d",
         "[Version]\nVersion=5\n[FileList]\nFileCount=2\nFile0=first" + e + "\nFile0=second" + e + "\nFile01=z" + e +
             "\n",
         "5",
         {"first"}},
        {"CRLF lines and comments",
         "# head\r\n[Version]\r\nVersion = 6 \r\n[FileList]\r\nFileCount=1\r\nFile0=s\\t.dll" + e + " # note\r\n",
         "6",
         {"s\\t.dll"}},
        {"FileCount missing", "[Version]\nVersion=7\n[FileList]\nFile0=a" + e + "\n", "7", {}},
        {"negative FileCount", "[Version]\nVersion=8\n[FileList]\nFileCount=-4\nFile0=a" + e + "\n", "8", {}},
        {"empty file", "", "", {}},
    };
    // The cases share one path, each overwriting the last, but use a new reader object, so no
    // version or entry carries over from the case before.
    for (const auto& c : table) {
        std::string path = m_dir + "/GameInfo.ini";
        ASSERT_TRUE(WriteTestFile(path, c.text));
        VqVersionRepairInfo info;
        // The result is true even for the empty file and for the malformed line. Success says that
        // the manifest could be read, not that it held a version or any entry, so callers must
        // look at those separately.
        EXPECT_TRUE(info.InputVerRepairInfoFile(path)) << c.name;
        EXPECT_EQ(info.GetVersion(), c.version) << c.name;
        EXPECT_EQ(PathsOf(info), c.paths) << c.name;
    }
}

TEST_F(ManifestReader, EntryFields) {
    std::string path = m_dir + "/GameInfo.ini";
    ASSERT_TRUE(WriteTestFile(path, "[Version]\nVersion=1\n[FileList]\nFileCount=2\n"
                                    "File0=bin\\a.dll," +
                                        std::string(kMd5) +
                                        ",0000ABCD,1234,0\n"
                                        "File1=b.txt," +
                                        kMd5 + ",FFFFFFFF,99999999999,-3\n"));
    VqVersionRepairInfo info;
    ASSERT_TRUE(info.InputVerRepairInfoFile(path));
    auto entries = info.GetEntries();
    // Must be an ASSERT: with fewer than two entries the indexing below would run past the end of
    // the vector.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].m_strPath, "bin\\a.dll");
    EXPECT_EQ(entries[0].m_strMd5, kMd5);
    // The CRC stays text, so its leading zeros survive; turned into a number and back it could
    // come out as "ABCD".
    EXPECT_EQ(entries[0].m_strCrc, "0000ABCD");
    EXPECT_EQ(entries[0].m_nSize, 1234);
    EXPECT_EQ(entries[0].m_nCheck, 0);
    EXPECT_EQ(entries[1].m_nSize, INT32_MAX); // out of range is clamped, never undefined
    EXPECT_EQ(entries[1].m_nCheck, -3);
}

TEST_F(ManifestReader, HugeFileCountWithFewKeysIsQuick) {
    std::string path = m_dir + "/GameInfo.ini";
    ASSERT_TRUE(WriteTestFile(path, "[Version]\nVersion=1\n[FileList]\nFileCount=2000000000\n"
                                    "File1999999999=z," +
                                        std::string(kMd5) +
                                        ",00000000,1,1\n"
                                        "File0=a," +
                                        kMd5 + ",00000000,1,1\n"));
    // Walking every index up to FileCount would take minutes (and meet the test's
    // time-out); only the keys that exist are looked at.
    VqVersionRepairInfo info;
    ASSERT_TRUE(info.InputVerRepairInfoFile(path));
    // Entries come in index order, not file order: File1999999999 is written first, yet "z" comes
    // last. It is also the highest index that FileCount=2000000000 admits, as indices run from 0
    // to FileCount-1.
    EXPECT_EQ(PathsOf(info), (std::vector<std::string>{"a", "z"}));
}

TEST_F(ManifestReader, EntriesStopAtTheRecordBound) {
    ScopedCurrentDir cwd(m_dir); // for the log
    // Short lines, so that more than a million of them stay below the size limit.
    const long long lines = kMaxServerRecords + 3;
    std::string text = "[Version]\nVersion=1\n[FileList]\nFileCount=" + std::to_string(lines) + "\n";
    // The longest line, such as "File1000002=a,b,c,1,1" with its line feed, takes 22 bytes, so 24
    // per line also leaves room for the header and the text grows without reallocating.
    text.reserve(static_cast<std::size_t>(lines) * 24);
    // Every line names the same path "a". The count expected below therefore also shows that
    // entries with equal paths are kept apart and not merged.
    for (long long i = 0; i < lines; ++i) text += "File" + std::to_string(i) + "=a,b,c,1,1\n";
    // Guards the test itself: above the file size limit, the size and not the record bound would
    // decide the outcome.
    ASSERT_LT(static_cast<std::int64_t>(text.size()), kServerFileLimit);
    std::string path = m_dir + "/GameInfo.ini";
    ASSERT_TRUE(WriteTestFile(path, text));
    VqVersionRepairInfo info;
    ASSERT_TRUE(info.InputVerRepairInfoFile(path));
    EXPECT_EQ(static_cast<long long>(info.Entries().size()), kMaxServerRecords);
    EXPECT_NE(
        ReadTestFile(m_dir + "/Launch.log").find("FileCount=" + std::to_string(lines) + " too large, read 1000000"),
        std::string::npos);
}

TEST_F(ManifestReader, ScrambledReadsLikePlainAndWrongCrcFails) {
    // Two folders, because both files must be called GameInfo.ini: the decrypted copy takes its
    // name from the manifest's file name, and the check for a leftover looks for exactly that
    // name.
    std::string plain = m_dir + "/plain/GameInfo.ini", scrambled = m_dir + "/scrambled/GameInfo.ini";
    std::string text =
        "[Version]\nVersion=9.1\n[FileList]\nFileCount=1\nFile0=x\\y.bin," + std::string(kMd5) + ",12345678,5,1\n";
    ASSERT_TRUE(WriteTestFile(plain, text));
    ASSERT_TRUE(WriteTestFile(scrambled, text));
    ProgramResult r = RunPublish({"scramble", scrambled});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Without this, a scramble command that did nothing would leave two plain files, and the
    // comparison below would pass without testing decryption.
    ASSERT_NE(ReadTestFile(scrambled), text);

    VqVersionRepairInfo a, b;
    ASSERT_TRUE(a.InputVerRepairInfoFile(plain));
    ASSERT_TRUE(b.InputVerRepairInfoFile(scrambled));
    EXPECT_EQ(a.GetVersion(), b.GetVersion());
    EXPECT_EQ(PathsOf(a), PathsOf(b));
    // The manifest itself stays as delivered; the decrypted copy is gone.
    EXPECT_NE(ReadTestFile(scrambled), text);
    EXPECT_FALSE(Exists(GetTempFolder() + "GameInfo.ini.UnCypt"));

    // A fresh object, so the version can only come from InputVerRepairVersion and not from the
    // full reading above.
    VqVersionRepairInfo versionOnly;
    ASSERT_TRUE(versionOnly.InputVerRepairVersion(scrambled));
    EXPECT_EQ(versionOnly.GetVersion(), "9.1");

    // One byte of the content changed: the header's CRC no longer matches.
    std::string bytes = ReadTestFile(scrambled);
    // XOR with 1 is certain to change the byte, and the length stays the same. The position near
    // the end leaves the header as it was.
    bytes[bytes.size() - 3] ^= 0x01;
    ASSERT_TRUE(WriteTestFile(scrambled, bytes));
    // Entered only now, so that the Launch.log in m_dir holds the lines of the failing reading
    // alone and the count of 1 below is exact.
    ScopedCurrentDir cwd(m_dir); // the log goes to the current folder
    VqVersionRepairInfo bad;
    EXPECT_FALSE(bad.InputVerRepairInfoFile(scrambled));
    EXPECT_TRUE(bad.GetEntries().empty());
    EXPECT_EQ(CountOf(ReadTestFile(m_dir + "/Launch.log"), "memcmp Error"), 1);
    // The failing path has to delete the decrypted copy as well, not just the successful one.
    EXPECT_FALSE(Exists(GetTempFolder() + "GameInfo.ini.UnCypt"));
}

TEST_F(ManifestReader, MissingManifestNeverReadsAnOldCopy) {
    // Planted under the very name the reader would use for its decrypted copy of a GameInfo.ini.
    // If a failed reading went on to parse that name, the version would come out as "stale".
    std::string stale = GetTempFolder() + "GameInfo.ini.UnCypt";
    ASSERT_TRUE(WriteTestFile(stale, "[Version]\nVersion=stale\n"));
    VqVersionRepairInfo info;
    EXPECT_FALSE(info.InputVerRepairInfoFile(m_dir + "/nothing/GameInfo.ini"));
    EXPECT_EQ(info.GetVersion(), "");
    EXPECT_FALSE(info.InputVerRepairVersion(m_dir + "/nothing/GameInfo.ini"));
    EXPECT_EQ(info.GetVersion(), "");
    // The planted file lies outside m_dir, so TearDown would not remove it.
    RemoveTree(stale);
}

namespace {
// The straightforward reading: the whole document through the INI reader, then
// every key "File0" .. "File<FileCount-1>" looked up in turn.
std::string ReferenceRead(const std::string& path) {
    IniDocument doc;
    doc.SetCommentMarker("#");
    doc.LoadFile(path);
    std::string version, comment, out;
    doc.ReadString("Version", "Version", version, comment);
    int count = 0;
    doc.ReadInt("FileList", "FileCount", count);
    out = "version=" + version + "\n";
    for (int i = 0; i < count; ++i) {
        std::string value;
        doc.ReadString("FileList", "File" + std::to_string(i), value, comment);
        std::vector<std::string> f;
        // Same rule as the reader's: anything but exactly five fields gives no entry, and the loop
        // goes on to the next index.
        if (SplitByComma(value, f) != 5) continue;
        // atoi skips leading blanks and stops at the first character that is no digit, so "-42x"
        // gives -42 and "  +7" gives 7. It has no defined result out of range, so the texts
        // compared here keep to small numbers; clamping is tested in EntryFields.
        out += f[0] + "|" + f[1] + "|" + f[2] + "|" + std::to_string(std::atoi(f[3].c_str())) + "|" +
               std::to_string(std::atoi(f[4].c_str())) + "\n";
    }
    return out;
}

// Prints in exactly the format of ReferenceRead, so that the two strings can be compared whole.
// The result of the reading is ignored: a failure shows up as a difference in the text.
std::string OurRead(const std::string& path) {
    VqVersionRepairInfo info;
    info.InputVerRepairInfoFile(path);
    std::string out = "version=" + info.GetVersion() + "\n";
    for (const auto& e : info.GetEntries())
        out += e.m_strPath + "|" + e.m_strMd5 + "|" + e.m_strCrc + "|" + std::to_string(e.m_nSize) + "|" +
               std::to_string(e.m_nCheck) + "\n";
    return out;
}
} // namespace

// The reader indexes the file list in one pass instead of searching the section per
// key; on awkward INI text it must still read exactly what the INI reader reads.
TEST_F(ManifestReader, ReadsWhatTheIniReaderReads) {
    const std::string e = ",AB,CD,12,1";
    // No expected results are written down, since ReferenceRead supplies them. A new text needs
    // only to be added here, with sizes and checks that fit an int.
    const std::vector<std::string> texts = {
        "[Version]\nVersion=1\n[FileList]\nFileCount=2\nFile0=a" + e + "\n[FileList]\nFile1=b" + e + "\n",
        "Version=top\n[ ]\n[Version]\nVersion=1\n",
        "[Version]\nVersion=1\n[FileList]\nFileCount=3\nFile0=a" + e + "\n[Broken\nFile1=b" + e + "\n",
        "[Version]\nVersion=1\n[]\n",
        "[FileList]\n  File0 =  spaced , M , C , 7 , 0  \nFileCount = +2 apples\n File1\t=\tt" + e + "\n",
        "[Version] trailing text\nVersion=v # c\nVersion=second\n[version]\nVersion=lower\n",
        "[FileList]\nFileCount=3\nFile-1=x" + e + "\nFile 1=y" + e + "\nFile2=z" + e + "\nFile1=w" + e + "\n",
        "[Other]\nVersion=no\nFile0=no" + e +
            "\n[FileList]\nFileCount=1\n[Version]\nVersion=late\n"
            "[FileList2]\nFile0=no" +
            e + "\n",
        "\r\n\v[Version]\f\r\nVersion=\tcr\r\n[FileList]\r\nFileCount=1\r\nFile0=x,,y,z,1,2\r\n",
        std::string("[FileList]\nFileCount=2\nFile0=n\0ul" + e + "\nFile1=ok" + e + "\n", 50),
        "[FileList]\nFileCount=1\nFile0=a,b,c,-42x,  +7\n",
        "#[Version]\n[Version]#x\nVersion==eq\n[FileList]\nFileCount=1\nFile0 = p#" + e + "\n",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string path = m_dir + "/GameInfo.ini";
        ASSERT_TRUE(WriteTestFile(path, texts[i]));
        EXPECT_EQ(OurRead(path), ReferenceRead(path)) << "text " << i;
    }
}
