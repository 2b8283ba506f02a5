// The registry view of a wine prefix: its saved text files read as wine writes
// them, and writes handed to a recording "wine reg add".
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "platform/Process.h"
#include "platform/WineRegistry.h"
#include "support/FakeWine.h"

namespace {

using Calls = std::vector<std::vector<std::string>>;

// Written with SOFTWARE in capitals while the saved files below say Software, so each successful
// lookup in a file also shows that key names match without regard to case.
const char* const kGameKey = "SOFTWARE\\Velnor\\QUORVENTIDE";
// The trailing backslash lets a test append a subkey name directly; listing subkeys is asked with
// it left on.
const char* const kUninstall = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

class WineRegistryTest : public ::testing::Test {
protected:
    // Must stay declared before m_wine, which is built from its path. Members are destroyed in
    // reverse order, so the folder also outlives the fake wine.
    TempFolder m_dir;
    FakeWine m_wine{m_dir.Path()};
};

constexpr auto Number = RegistryValue::OfNumber;
constexpr auto Text = RegistryValue::OfText;
constexpr auto Bytes = RegistryValue::OfBytes;

void ExpectValue(const std::optional<RegistryValue>& got, const RegistryValue& want, const std::string& name) {
    // A missing value ends this helper before the dereferences below, but the calling test goes
    // on. The name in each message tells which case of a loop failed.
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(got->type, want.type) << name;
    EXPECT_EQ(got->number, want.number) << name;
    EXPECT_EQ(got->text, want.text) << name;
    EXPECT_EQ(got->bytes, want.bytes) << name;
}

TEST_F(WineRegistryTest, PrefixIsWineprefixElseDotWineInHome) {
    EXPECT_EQ(WinePrefixFolder(), m_wine.Prefix());
    const char* home = std::getenv("HOME");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    const std::string oldHome = home ? home : "";
    unsetenv("WINEPREFIX");
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(WinePrefixFolder(), "/home/player/.wine");
    // A slash at the end of WINEPREFIX is dropped from the result.
    setenv("WINEPREFIX", (m_wine.Prefix() + "/").c_str(), 1);
    EXPECT_EQ(WinePrefixFolder(), m_wine.Prefix());
    if (home) setenv("HOME", oldHome.c_str(), 1);
}

// Every value form wine saves, with its escapes and continued lines.
TEST_F(WineRegistryTest, ReadsEveryValueFormOfTheSavedFiles) {
    // Backslashes are escaped twice here, once for C++ and once for the file, so four in the
    // source are one in the key name. "Outside" stands before the first key header and so belongs
    // to no key. In "Escaped", \x takes at most four hex digits, which makes \x0041BC an A
    // followed by BC; \101 is octal for A, and \x without digits yields a plain x.
    m_wine.WriteUserReg(";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
                        "\n"
                        "#arch=win64\n"
                        "\"Outside\"=dword:00000001\n"
                        "\n"
                        "[Software\\\\Velnor\\\\QUORVENTIDE] 1700000000\n"
                        "#time=1da1b2c3d4e5f60\n"
                        "\"UserSettingType_DLSS_h2296658573\"=dword:00000013\n"
                        "\"Quote\"=\"say \\\"hi\\\" C:\\\\game\\\\x\"\n"
                        "\"Escaped\"=\"\\x8a2d\\x5099 \\x0041BC \\101\\tz\\x\"\n"
                        "\"Raw\"=\"設備 ok\"\n"
                        "\"Bin\"=hex:55,4e,49,54,\\\n"
                        "  59,50,43,02,\\\n"
                        "  00\n"
                        "\"Expand\"=str(2):\"%SystemRoot%\\\\x\"\n"
                        "\"HexSz\"=hex(2):25,00,41,00,3d,d8,00,de\n"
                        "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                        "\"Dword4\"=hex(4):13,00,00,00\n"
                        "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\n"
                        "\"HighType\"=hex(ffffffff):01,02\n"
                        "\"LongType\"=hex(100000000):01,02\n"
                        "\"Empty\"=hex:\n"
                        "@=\"default\"\n"
                        "\"Broken\"=dword:xyz\n"
                        "\"Half\"=\"no end\n"
                        "\"Odd\"=hex:zz\n"
                        "\"Name\\x8a2d\"=\"escaped name\"\n");
    // Strings holding a zero byte carry an explicit length, since a literal would otherwise end
    // there. HexSz is UTF-16 in little-endian order: 3d,d8,00,de is the surrogate pair D83D DE00,
    // which becomes the four UTF-8 bytes F0 9F 98 80. Multi keeps its zeros, five units giving
    // five characters. Dword4 reads 13,00,00,00 as 0x13, which is 19, while Qword stays as eight
    // raw bytes. HighType has the largest type number that fits 32 bits and is still read as
    // bytes.
    const struct {
        const char* name;
        RegistryValue want;
    } cases[] = {
        {"userSETTINGtype_dlss_h2296658573", Number(19)},
        {"Quote", Text("say \"hi\" C:\\game\\x")},
        {"Escaped", Text("設備 ABC A\tzx")},
        {"Raw", Text("設備 ok")},
        {"Bin", Bytes(std::string("UNITYPC\x02\0", 9))},
        {"Expand", Text("%SystemRoot%\\x")},
        {"HexSz", Text("%A\xF0\x9F\x98\x80")},
        {"Multi", Text(std::string("a\0b\0\0", 5))},
        {"Dword4", Number(19)},
        {"Qword", Bytes(std::string("\x01\0\0\0\0\0\0\0", 8))},
        {"HighType", Bytes("\x01\x02")},
        {"Empty", Bytes("")},
        {"", Text("default")},
        {"Name設", Text("escaped name")},
    };
    for (const auto& c : cases)
        ExpectValue(WineRegistryRead(RegistryRoot::CurrentUser, kGameKey, c.name), c.want, c.name);
    // Each of these is absent for its own reason: digits that are not hex, a missing closing
    // quote, bad hex bytes, a type number beyond 32 bits, no key above it, and never written. The
    // escaped name after the broken lines is still found above, so a bad line does not end the
    // reading.
    for (const char* name : {"Broken", "Half", "Odd", "LongType", "Outside", "Missing"}) {
        EXPECT_FALSE(WineRegistryRead(RegistryRoot::CurrentUser, kGameKey, name).has_value()) << name;
    }
    // The current user's file is not the local machine's.
    EXPECT_FALSE(WineRegistryRead(RegistryRoot::LocalMachine, kGameKey, "Quote").has_value());
    // A value belongs to its exact key and is not found through the parent.
    EXPECT_FALSE(WineRegistryRead(RegistryRoot::CurrentUser, "Software\\Velnor", "Quote").has_value());
}

TEST_F(WineRegistryTest, SubKeysOfTheMachineFileWithWindowsLineEnds) {
    // Asking before the file exists gives an empty list, and that answer must not stick once the
    // file is written below.
    EXPECT_TRUE(WineRegistrySubKeys(RegistryRoot::LocalMachine, kUninstall).empty()); // no file yet
    m_wine.WriteSystemReg(
        ";; All keys relative to \\\\Machine\r\n\r\n"
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\"
        "{050D4FC8-5D48-4B8F-8972-47C82C46020F}] 1700000000\r\n"
        "\"DisplayName\"=\"Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.30501\"\r\n"
        "\r\n"
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Other] "
        "1700000000\r\n"
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Deep\\\\Below] "
        "1700000000\r\n"
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\UninstallNot] 1\r\n");
    // The list is sorted, not in file order, and "{" sorts after the letters. Deep has no header
    // of its own and is known only from Deep\Below, of which just the first level is listed.
    // UninstallNot shares the leading text but lacks the separator, so it is left out.
    EXPECT_EQ(WineRegistrySubKeys(RegistryRoot::LocalMachine, kUninstall),
              (std::vector<std::string>{"Deep", "Other", "{050D4FC8-5D48-4B8F-8972-47C82C46020F}"}));
    // The braces hold lower-case digits here and upper-case ones in the file. The value must also
    // come back without the carriage return that ends its line.
    ExpectValue(WineRegistryRead(RegistryRoot::LocalMachine,
                                 std::string(kUninstall) + "{050d4fc8-5d48-4b8f-8972-47c82c46020f}", "DisplayName"),
                Text("Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.30501"), "DisplayName");
    EXPECT_TRUE(WineRegistrySubKeys(RegistryRoot::CurrentUser, kUninstall).empty());

    // A changed file is read again.
    m_wine.WriteSystemReg("[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\New]\n");
    // The old names are gone, so the new content replaces what was read before instead of adding
    // to it. Its header has no time after the bracket, which is accepted.
    EXPECT_EQ(WineRegistrySubKeys(RegistryRoot::LocalMachine, kUninstall), (std::vector<std::string>{"New"}));
}

