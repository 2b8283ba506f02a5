/*
 * Writes small INI texts to a temporary folder, loads them and checks what the document hands
 * back. LoadFile does the parsing and returns 0 or an error code, with the message in LastError;
 * lookups then work on the sections held in memory. The tests fix the parsing rules, the split
 * between failures that keep earlier content and those that clear it, and the behaviour of reads
 * that find nothing. A large generated manifest closes the set.
 */
#include "util/IniDocument.h"

#include "support/TestServers.h"

#include <gtest/gtest.h>

namespace {

class IniDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("vqini-");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { RemoveTree(m_dir); }
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = m_dir + "/" + name;
        EXPECT_TRUE(WriteTestFile(path, text));
        return path;
    }
    // Drops the return code and relies on ReadString leaving its output alone on a miss. "<unset>"
    // thus means not found, while an empty result means the key exists with no value.
    std::string Value(const IniDocument& doc, const std::string& s, const std::string& k) {
        std::string value = "<unset>", comment;
        doc.ReadString(s, k, value, comment);
        return value;
    }
    std::string m_dir;
};

TEST_F(IniDocumentTest, SectionsItemsAndComments) {
    // Line ends are mixed on purpose, and neither kind may reach a value or a comment.
    std::string path = Write("GameInfo.ini", "top = before any section\r\n"
                                             "# file comment\r\n"
                                             "\r\n"
                                             "[Version]   # right of section\r\n"
                                             "  Version = 1.0.25  \r\n"
                                             "# about Count\n"
                                             "Count=42\n"
                                             "key = a#b\n"
                                             "dup = first\n"
                                             "dup = second\n"
                                             "Key = upper\n"
                                             " = empty key\n"
                                             "[Files] trailing text is ignored\n"
                                             "client\\QUORVENTIDE.exe = 123,ABC\n"
                                             "spaced = a = b\n");
    IniDocument doc;
    ASSERT_EQ(doc.LoadFile(path), 0) << doc.LastError();
    EXPECT_EQ(doc.FilePath(), path);

    // Three sections for two headers: items before the first header belong to a section with an
    // empty name, which comes first.
    ASSERT_EQ(doc.Sections().size(), 3u);
    EXPECT_EQ(doc.Sections()[0]->name, "");
    EXPECT_EQ(Value(doc, "", "top"), "before any section");

    const IniDocument::Section* version = doc.FindSection("Version");
    ASSERT_NE(version, nullptr);
    // Comment and blank lines collect until the next header or item and are attached to it, with
    // line ends turned into \n. The marker stays in these, but is removed from comments on the
    // right of a line.
    EXPECT_EQ(version->comment, "# file comment\n\n");
    EXPECT_EQ(version->rightComment, "right of section");

    std::string value, comment;
    EXPECT_EQ(doc.ReadString("Version", "Count", value, comment), 0);
    EXPECT_EQ(value, "42");
    EXPECT_EQ(comment, "# about Count\n");
    EXPECT_EQ(Value(doc, "Version", "Version"), "1.0.25");
    // The marker cuts a line anywhere, even without a space before it, so "a#b" is the value "a"
    // with the right comment "b". Values that contain the marker need another one to be set.
    EXPECT_EQ(Value(doc, "Version", "key"), "a");
    // Items keep file order: Version is 0, Count is 1, key is 2.
    EXPECT_EQ(version->items[2].rightComment, "b");
    // A repeated key is no error, and the lookup gives the first one. A repeated section is an
    // error, as the Errors test shows.
    EXPECT_EQ(Value(doc, "Version", "dup"), "first");
    EXPECT_EQ(Value(doc, "Version", "Key"), "upper");
    EXPECT_EQ(Value(doc, "Version", ""), "empty key");
    EXPECT_EQ(Value(doc, "version", "Count"), "<unset>") << "names are case-sensitive";

    EXPECT_EQ(Value(doc, "Files", "client\\QUORVENTIDE.exe"), "123,ABC");
    // The line is split at its first equals sign; later ones belong to the value.
    EXPECT_EQ(Value(doc, "Files", "spaced"), "a = b");
}

TEST_F(IniDocumentTest, ReadMissesLeaveOutputsAlone) {
    IniDocument doc;
    ASSERT_EQ(doc.LoadFile(Write("a.ini", "[s]\nk=v\nn = 42abc\nneg=-7\nblank=\n")), 0);
    std::string value = "keep", comment = "keep too";
    EXPECT_EQ(doc.ReadString("nosuch", "k", value, comment), 9);
    EXPECT_EQ(doc.LastError(), "not find the section nosuch");
    EXPECT_EQ(doc.ReadString("s", "nokey", value, comment), 8);
    EXPECT_EQ(doc.LastError(), "not find the key nokey");
    // After both misses the outputs still hold the caller's text, so defaults can be put there
    // beforehand.
    EXPECT_EQ(value, "keep");
    EXPECT_EQ(comment, "keep too");

    struct Case {
        std::string section, key;
        int code, number;
    } cases[] = {
        {"s", "n", 0, 42},    {"s", "neg", 0, -7}, {"s", "k", 0, 0},
        {"s", "blank", 0, 0}, {"s", "none", 8, 0}, {"x", "n", 9, 0},
    };
    for (const auto& c : cases) {
        // Unlike ReadString, ReadInt overwrites its output with 0 on a miss. The start value 12345
        // makes that visible.
        int number = 12345;
        // The code tells whether the key exists, not whether its text is a number: "42abc" gives
        // 42, while "v" and the blank value give 0, all with code 0.
        EXPECT_EQ(doc.ReadInt(c.section, c.key, number), c.code) << c.key;
        EXPECT_EQ(number, c.number) << c.key;
    }
}

