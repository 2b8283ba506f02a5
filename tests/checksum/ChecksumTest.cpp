#include "checksum/VqChecksum.h"

#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <sstream>

#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Digests of files by Python's hashlib and zlib, one run for all of them: for each
// file "MD5 SHA1 CRC" in upper case, the CRC printed the usual way (most significant
// byte first).
std::vector<std::vector<std::string>> PythonDigests(const std::vector<std::string>& paths) {
    std::vector<std::string> argv = {
        kHostPython, "-c",
        "import hashlib,zlib,sys\n"
        "for f in sys.argv[1:]:\n"
        "    d = open(f, 'rb').read()\n"
        "    print(hashlib.md5(d).hexdigest().upper(), hashlib.sha1(d).hexdigest().upper(), "
        "'%08X' % zlib.crc32(d))"};
    for (const auto& p : paths) argv.push_back(HostPath(p));
    std::vector<std::vector<std::string>> out;
    std::string text;
    if (RunHostProgram(argv, &text) != 0) return out;
    std::istringstream lines(text);
    std::string a, b, c;
    while (lines >> a >> b >> c) out.push_back({a, b, c});
    return out;
}

// "CBF43926" -> "2639F4CB": the launcher's text holds the CRC's bytes least significant first.
std::string ReverseBytes(const std::string& hex) {
    std::string out;
    // Takes pairs from the end: for CBF43926, i is 8, 6, 4, 2 and appends 26, 39, F4, CB. Testing
    // i >= 2 ends the loop before the unsigned subtraction could wrap.
    for (std::size_t i = hex.size(); i >= 2; i -= 2) out += hex.substr(i - 2, 2);
    return out;
}