TEST_F(WineRegistryTest, WritesGoThroughRegAddAndReadBackUntilWineSaves) {
    const std::string key = kGameKey;
    // The z is no hex digit, so the escape ends at \x02 and the bytes are 55 4e 02 7a, passed to
    // reg as 554e027a.
    ASSERT_TRUE(WineRegistryWrite(RegistryRoot::CurrentUser, key, "deviceid_h1602965840", Bytes("UN\x02z")));
    // The backslashes around the key are stripped, so the recorded call below names the same key
    // as the first write.
    ASSERT_TRUE(WineRegistryWrite(RegistryRoot::CurrentUser, "\\" + key + "\\", "Level", Number(0xFFFFFFFFu)));
    // An empty name means the key's default value, passed as /ve instead of /v with a name. The
    // text holds characters a shell would act on and must arrive as one unchanged argument.
    ASSERT_TRUE(WineRegistryWrite(RegistryRoot::LocalMachine, key, "", Text("a \"b\" ; & $HOME")));
    EXPECT_EQ(
        m_wine.Calls(),
        (Calls{{"reg", "add", "HKCU\\" + key, "/v", "deviceid_h1602965840", "/t", "REG_BINARY", "/d", "554e027a", "/f"},
               {"reg", "add", "HKCU\\" + key, "/v", "Level", "/t", "REG_DWORD", "/d", "0xffffffff", "/f"},
               {"reg", "add", "HKLM\\" + key, "/ve", "/t", "REG_SZ", "/d", "a \"b\" ; & $HOME", "/f"}}));

    // Wine saves its files a little later: what was written reads back meanwhile.
    ExpectValue(WineRegistryRead(RegistryRoot::CurrentUser, key, "DEVICEID_h1602965840"), Bytes("UN\x02z"), "id");
    ExpectValue(WineRegistryRead(RegistryRoot::CurrentUser, key, "Level"), Number(0xFFFFFFFFu), "level");
    ExpectValue(WineRegistryRead(RegistryRoot::LocalMachine, key, ""), Text("a \"b\" ; & $HOME"), "default");

    // Once wine has saved, its file is what counts.
    m_wine.WriteUserReg("[Software\\\\Velnor\\\\QUORVENTIDE] 1\n\"Level\"=dword:00000002\n");
    // The saved 2 wins over the 0xFFFFFFFF written earlier. The device id is not in the saved
    // file, so its remembered value is dropped as well, not merged in.
    ExpectValue(WineRegistryRead(RegistryRoot::CurrentUser, key, "Level"), Number(2), "saved level");
    EXPECT_FALSE(WineRegistryRead(RegistryRoot::CurrentUser, key, "deviceid_h1602965840").has_value());
}

