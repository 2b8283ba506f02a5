// vqpublish: what it writes is checked with independent tools (Python's hashlib and
// zlib, OpenSSL), and every kind of bad input ends with a message and a non-zero exit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "RepairTestSupport.h"
#include "patch/VqVersionRepairInfo.h"
#include "support/TestServers.h"

namespace {
// Runs the vqpublish program on small files in a scratch folder made for each test, and judges it
// by exit code, error text and the files it leaves. Results are checked by something other than
// the tool where possible: the manifest goes through VqVersionRepairInfo and is compared with a
// listing made by Python, and signatures go to the openssl program. Within a test the steps build
// on each other, since later commands read the keys, signatures or scrambled files that earlier
// ones wrote.
class PublishTool : public ::testing::Test {
protected:
    void SetUp() override {
        VQ_SKIP_ON_WINDOWS("the publishing tool's own tests: it is a Linux program, tested in the Linux build");
        m_dir = MakeTempDir("vqpublish-");
    }
    // GoogleTest calls this even when an ASSERT ended the test early, so the scratch folder goes
    // in that case too.
    void TearDown() override { RemoveTree(m_dir); }
    std::string m_dir;
};

// path,MD5,CRC,size per file below a folder, sorted, as Python sees them. The CRC
// text is the four bytes of the CRC-32 in little-endian order, as the launcher's
// checksum writes it (zlib's value 0x55093463 reads "63340955").
const char kPythonListing[] = R"(
import hashlib, os, sys, zlib
root = sys.argv[1]
rows = []
for d, _, names in os.walk(root):
    for n in names:
        p = os.path.join(d, n)
        rel = os.path.relpath(p, root).replace(os.sep, '\\')
        if rel in ('GameInfo.ini', 'GameInfo.ini.sig'):
            continue
        data = open(p, 'rb').read()
        crc = zlib.crc32(data).to_bytes(4, 'little').hex().upper()
        rows.append('%s,%s,%s,%d' % (rel, hashlib.md5(data).hexdigest().upper(), crc, len(data)))
print('\n'.join(sorted(rows)))
)";
} // namespace

TEST_F(PublishTool, ManifestListsEveryFileWithIndependentDigests) {
    std::string folder = m_dir + "/tree";
    ASSERT_TRUE(WriteTestFile(folder + "/Launcher.exe", std::string(70000, 'L') + "end"));
    ASSERT_TRUE(WriteTestFile(folder + "/empty.txt", ""));
    // The explicit length 5 is needed: the data starts with a NUL, and without the length the
    // string would be empty.
    ASSERT_TRUE(WriteTestFile(folder + "/data/sub/b.bin", std::string("\0\1\2\3\xff", 5)));
    // A manifest is already there before the first run; the tool must leave it out of the list, as
    // the Python script does.
    ASSERT_TRUE(WriteTestFile(folder + "/GameInfo.ini", "old manifest, not listed"));

    // --check sets the flag for the whole folder and --check-flag overrides it for one file. The
    // path is given with forward slashes but comes back from the manifest with backslashes.
    ProgramResult r =
        RunPublish({"manifest", "--version", "2.5.1", "--check", "0", "--check-flag", "data/sub/b.bin=1", folder});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string first = ReadTestFile(folder + "/GameInfo.ini");

    VqVersionRepairInfo info;
    ASSERT_TRUE(info.InputVerRepairInfoFile(folder + "/GameInfo.ini"));
    EXPECT_EQ(info.GetVersion(), "2.5.1");
    std::string ours;
    // Rows are joined in the order the manifest holds them, without sorting here, so the
    // comparison also pins the order to Python's: Launcher.exe, data\sub\b.bin, empty.txt,
    // capitals before small letters.
    for (const auto& e : info.GetEntries()) {
        ours += (ours.empty() ? "" : "\n") + e.m_strPath + "," + e.m_strMd5 + "," + e.m_strCrc + "," +
                std::to_string(e.m_nSize);
        EXPECT_EQ(e.m_nCheck, e.m_strPath == "data\\sub\\b.bin" ? 1 : 0) << e.m_strPath;
    }
    // Python's print ends with a newline that the joined rows lack, so it is trimmed before
    // comparing.
    std::string expected = RunPython(kPythonListing, {folder});
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(ours, expected);

    // Run again: its own output is not listed, so nothing changes.
    ASSERT_EQ(RunPublish({"manifest", "--version", "2.5.1", "--check", "0", "--check-flag", "data/sub/b.bin=1", folder})
                  .exitCode,
              0);
    EXPECT_EQ(ReadTestFile(folder + "/GameInfo.ini"), first);
}