TEST(Checksum, KnownVectors) {
    VqChecksum_CRC crc;
    VqChecksum_MD5 md5;
    VqChecksum_SHA1 sha1;
    struct Case {
        VqChecksum* algo;
        std::string data, hexDigest, hexString;
    } cases[] = {
        {&crc, "123456789", "2639F4CB", "2639F4CB"},
        {&crc, "abc", "C2412435", "C2412435"},
        {&md5, "abc", "900150983CD24FB0D6963F7D28E17F72", "900150983CD24FB0D6963F7D28E17F72"},
        {&md5, "123456789", "25F9E794323B453885F5181F1B624D0B", "25F9E794323B453885F5181F1B624D0B"},
        {&sha1, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {&sha1, "123456789", "F7C3BC1D808E04732ADF679965CCC34CA7AE3441", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
    };
    // For SHA-1 the two calls differ in letter case: HexDigest gives upper case, HexDigestString
    // lower case. CRC and MD5 are upper case from both.
    for (const auto& c : cases) {
        std::string hex, str;
        EXPECT_TRUE(c.algo->HexDigest(Bytes(c.data), c.data.size(), hex));
        EXPECT_EQ(hex, c.hexDigest) << c.data;
        EXPECT_TRUE(c.algo->HexDigestString(c.data, str));
        EXPECT_EQ(str, c.hexString) << c.data;
    }
    EXPECT_EQ(crc.GetType(), 1);
    EXPECT_EQ(md5.GetType(), 3);
    // MD5 and SHA-1 report the same type, so the type alone does not tell them apart.
    EXPECT_EQ(sha1.GetType(), 3);
}

TEST(Checksum, RawDigestsFillExactlyTheirSize) {
    struct Case {
        VqChecksum* algo;
        std::size_t size;
    } cases[] = {{&SharedCrc(), 4}, {&SharedMd5(), 16}, {&SharedSha1(), 20}};
    const std::string data = "123456789";
    for (const auto& c : cases) {
        // Larger than the longest digest (20 bytes), so a write past the end lands on a marker
        // byte and is seen.
        unsigned char out[32];
        std::fill(std::begin(out), std::end(out), 0xEE);
        ASSERT_TRUE(c.algo->DigestString(data, out));
        for (std::size_t i = c.size; i < sizeof out; ++i)
            EXPECT_EQ(out[i], 0xEE) << "byte " << i << " of a " << c.size << "-byte digest";
        // Starts from zeros where the first buffer started from 0xEE: a digest byte that both
        // calls left unwritten would differ in the comparison.
        unsigned char again[32] = {};
        ASSERT_TRUE(c.algo->Digest(Bytes(data), data.size(), again));
        EXPECT_EQ(0, memcmp(out, again, c.size));
    }
    unsigned char crc[4];
    ASSERT_TRUE(SharedCrc().Digest(Bytes(data), data.size(), crc));
    EXPECT_EQ(crc[0], 0x26); // CBF43926, least significant byte first
    EXPECT_EQ(crc[3], 0xCB);
}

TEST(Checksum, BadArgumentsGiveFalseAndLeaveOutputAlone) {
    for (VqChecksum* algo : {&SharedCrc(), &SharedMd5(), &SharedSha1()}) {
        // Holds the longest of the three digests. It and the text are shared by all the calls
        // below, so one check at the end covers them all.
        unsigned char out[20];
        std::fill(std::begin(out), std::end(out), 0x5A);
        const unsigned char data[] = {1, 2, 3};
        std::string text = "unchanged";
        EXPECT_FALSE(algo->Digest(nullptr, 3, out));
        // A buffer of length zero is refused, unlike an empty file, which has a digest (see
        // EmptyFile).
        EXPECT_FALSE(algo->Digest(data, 0, out));
        EXPECT_FALSE(algo->Digest(data, 3, nullptr));
        EXPECT_FALSE(algo->HexDigest(nullptr, 3, text));
        EXPECT_FALSE(algo->HexDigest(data, 0, text));
        EXPECT_FALSE(algo->DigestString("", out));
        EXPECT_FALSE(algo->DigestString("x", nullptr));
        EXPECT_FALSE(algo->HexDigestString("", text));
        EXPECT_FALSE(algo->HexDigestFile("", text));
        EXPECT_FALSE(algo->HexDigestFile("/nonexistent/file.bin", text));
        EXPECT_FALSE(algo->HexDigestFile("/tmp", text)); // a folder has no contents
        EXPECT_FALSE(algo->DigestFile("", out));
        EXPECT_FALSE(algo->DigestFile("/nonexistent/file.bin", out));
        EXPECT_EQ(text, "unchanged");
        for (unsigned char b : out) EXPECT_EQ(b, 0x5A);
    }
}

class ChecksumFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("vqsum-");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { RemoveTree(m_dir); }
    std::string m_dir;
};

TEST_F(ChecksumFileTest, EmptyFile) {
    std::string path = m_dir + "/empty.bin";
    ASSERT_TRUE(WriteTestFile(path, ""));
    struct Case {
        VqChecksum* algo;
        std::string hex;
    } cases[] = {
        {&SharedCrc(), "00000000"},
        {&SharedMd5(), "D41D8CD98F00B204E9800998ECF8427E"},
        {&SharedSha1(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    };
    for (const auto& c : cases) {
        std::string hex;
        EXPECT_TRUE(c.algo->HexDigestFile(path, hex));
        EXPECT_EQ(hex, c.hex);
    }
}

TEST_F(ChecksumFileTest, FilesAgreeWithPython) {
    // The fixed seed gives the same file contents on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // One byte below, at and above 1 MiB, then 3670019 bytes (3.5 MiB and 3 more): lengths at
    // which reading in power-of-two blocks ends just short of, on or just past a block.
    const std::size_t sizes[] = {1, 100, (1 << 20) - 1, 1 << 20, (1 << 20) + 1, (7 << 19) + 3};
    std::vector<std::string> paths, contents;
    for (std::size_t size : sizes) {
        std::string data(size, '\0');
        for (auto& ch : data) ch = static_cast<char>(rng());
        std::string path = m_dir + "/f" + std::to_string(size) + ".bin";
        ASSERT_TRUE(WriteTestFile(path, data));
        paths.push_back(path);
        contents.push_back(data);
    }
    auto expected = PythonDigests(paths);
    ASSERT_EQ(expected.size(), paths.size()) << "python3 did not answer";

    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const std::string& data = contents[i];
        std::string md5, sha1, crc;
        EXPECT_TRUE(SharedMd5().HexDigestFile(path, md5));
        EXPECT_TRUE(SharedSha1().HexDigestFile(path, sha1));
        EXPECT_TRUE(SharedCrc().HexDigestFile(path, crc));
        EXPECT_EQ(md5, expected[i][0]) << data.size();
        EXPECT_EQ(sha1, expected[i][1]) << data.size() << " (upper case for files)";
        EXPECT_EQ(crc, ReverseBytes(expected[i][2])) << data.size();

        // The raw form of a file's digest agrees with the buffer's.
        unsigned char fromFile[16], fromBuffer[16];
        EXPECT_TRUE(SharedMd5().DigestFile(path, fromFile));
        EXPECT_TRUE(SharedMd5().Digest(Bytes(data), data.size(), fromBuffer));
        EXPECT_EQ(0, memcmp(fromFile, fromBuffer, 16));
        std::string bufferHex;
        EXPECT_TRUE(SharedCrc().HexDigest(Bytes(data), data.size(), bufferHex));
        EXPECT_EQ(bufferHex, crc);
    }
}

TEST_F(ChecksumFileTest, HexDigestFileAppends) {
    std::string path = m_dir + "/abc.txt";
    ASSERT_TRUE(WriteTestFile(path, "abc"));
    // The prefix and the second call show that the digest is added to the text, not put in its
    // place; callers wanting only the digest must pass an empty string.
    std::string out = "x:";
    EXPECT_TRUE(SharedMd5().HexDigestFile(path, out));
    EXPECT_TRUE(SharedMd5().HexDigestFile(path, out));
    EXPECT_EQ(out, "x:900150983CD24FB0D6963F7D28E17F72900150983CD24FB0D6963F7D28E17F72");
    // Paths keep the launcher's backslashes.
    ASSERT_TRUE(WriteTestFile(m_dir + "/sub/dir/f.txt", "abc"));
    std::string crc;
    EXPECT_TRUE(SharedCrc().HexDigestFile(m_dir + "\\sub\\dir\\f.txt", crc));
    EXPECT_EQ(crc, "C2412435");
}

TEST_F(ChecksumFileTest, SharedInstancesServeThreadsAtOnce) {
    // One object for every call, so the threads below really do share an instance.
    EXPECT_EQ(&SharedMd5(), &SharedMd5());
    std::vector<std::string> paths, expected;
    for (int i = 0; i < 4; ++i) {
        std::string path = m_dir + "/t" + std::to_string(i);
        // Each file repeats its own letter, so state mixed between threads would change a digest.
        ASSERT_TRUE(WriteTestFile(path, std::string(3 << 20, static_cast<char>('a' + i))));
        paths.push_back(path);
    }
    auto digests = PythonDigests(paths);
    ASSERT_EQ(digests.size(), paths.size());
    for (const auto& d : digests) expected.push_back(d[0]);
    // Sized before the threads start: each writes only its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                // A new string each round, because HexDigestFile appends.
                std::string hex;
                SharedMd5().HexDigestFile(paths[i], hex);
                // A mismatch sticks: if round 1 differs, round 2 differs from the word "mismatch"
                // too and stores it again, even when its digest is right.
                if (round == 0 || hex != got[i]) got[i] = round == 0 ? hex : "mismatch";
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(got, expected);
}

} // namespace