TEST_F(WineRegistryTest, FailedOrImpossibleWritesAreFalseAndLeaveNothing) {
    // Nothing wine's "reg add" could not take whole: a zero or a line break in a value
    // or a name.
    for (const std::string& bad : {std::string("a\0b", 3), std::string("a\nb"), std::string("a\rb")}) {
        // Each bad string is tried in all three places it can occur: as the value, as the value's
        // name and as part of the key.
        EXPECT_FALSE(WineRegistryWrite(RegistryRoot::CurrentUser, kGameKey, "Bad", Text(bad)));
        EXPECT_FALSE(WineRegistryWrite(RegistryRoot::CurrentUser, kGameKey, bad, Number(1)));
        EXPECT_FALSE(
            WineRegistryWrite(RegistryRoot::CurrentUser, std::string(kGameKey) + "\\" + bad, "Bad", Number(1)));
    }
    // Only backslashes: once they are stripped, no key is left to write to.
    EXPECT_FALSE(WineRegistryWrite(RegistryRoot::CurrentUser, "\\\\", "NoKey", Number(1)));
    // The refusals above happen before wine is started, so nothing was recorded.
    EXPECT_TRUE(m_wine.Calls().empty());

    m_wine.SetRegExit(1);
    EXPECT_FALSE(WineRegistryWrite(RegistryRoot::CurrentUser, kGameKey, "Refused", Number(1)));
    // Here reg did run, once and without a retry, and its exit code made the write fail.
    EXPECT_EQ(m_wine.Calls().size(), 1u);
    // A refused write must not be remembered as pending, or it would read back as if it had been
    // stored.
    EXPECT_FALSE(WineRegistryRead(RegistryRoot::CurrentUser, kGameKey, "Refused").has_value());

    setenv("PATH", (m_dir.Path() + "/nothing").c_str(), 1); // no wine at all
    EXPECT_FALSE(WineRegistryWrite(RegistryRoot::CurrentUser, kGameKey, "NoWine", Number(1)));
    EXPECT_FALSE(WineRegistryRead(RegistryRoot::CurrentUser, kGameKey, "NoWine").has_value());
}

TEST_F(WineRegistryTest, OnlyAWindowsProgramWithWineInPathStartsThroughWine) {
    const std::string exe = m_dir.Write("Game.exe", "MZ\x90\x00 a Windows program");
    const std::string native = m_dir / "Native.exe";
    // Asserted because a failed copy would leave no file, and the check on it below would then
    // pass for the wrong reason.
    ASSERT_EQ(RunProcess("cp", {"/bin/true", native}), 0);
    // The file's content decides, not its extension: this one begins with MZ, whereas the copy of
    // /bin/true is refused despite its name.
    EXPECT_TRUE(StartsThroughWine(exe));
    EXPECT_FALSE(StartsThroughWine(native));                // an ELF named ".exe"
    EXPECT_FALSE(StartsThroughWine(m_dir / "Missing.exe")); // nothing to start
    EXPECT_FALSE(StartsThroughWine(m_dir.Write("game.sh", "#!/bin/sh\n")));
    setenv("PATH", (m_dir.Path() + "/nothing").c_str(), 1);
    // The same file gives the opposite answer once PATH leads to no wine, so the search must
    // follow the current PATH and not an earlier result.
    EXPECT_FALSE(StartsThroughWine(exe));
}

} // namespace