TEST_F(PublishTool, ScrambleRoundTripsAndUnscrambleRefusesADamagedFile) {
    std::string text = "[Version]\nVersion=1\n[FileList]\nFileCount=0\n";
    std::string path = m_dir + "/GameInfo.ini";
    ASSERT_TRUE(WriteTestFile(path, text));
    ASSERT_EQ(RunPublish({"scramble", "--out", m_dir + "/s.ini", path}).exitCode, 0);
    EXPECT_EQ(ReadTestFile(path), text); // --out leaves the source alone
    std::string scrambled = ReadTestFile(m_dir + "/s.ini");
    // The scrambled form is exactly 100 bytes longer than the text: 43 bytes become 143.
    ASSERT_EQ(scrambled.size(), text.size() + 100);
    // Without --out the file is replaced in place, here and in the scramble below.
    ASSERT_EQ(RunPublish({"unscramble", m_dir + "/s.ini"}).exitCode, 0);
    EXPECT_EQ(ReadTestFile(m_dir + "/s.ini"), text);
    ASSERT_EQ(RunPublish({"scramble", m_dir + "/s.ini"}).exitCode, 0);
    // Scrambling the same text twice must give identical bytes, so the output may not depend on
    // time or chance.
    EXPECT_EQ(ReadTestFile(m_dir + "/s.ini"), scrambled);

    std::string damaged = scrambled;
    // Index 110 lies inside the 143 bytes, and flipping one bit is sure to change the byte.
    damaged[110] ^= 0x40;
    ASSERT_TRUE(WriteTestFile(m_dir + "/d.ini", damaged));
    ProgramResult r = RunPublish({"unscramble", m_dir + "/d.ini"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("does not match its CRC"), std::string::npos) << r.err;
    // A refused file stays as it was, although unscramble normally writes over its input.
    EXPECT_EQ(ReadTestFile(m_dir + "/d.ini"), damaged);
}

TEST_F(PublishTool, KeysAndSignaturesVerifyWithOpenSsl) {
    std::string key = m_dir + "/update.key";
    ProgramResult g = RunPublish({"keygen", key});
    ASSERT_EQ(g.exitCode, 0) << g.err;
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string pub = ReadTestFile(key + ".pub");
    // 64 hexadecimal digits for the 32-byte key, plus one closing character, which is why the next
    // check takes only the first 64.
    ASSERT_EQ(pub.size(), 65u);
    EXPECT_NE(g.out.find(pub.substr(0, 64)), std::string::npos);
    EXPECT_NE(RunPublish({"keygen", key}).exitCode, 0); // never overwritten by accident

    std::string file = m_dir + "/version";
    ASSERT_EQ(RunPublish({"version", "--sign", key, "3.0.1", file}).exitCode, 0);
    EXPECT_EQ(ReadTestFile(file), "3.0.1");
    // The signature is stored as the 64 raw bytes of Ed25519, the form openssl reads through
    // -sigfile.
    ASSERT_EQ(ReadTestFile(file + ".sig").size(), 64u);

    // OpenSSL checks the raw Ed25519 signature with the public key wrapped in its
    // standard DER form.
    RunPython("import sys; open(sys.argv[2],'wb').write(bytes.fromhex('302a300506032b6570032100' + "
              "open(sys.argv[1]).read().strip()))",
              {key + ".pub", m_dir + "/pub.der"});
    // -rawin hands openssl the file itself rather than a digest, as Ed25519 signs the whole
    // message.
    ProgramResult ok = RunProgram("openssl", {"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                                              m_dir + "/pub.der", "-rawin", "-in", file, "-sigfile", file + ".sig"});
    EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
    EXPECT_EQ(RunPublish({"verify", "--public-key", key + ".pub", file}).exitCode, 0);

    // The content changes while the old signature stays beside it, so both verifiers must now
    // refuse; signing again replaces the signature and verify passes.
    ASSERT_TRUE(WriteTestFile(file, "3.0.2"));
    ProgramResult bad = RunProgram("openssl", {"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                                               m_dir + "/pub.der", "-rawin", "-in", file, "-sigfile", file + ".sig"});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_EQ(RunPublish({"verify", "--public-key", key + ".pub", file}).exitCode, 1);
    ASSERT_EQ(RunPublish({"sign", "--key", key, file}).exitCode, 0);
    EXPECT_EQ(RunPublish({"verify", "--public-key", key + ".pub", file}).exitCode, 0);
}

TEST_F(PublishTool, BadInputEndsWithAMessageAndNonZeroExit) {
    ASSERT_TRUE(WriteTestFile(m_dir + "/tree/a.txt", "a"));
    ASSERT_TRUE(WriteTestFile(m_dir + "/comma/a,b.txt", "a"));
    ASSERT_TRUE(WriteTestFile(m_dir + "/plain.ini", "[a]\nb=c\n"));
    ASSERT_TRUE(WriteTestFile(m_dir + "/bad.key", "not a key"));
    ASSERT_EQ(RunPublish({"scramble", "--out", m_dir + "/scr.ini", m_dir + "/plain.ini"}).exitCode, 0);
    const std::string tree = m_dir + "/tree";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case pairs a command line with a fragment its error output must contain. The version of
    // 64 sevens sits right at the limit, the first length that is not shorter than 64.
    const std::vector<Case> cases = {
        {{"manifest", tree}, "--version is required"},
        {{"manifest", "--version", "1 0", tree}, "must be non-empty"},
        {{"manifest", "--version", "1", m_dir + "/none"}, "is not a folder"},
        {{"manifest", "--version", "1", "--check", "x", tree}, "whole number"},
        {{"manifest", "--version", "1", "--check-flag", "zz.txt=1", tree}, "not in the folder"},
        {{"manifest", "--version", "1", m_dir + "/comma"}, "cannot hold"},
        {{"manifest", "--version", "1", "--bogus", tree}, "unknown option --bogus"},
        {{"manifest", "--version", "1", tree, tree}, "exactly one FOLDER"},
        {{"manifest", "--version", "1", "--sign", m_dir + "/bad.key", tree}, "cannot read a private key"},
        {{"version", std::string(64, '7'), m_dir + "/v"}, "shorter than 64"},
        {{"version", "1.0"}, "give VERSION and FILE"},
        {{"scramble", m_dir + "/missing.ini"}, "is not a readable file"},
        {{"scramble", m_dir + "/scr.ini"}, "already scrambled"},
        {{"unscramble"}, "exactly one FILE"},
        {{"sign", m_dir + "/plain.ini"}, "--key KEYFILE is required"},
        {{"sign", "--key", m_dir + "/bad.key", m_dir + "/plain.ini"}, "cannot read a private key"},
        {{"keygen"}, "PRIVATE_KEY_FILE"},
        {{"verify", "--public-key", m_dir + "/bad.key", m_dir + "/plain.ini"}, "64 hexadecimal digits"},
        {{"frobnicate"}, "unknown command"},
    };
    for (const auto& c : cases) {
        ProgramResult r = RunPublish(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_NE(r.exitCode, 0) << shown;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
    }
    // Refused commands must leave no output: neither the file for the overlong version nor a
    // manifest, even where only the signing key was bad.
    EXPECT_FALSE(Exists(m_dir + "/v"));
    EXPECT_FALSE(Exists(tree + "/GameInfo.ini"));
}

TEST_F(PublishTool, HelpNamesEveryCommand) {
    ProgramResult all = RunPublish({"--help"});
    ASSERT_EQ(all.exitCode, 0);
    for (const char* name : {"manifest", "scramble", "unscramble", "version", "keygen", "sign", "verify"}) {
        // The two leading spaces keep "scramble" from being found inside "unscramble".
        EXPECT_NE(all.out.find(std::string("  ") + name + " "), std::string::npos) << name;
        ProgramResult one = RunPublish({name, "--help"});
        EXPECT_EQ(one.exitCode, 0) << name;
        EXPECT_NE(one.out.find(std::string("Usage: vqpublish ") + name), std::string::npos) << name;
    }
    // No command at all exits with 2, unlike the 1 expected for a failed verify or unscramble.
    EXPECT_EQ(RunPublish({}).exitCode, 2);
}
