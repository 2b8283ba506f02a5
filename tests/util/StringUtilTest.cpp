#include "util/StringUtil.h"
#include "util/PathSafety.h"

#include <gtest/gtest.h>

namespace {

TEST(StringUtil, SplitByComma) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", {"a", "b"}},
        {"", {}},
        {",,,", {}},
        {"1.0.1", {"1.0.1"}},
        {" x , y", {" x ", " y"}},
        {",first,second,third", {"first", "second", "third"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> list{"stale"};
        EXPECT_EQ(SplitByComma(c.text, list), static_cast<int>(c.pieces.size())) << c.text;
        EXPECT_EQ(list, c.pieces) << c.text;
    }
}

TEST(StringUtil, RemoveWhitespace) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {" 1.0.25\r\n", "1.0.25"}, {"a b\tc\rd\ne", "abcde"}, {"", ""},
        {" \t\r\n", ""},           {"\vkeep\f", "\vkeep\f"}, // only blank, tab, CR and LF go
    };
    for (auto c : cases) {
        RemoveWhitespace(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(StringUtil, BackslashToSlash) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"TempUpdata\\Unzip\\a.txt", "TempUpdata/Unzip/a.txt"},
        {"", ""},
        {"\\\\", "//"},
        // UTF-8: every backslash is a separator, also after a three-byte character.
        {"\xe4\xb8\xad\\\xe6\x96\x87\\x", "\xe4\xb8\xad/\xe6\x96\x87/x"},
        // Code page 936: the second byte of a double-byte character equal to '\' stays.
        {"\x95\\\\a", "\x95\\/a"},
        {"dir\\\xb1\\\\f", "dir/\xb1\\/f"},
        // 0xFF and 0x80 are not lead bytes.
        {"\xff\\x", "\xff/x"},
        {"\x80\\x", "\x80/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(BackslashToSlash(c.in), c.out) << c.in;
}

TEST(StringUtil, Utf8AndWide) {
    const std::string utf8 = "A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
    const std::wstring wide = L"A\u00e9\u4e2d\U0001F600";
    EXPECT_EQ(Utf8ToWide(utf8), wide);
    EXPECT_EQ(WideToUtf8(wide), utf8);
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_EQ(WideToUtf8(L""), "");
    // Malformed input becomes replacement characters, never a crash.
    EXPECT_EQ(Utf8ToWide("a\xff"
                         "b\xe4\xb8"),
              L"a\uFFFDb\uFFFD");
    EXPECT_EQ(Utf8ToWide("\xc0\x80"), L"\uFFFD\uFFFD");
}

TEST(StringUtil, Cp936ToUtf8) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"GameInfo.ini", "GameInfo.ini"},
        {"\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87"}, // two Han characters
        {"\xa1\xa4", "\xc2\xb7"},                         // a two-byte UTF-8 result
        {"a\xd6\xd0"
         "b\\c",
         "a\xe4\xb8\xad"
         "b\\c"},
        {std::string("ab\0cd", 5), "ab"}, // ends at the first zero
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        Cp936ToUtf8(c.in, out);
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::string out;
    Cp936ToUtf8("x\x81", out); // a lead byte without its second byte
    EXPECT_EQ(out.substr(0, 1), "x");
    EXPECT_NE(out, "<ERR_MEMORY>");
}

TEST(StringUtil, Cp936ToUtf8SizeLimits) {
    // The byte buffer (3 bytes a unit + 4, in whole words) must stay below 524,288 bytes.
    std::string out;
    Cp936ToUtf8(std::string(174760, 'a'), out);
    EXPECT_EQ(out, std::string(174760, 'a'));
    Cp936ToUtf8(std::string(174761, 'a'), out);
    EXPECT_EQ(out, "<ERR_MEMORY>");
    // More than 524,287 units.
    Cp936ToUtf8(std::string(0x7FFFF, 'a'), out);
    EXPECT_EQ(out, "<ERR_MEMORY>");
    Cp936ToUtf8("small again", out);
    EXPECT_EQ(out, "small again");
}

// Text from a server file or a package: valid UTF-8 stays, anything else is code
// page 936.
TEST(StringUtil, ServerTextToUtf8) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"ASCII", "data\\world.pak", "data\\world.pak"},
        {"UTF-8 Chinese", "data\\\xE5\x9C\xB0\xE5\x9C\x96.txt", "data\\\xE5\x9C\xB0\xE5\x9C\x96.txt"},
        // "地圖" in code page 936; its second character ends in the byte of 'D'.
        {"code page 936 Chinese", "data\\\xB5\xD8\x88\x44.txt", "data\\\xE5\x9C\xB0\xE5\x9C\x96.txt"},
        // The code page 936 bytes of "鍦板湒" are also the UTF-8 of "地圖": UTF-8 wins.
        {"both", "\xE5\x9C\xB0\xE5\x9C\x96", "\xE5\x9C\xB0\xE5\x9C\x96"},
        // Neither: bytes that start no character become '?', the rest is kept.
        {"neither",
         "a\xFF"
         "b\x81",
         "a?b?"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ServerTextToUtf8(c.in), c.out);
    }
    // Past the converter's limits: nothing, never a crash.
    EXPECT_EQ(ServerTextToUtf8(std::string(600000, '\x81')), "");
}

TEST(StringUtil, UrlEncodePath) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"http://127.0.0.1:8080/game files/data 1.pak", "http://127.0.0.1:8080/game%20files/data%201.pak"},
        {"https://cdn.example.com/v/1.0.2/patchinfo_1.0.1_1.0.2.ini",
         "https://cdn.example.com/v/1.0.2/patchinfo%5F1.0.1%5F1.0.2.ini"},
        // UTF-8 bytes are encoded as they stand.
        {"http://h/\xe4\xb8\xad.ini", "http://h/%E4%B8%AD.ini"},
        {"http://h/a?x&y#z@w:1\\b", "http://h/a?x&y#z@w:1\\b"},
        {"http://h/a=b+c~d-e", "http://h/a%3Db%2Bc%7Ed%2De"},
        // No slash at or after the ninth byte: nothing is kept unchanged.
        {"ab cd", "ab%20cd"},
        {"http://h", "http://h"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlEncodePath(c.in), c.out) << c.in;
    // A path alone: "#" and "?" are characters of its names.
    EXPECT_EQ(UrlEncodePath("http://h/a?x&y#z@w:1\\b", false), "http://h/a%3Fx&y%23z@w:1\\b");
}

TEST(PathSafety, IsSafeRelativePath) {
    struct Case {
        std::string path;
        bool safe;
    } cases[] = {
        {"client\\QUORVENTIDE.exe", true},
        {"data/maps/world.pak", true},
        {"a", true},
        {"..data\\x..y\\...", true},
        {"dir\\", true},
        {"a\\\\b", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\windows\\system32", false},
        {"C:\\game\\x", false},
        {"c:x", false},
        {"..", false},
        {".", false},
        {"..\\launcher.ini", false},
        {"a/../../b", false},
        {"a\\..\\b", false},
        {"a/./b", false},
        {"a\\.", false},
        {"data/..", false},
        {std::string("a\0b", 3), false},
        {"\\\\server\\share", false},
        {"//", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
}

} // namespace
