#include "patch/UnCypt.h"

#include "platform/FileStamp.h"
#include "platform/FileSystem.h"
#include "support/TestServers.h"
#include "util/FileUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include <thread>

namespace {

// 30 * 1024 * 1024 bytes for the whole file, header included. A file of exactly this length is
// already refused, so the longest content that fits is kLimit - 101 bytes.
constexpr std::size_t kLimit = 31457280;

// Scrambles content into path with Python, independently of the code under test:
// the key table from the C runtime generator with the launcher's seed, the header
// with the signature and the content's CRC-32 text (bytes least significant first)
// unless crcText is given.
bool PythonScramble(const std::string& contentPath, const std::string& path, const std::string& crcText = "") {
    const std::string script =
        "import sys, zlib\n"
        "s = 0x4B545651\n"
        "key = []\n"
        "for i in range(128):\n"
        "    s = (s * 214013 + 2531011) & 0xFFFFFFFF\n"
        "    key.append(((s >> 16) & 0x7FFF) & 0xFF)\n"
        "content = open(sys.argv[1], 'rb').read()\n"
        "crc = sys.argv[3] if len(sys.argv) > 3 else zlib.crc32(content).to_bytes(4, 'little').hex().upper()\n"
        "header = bytearray(100)\n"
        "header[0:16] = b'SEPCIAL_FILE_HD\\0'\n"
        "header[24:32] = crc.encode()\n"
        "data = bytes(header) + content\n"
        "pad = (bytes(key) * (len(data) // 128 + 1))[:len(data)]\n"
        "out = (int.from_bytes(data, 'little') ^ int.from_bytes(pad, 'little')).to_bytes(len(data), 'little')\n"
        "open(sys.argv[2], 'wb').write(out)\n";
    std::vector<std::string> argv = {kHostPython, "-c", script, HostPath(contentPath), HostPath(path)};
    if (!crcText.empty()) argv.push_back(crcText);
    return RunHostProgram(argv) == 0;
}

// The modification time, to the nanosecond where the system keeps it.
std::int64_t ModTime(const std::string& path) {
    return StampOfFile(path).modifiedNs;
}

class UnCyptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_cwd.Enter("vqcrypt-")); // the log goes here
        m_dir = m_cwd.Path();
        m_key = BuildCryptKey();
    }
    void TearDown() override { EXPECT_TRUE(m_cwd.Leave()); }
    TempCurrentDir m_cwd;
    std::string m_dir;
    CryptKey m_key;
};

// 78 bytes, so with the header the file has 178 and the 128-byte key has to wrap: content byte 28
// uses key[0] again.
const std::string kIni = "[Version]\nVersion=1.0.25\n[Files]\nclient\\QUORVENTIDE.exe=1024,0123456789ABCDEF\n";

TEST_F(UnCyptTest, KeyTableIsFixed) {
    // The first step takes the seed to 0x880A1FD0; its upper half masked to 15 bits is 0x080A,
    // whose low byte is 0x0A. Any other table would leave existing scrambled files unreadable.
    const unsigned char first[] = {0x0A, 0xEB, 0x2F, 0xDC, 0xDA, 0x7F, 0xA7, 0x18};
    for (std::size_t i = 0; i < sizeof first; ++i) EXPECT_EQ(m_key[i], first[i]) << i;
    // A second build must start from the seed again, not continue a generator shared with the
    // first.
    EXPECT_EQ(BuildCryptKey(), m_key);
}

TEST_F(UnCyptTest, ScrambledFileBecomesPlain) {
    ASSERT_TRUE(WriteTestFile(m_dir + "/plain.ini", kIni));
    ASSERT_TRUE(PythonScramble(m_dir + "/plain.ini", m_dir + "/GameInfo.ini"));
    // Our scrambler writes the same bytes as the independent one.
    ASSERT_TRUE(CryptFile(m_key, m_dir + "/plain.ini", m_dir + "/ours.ini"));
    EXPECT_EQ(ReadTestFile(m_dir + "/ours.ini"), ReadTestFile(m_dir + "/GameInfo.ini"));

    EXPECT_TRUE(UnCyptFile(m_key, m_dir + "/GameInfo.ini"));
    EXPECT_EQ(ReadTestFile(m_dir + "/GameInfo.ini"), kIni);

    // A second call finds no signature and leaves the file alone.
    auto before = ModTime(m_dir + "/GameInfo.ini");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(UnCyptFile(m_key, m_dir + "/GameInfo.ini"));
    EXPECT_EQ(ReadTestFile(m_dir + "/GameInfo.ini"), kIni);
    EXPECT_EQ(before, ModTime(m_dir + "/GameInfo.ini"));
}