TEST_F(IniDocumentTest, Errors) {
    // Messages are compared exactly. The section name is inserted with no space after it, so a
    // repeated "a" reads "section aalready exist". For code 5 the quoted line has already lost its
    // comment and trailing blanks.
    struct Case {
        std::string text;
        int code;
        std::string error;
    } cases[] = {
        {"[open\n", 2, "no matched ] found"},
        {"[]\n", 3, "section name is empty"},
        {"[ ]\n", 4, "section already exist"}, // trims to the unnamed section
        {"[a]\n[b]\n[a]\n", 4, "section aalready exist"},
        {"[a]\nno equals sign # c\n", 5, "parse line failed:no equals sign"},
    };
    for (const auto& c : cases) {
        IniDocument doc;
        EXPECT_EQ(doc.LoadFile(Write("bad.ini", c.text)), c.code) << c.text;
        EXPECT_EQ(doc.LastError(), c.error) << c.text;
    }

    IniDocument doc;
    std::string missing = m_dir + "/missing.ini";
    EXPECT_EQ(doc.LoadFile(missing), 6);
    EXPECT_EQ(doc.LastError(), "open" + missing + " file failed");
    EXPECT_EQ(doc.LoadFile(m_dir), 6) << "a folder is not a file";
}

TEST_F(IniDocumentTest, FailureKeepsWhatWasRead) {
    std::string text = "[first]\n";
    for (int i = 2; i <= 9; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    text += "line ten is broken\nk11=11\n";
    IniDocument doc;
    EXPECT_EQ(doc.LoadFile(Write("half.ini", text)), 5);
    // Parsing stops at the bad line: what came before stays readable and k11 after it is never
    // reached. Callers must check the code, since a partly filled document answers lookups
    // normally.
    EXPECT_EQ(Value(doc, "first", "k9"), "9");
    EXPECT_EQ(Value(doc, "first", "k11"), "<unset>");
}

TEST_F(IniDocumentTest, ReloadKeepsOnlyTheSecondFile) {
    IniDocument doc;
    ASSERT_EQ(doc.LoadFile(Write("one.ini", "[one]\na=1\n")), 0);
    ASSERT_EQ(doc.LoadFile(Write("two.ini", "[two]\nb=2\n")), 0);
    EXPECT_EQ(doc.FindSection("one"), nullptr);
    EXPECT_EQ(Value(doc, "two", "b"), "2");
    // The unnamed section is created anew on each load, so one header gives two sections.
    EXPECT_EQ(doc.Sections().size(), 2u);
    EXPECT_EQ(doc.LoadFile(m_dir + "/gone.ini"), 6);
    // A file that cannot be opened leaves nothing, not even the unnamed section or the content of
    // the load before.
    EXPECT_TRUE(doc.Sections().empty());
}

TEST_F(IniDocumentTest, OtherCommentMarker) {
    IniDocument doc;
    // Must be set before LoadFile, because comments are separated while parsing. '#' is then an
    // ordinary character and survives in the url.
    doc.SetCommentMarker(";");
    ASSERT_EQ(doc.LoadFile(Write("c.ini", "; note\n[s]\nurl = http://h/#x ; right\n")), 0);
    EXPECT_EQ(Value(doc, "s", "url"), "http://h/#x");
    EXPECT_EQ(doc.FindSection("s")->comment, "; note\n");
    EXPECT_EQ(doc.FindSection("s")->items[0].rightComment, "right");
}

TEST_F(IniDocumentTest, LargeManifest) {
    // 100,000 entries over 100 sections; every key is found at its own value.
    std::string text;
    for (int s = 0; s < 100; ++s) {
        text += "[dir" + std::to_string(s) + "]\n";
        // Every value is unique: file13 in dir7 holds 7 * 1000 + 13 = 7013. A lookup that lands in
        // the wrong section or on the wrong item therefore cannot pass by chance.
        for (int i = 0; i < 1000; ++i)
            text += "data\\file" + std::to_string(i) + ".pak = " + std::to_string(s * 1000 + i) +
                    ",0123456789ABCDEF0123456789ABCDEF\n";
    }
    IniDocument doc;
    ASSERT_EQ(doc.LoadFile(Write("big.ini", text)), 0);
    // Steps of 7 and 13 take 15 sections and 77 keys in each, 1155 lookups spread over the whole
    // file.
    for (int s = 0; s < 100; s += 7) {
        for (int i = 0; i < 1000; i += 13) {
            std::string expected = std::to_string(s * 1000 + i) + ",0123456789ABCDEF0123456789ABCDEF";
            ASSERT_EQ(Value(doc, "dir" + std::to_string(s), "data\\file" + std::to_string(i) + ".pak"), expected);
        }
    }
}

} // namespace