TEST_F(UnCyptTest, PlainFilesAreNotTouched) {
    const std::string cases[] = {"", "[a]\nb=c\n", std::string(99, 'x'), std::string(100, 'y'), kIni + kIni};
    for (const auto& text : cases) {
        std::string path = m_dir + "/p.ini";
        ASSERT_TRUE(WriteTestFile(path, text));
        auto before = ModTime(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(UnCyptFile(m_key, path)) << text.size();
        EXPECT_EQ(ReadTestFile(path), text);
        EXPECT_EQ(before, ModTime(path)) << "not rewritten";
    }
}

// A file that is nothing but a header is valid: the CRC-32 of no bytes is 0, written "00000000",
// and the result is an empty file, not an error.
TEST_F(UnCyptTest, EmptyContent) {
    ASSERT_TRUE(WriteTestFile(m_dir + "/empty", ""));
    ASSERT_TRUE(PythonScramble(m_dir + "/empty", m_dir + "/e.ini"));
    ASSERT_EQ(ReadTestFile(m_dir + "/e.ini").size(), 100u);
    EXPECT_TRUE(UnCyptFile(m_key, m_dir + "/e.ini"));
    EXPECT_EQ(ReadTestFile(m_dir + "/e.ini"), "");
}

// The plain text is in place even though the call fails, so a caller has to heed the result: a
// second call would find no signature and succeed.
TEST_F(UnCyptTest, WrongCrcFailsWithOneLogLineAndLeavesPlainText) {
    ASSERT_TRUE(WriteTestFile(m_dir + "/plain.ini", kIni));
    ASSERT_TRUE(PythonScramble(m_dir + "/plain.ini", m_dir + "/bad.ini", "DEADBEEF"));
    EXPECT_FALSE(UnCyptFile(m_key, m_dir + "/bad.ini"));
    EXPECT_EQ(ReadTestFile(m_dir + "/bad.ini"), kIni);

    std::string log = ReadTestFile(m_dir + "/Launch.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    std::string real;
    {
        // The header's text ends at its first zero byte (byte 32 here).
        std::string ours = m_dir + "/check.ini";
        ASSERT_TRUE(CryptFile(m_key, m_dir + "/plain.ini", ours));
        std::string bytes = ReadTestFile(ours);
        // These offsets lie below 128, so the key index equals the file offset and the XOR brings
        // back the CRC text of the true content.
        for (std::size_t i = 24; i < 32; ++i) real += static_cast<char>(bytes[i] ^ m_key[i]);
    }
    EXPECT_NE(log.find("]: memcmp Error strCrc = " + real + " cryptHead =DEADBEEF\n"), std::string::npos) << log;
}

TEST_F(UnCyptTest, BytesInMemoryReadAsTheFileDoes) {
    ASSERT_TRUE(WriteTestFile(m_dir + "/plain.ini", kIni));
    ASSERT_TRUE(WriteTestFile(m_dir + "/empty", ""));
    ASSERT_TRUE(PythonScramble(m_dir + "/plain.ini", m_dir + "/good.ini"));
    ASSERT_TRUE(PythonScramble(m_dir + "/plain.ini", m_dir + "/bad.ini", "DEADBEEF"));
    ASSERT_TRUE(PythonScramble(m_dir + "/empty", m_dir + "/emptyScrambled.ini"));
    // The two flags are independent: bad.ini is unscrambled, hence changed, yet fails its check.
    struct Case {
        const char* name;
        bool ok;
        bool changed;
    } cases[] = {{"plain.ini", true, false},
                 {"good.ini", true, true},
                 {"bad.ini", false, true},
                 {"emptyScrambled.ini", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir + "/" + c.name;
        std::string bytes = ReadTestFile(path);
        // Starts as the opposite of the expected value, so a call that never sets it is caught.
        bool changed = !c.changed;
        EXPECT_EQ(UnCyptBytes(m_key, bytes, &changed), c.ok);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(UnCyptFile(m_key, path), c.ok);
        // The bytes were read before UnCyptFile rewrote the file, so both forms started from the
        // same input.
        EXPECT_EQ(ReadTestFile(path), bytes);
    }
    // And back: scrambling in memory gives the independent scrambler's bytes.
    ASSERT_TRUE(PythonScramble(m_dir + "/plain.ini", m_dir + "/again.ini"));
    std::string scrambled;
    ASSERT_TRUE(CryptBytes(m_key, kIni, scrambled));
    EXPECT_EQ(scrambled, ReadTestFile(m_dir + "/again.ini"));
}

TEST_F(UnCyptTest, ReadOnlyFileIsUnscrambledAndLosesTheAttribute) {
    ASSERT_TRUE(WriteTestFile(m_dir + "/plain.ini", kIni));
    ASSERT_TRUE(PythonScramble(m_dir + "/plain.ini", m_dir + "/ro.ini"));
    ASSERT_TRUE(SetReadOnly(m_dir + "/ro.ini", true));
    EXPECT_TRUE(UnCyptFile(m_key, m_dir + "/ro.ini"));
    EXPECT_EQ(ReadTestFile(m_dir + "/ro.ini"), kIni);
    EXPECT_FALSE(IsReadOnly(m_dir + "/ro.ini"));
}

// Unlike a plain file, which counts as success, a path that cannot be read as a file is a failure.
TEST_F(UnCyptTest, UnreadableInputs) {
    EXPECT_FALSE(UnCyptFile(m_key, m_dir + "/missing.ini"));
    EXPECT_FALSE(UnCyptFile(m_key, m_dir));
    EXPECT_FALSE(UnCyptFile(m_key, ""));
}

TEST_F(UnCyptTest, ThirtyMebibyteLimit) {
    // Exactly the limit: refused and unchanged. (Our scrambler refuses to write such a
    // file, so one byte is appended to the largest it writes.)
    std::string big(kLimit - 100, 'k');
    ASSERT_TRUE(WriteTestFile(m_dir + "/big-content", big));
    EXPECT_FALSE(CryptFile(m_key, m_dir + "/big-content", m_dir + "/refused.ini"))
        << "a file the reader refuses is not written";
    EXPECT_FALSE(FileExist(m_dir + "/refused.ini"));
    big.pop_back();
    ASSERT_TRUE(WriteTestFile(m_dir + "/big-content", big));
    ASSERT_TRUE(CryptFile(m_key, m_dir + "/big-content", m_dir + "/limit.ini"));
    std::string scrambled = ReadTestFile(m_dir + "/limit.ini") + "k";
    ASSERT_TRUE(WriteTestFile(m_dir + "/limit.ini", scrambled));
    ASSERT_EQ(GetFileLength64(m_dir + "/limit.ini"), static_cast<long long>(kLimit));
    EXPECT_FALSE(UnCyptFile(m_key, m_dir + "/limit.ini"));
    // Unchanged bytes show that the size was the reason: a CRC failure would have left plain text.
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 30 MiB strings.
    EXPECT_TRUE(ReadTestFile(m_dir + "/limit.ini") == scrambled);

    // One byte less is processed.
    ASSERT_TRUE(CryptFile(m_key, m_dir + "/big-content", m_dir + "/under.ini"));
    ASSERT_EQ(GetFileLength64(m_dir + "/under.ini"), static_cast<long long>(kLimit - 1));
    EXPECT_TRUE(UnCyptFile(m_key, m_dir + "/under.ini"));
    EXPECT_TRUE(ReadTestFile(m_dir + "/under.ini") == big);
}

} // namespace
