// The serials vqpublish gives freshness statements: a serial names a release of a
// file, so that publishing the same bytes again keeps it, a new release goes above the
// one served, and a renewal changes only the expiry; and every statement is one file
// that a reader never sees half written.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "RepairTestSupport.h"
#include "signature/Freshness.h"
#include "signature/UpdateSignature.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {
const char* const kEntryPoints[] = {"GameVersion/version", "InstallVersion/version", "AutoPatch/AutoPatch.ini"};

class PublishSerials : public ::testing::Test {
protected:
    void SetUp() override {
        VQ_SKIP_ON_WINDOWS("the publishing tool's own tests: it is a Linux program, tested in the Linux build");
        m_dir = MakeTempDir("vqserial-");
        ASSERT_FALSE(m_dir.empty());
        m_key = m_dir + "/update.key";
        ASSERT_EQ(RunPublish({"keygen", m_key}).exitCode, 0);
        ASSERT_TRUE(ReadKeyFile(m_key + ".pub", m_public));
        ASSERT_TRUE(WriteTestFile(m_dir + "/g1/a.txt", "one") && WriteTestFile(m_dir + "/g2/a.txt", "two"));
    }
    void TearDown() override { RemoveTree(m_dir); }

    // "vqpublish tree" of the given versions (1.0 = g1, 1.1 = g2) into server/<name>.
    ProgramResult Tree(const std::string& name, const std::vector<std::string>& versions,
                       const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"tree", "--out", Server(name), "--sign", m_key};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& v : versions) args.push_back(v + "=" + m_dir + (v == "1.0" ? "/g1" : "/g2"));
        return RunPublish(args);
    }
    std::string Server(const std::string& name) const { return m_dir + "/server/" + name; }

    // The statement of file in tree name, which must verify with the key as one file.
    FreshStatement Statement(const std::string& name, const std::string& file) {
        const std::string path = Server(name) + "/" + file + ".fresh";
        std::string text, signature, why;
        FreshStatement s;
        EXPECT_FALSE(Exists(path + ".sig")) << path;
        EXPECT_TRUE(SplitSignedStatement(ReadTestFile(path), text, signature)) << path;
        EXPECT_TRUE(Ed25519Verify(m_public, text, signature)) << path;
        EXPECT_TRUE(ParseFreshStatement(text, s, why)) << path << ": " << why;
        return s;
    }

    std::string m_dir, m_key, m_public;
};
} // namespace

TEST_F(PublishSerials, TreeKeepsTheServedSerialsOfTheSameBytesAndGoesAboveForNewOnes) {
    ProgramResult first = Tree("a", {"1.0"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // Nothing to outgrow: the serial comes from the clock, and the operator is told.
    EXPECT_NE(first.err.find("comes from the clock"), std::string::npos) << first.err;
    const FreshStatement served = Statement("a", "GameVersion/version");
    EXPECT_NEAR(static_cast<double>(served.serial), static_cast<double>(std::time(nullptr)), 120.0);

    // The same content again after the served tree: every serial kept, no warning.
    ProgramResult again = Tree("b", {"1.0"}, {"--after", Server("a")});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err.find("comes from the clock"), std::string::npos) << again.err;
    for (const char* file : kEntryPoints) {
        EXPECT_EQ(Statement("b", file).serial, Statement("a", file).serial) << file;
        EXPECT_EQ(Statement("b", file).md5, Statement("a", file).md5) << file;
    }

    // A serial published ahead of the clock is served: a new release goes above it,
    // whatever the clock says; an unchanged file (the install of 1.0) keeps its own.
    const std::string ahead = Server("b") + "/GameVersion/version";
    ASSERT_TRUE(WriteTestFile(ahead, "0.9"));
    ASSERT_EQ(RunPublish({"sign", "--key", m_key, "--serial", "9000000000000", ahead}).exitCode, 0);
    ASSERT_EQ(Statement("b", "GameVersion/version").serial, 9000000000000);
    ProgramResult next = Tree("c", {"1.0", "1.1"}, {"--after", Server("b"), "--install-version", "1.0"});
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(Statement("c", "GameVersion/version").serial, 9000000000001);
    EXPECT_EQ(Statement("c", "GameVersion/version").md5, FreshMd5Of("1.1"));
    EXPECT_EQ(Statement("c", "InstallVersion/version").serial, Statement("a", "InstallVersion/version").serial);
    EXPECT_EQ(Statement("c", "AutoPatch/AutoPatch.ini").serial, Statement("a", "AutoPatch/AutoPatch.ini").serial + 1);
}

TEST_F(PublishSerials, ASerialNotAboveTheServedIsRefusedAndNothingIsWritten) {
    ASSERT_EQ(Tree("a", {"1.0"}).exitCode, 0);
    const std::int64_t served = Statement("a", "GameVersion/version").serial;
    for (const std::int64_t given : {served - 1, served}) {
        SCOPED_TRACE(given);
        RemoveTree(Server("b"));
        ProgramResult r = Tree("b", {"1.0", "1.1"}, {"--after", Server("a"), "--serial", std::to_string(given)});
        EXPECT_EQ(r.exitCode, 1);
        // The message names both serials (the served one of the first file refused).
        EXPECT_NE(r.err.find("--serial " + std::to_string(given) + " is not above the served serial"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(FilesBelow(Server("b")).empty()) << "a tree cut short was left to be served";
    }
    ProgramResult above = Tree("b", {"1.0", "1.1"}, {"--after", Server("a"), "--serial", std::to_string(served + 5)});
    ASSERT_EQ(above.exitCode, 0) << above.err;
    EXPECT_EQ(Statement("b", "GameVersion/version").serial, served + 5);
    // Usage: a serial is a positive number, --after a folder.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--serial", "0"}, {"--serial", "-3"}, {"--serial", "x"}, {"--after", m_dir + "/no"}})
        EXPECT_EQ(Tree("d", {"1.0"}, bad).exitCode, 1) << bad[1];
}

TEST_F(PublishSerials, RefreshRenewsTheExpiryAndKeepsWhatTheStatementNames) {
    ASSERT_EQ(Tree("a", {"1.0"}, {"--expires-in", "1"}).exitCode, 0);
    const FreshStatement before = Statement("a", "GameVersion/version");
    const std::string root = Server("a");
    // A statement of the older form (a signature beside it) is read and replaced.
    ASSERT_TRUE(WriteTestFile(root + "/AutoPatch/AutoPatch.ini.fresh",
                              FormatFreshStatement(Statement("a", "AutoPatch/AutoPatch.ini"))));
    ASSERT_EQ(RunPublish({"sign", "--key", m_key, root + "/AutoPatch/AutoPatch.ini.fresh"}).exitCode, 0);
    ASSERT_EQ(RunPublish({"verify", "--public-key", m_key + ".pub", root + "/AutoPatch/AutoPatch.ini"}).exitCode, 0);

    ProgramResult r = RunPublish({"refresh", "--sign", m_key, root});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const FreshStatement renewed = Statement("a", "GameVersion/version");
    EXPECT_EQ(renewed.serial, before.serial);
    EXPECT_EQ(renewed.md5, before.md5);
    EXPECT_EQ(renewed.epoch, 0);
    EXPECT_GE(renewed.expires, before.expires + 13 * 86400);
    EXPECT_EQ(Statement("a", "AutoPatch/AutoPatch.ini").expires, renewed.expires); // and no .sig left beside

    // The version file changed under the statement (a sync half done): that file is
    // refused, the others renewed.
    ASSERT_TRUE(WriteTestFile(root + "/GameVersion/version", "1.1"));
    const std::string statementBefore = ReadTestFile(root + "/GameVersion/version.fresh");
    ProgramResult changed = RunPublish({"refresh", "--sign", m_key, "--expires-in", "20", root});
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_NE(changed.err.find("GameVersion/version is not the release its statement names"), std::string::npos)
        << changed.err;
    EXPECT_EQ(ReadTestFile(root + "/GameVersion/version.fresh"), statementBefore);
    EXPECT_GE(Statement("a", "InstallVersion/version").expires, renewed.expires + 5 * 86400);

    // The way out of a serial published too high: a new epoch, the clock's serial,
    // the file's bytes as they are.
    ASSERT_EQ(RunPublish({"refresh", "--sign", m_key, "--new-epoch", root}).exitCode, 0);
    const FreshStatement epoch = Statement("a", "GameVersion/version");
    EXPECT_EQ(epoch.epoch, 1);
    EXPECT_EQ(epoch.md5, FreshMd5Of("1.1"));
    EXPECT_NEAR(static_cast<double>(epoch.serial), static_cast<double>(std::time(nullptr)), 120.0);
    // A new release after it keeps the epoch.
    ASSERT_EQ(RunPublish({"version", "--sign", m_key, "1.2", root + "/GameVersion/version"}).exitCode, 0);
    EXPECT_EQ(Statement("a", "GameVersion/version").epoch, 1);
    EXPECT_EQ(Statement("a", "GameVersion/version").serial, epoch.serial + 1);

    // A file without a statement gets one.
    fs::remove(root + "/InstallVersion/version.fresh");
    ASSERT_EQ(RunPublish({"refresh", "--sign", m_key, root}).exitCode, 0);
    EXPECT_EQ(Statement("a", "InstallVersion/version").md5, FreshMd5Of("1.0"));
}

// A mirror read while its statements are renewed: every statement read, at any
// moment, verifies and names the file's bytes.
TEST_F(PublishSerials, AReaderDuringRefreshesNeverSeesAStatementThatDoesNotVerify) {
    ASSERT_EQ(Tree("a", {"1.0"}).exitCode, 0);
    const std::string path = Server("a") + "/GameVersion/version.fresh";
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        while (!stop) {
            std::string served, text, signature, why;
            FreshStatement s;
            if (!ReadFileBytes(path, served)) {
                ++bad;
                continue;
            }
            const bool good = SplitSignedStatement(served, text, signature) &&
                              Ed25519Verify(m_public, text, signature) && ParseFreshStatement(text, s, why) &&
                              s.md5 == FreshMd5Of("1.0");
            ++reads;
            if (!good) ++bad;
        }
    });
    for (int i = 0; i < 100; ++i) {
        ProgramResult r =
            RunPublish({"refresh", "--sign", m_key, "--expires-in", std::to_string(1 + i % 20), Server("a")});
        if (r.exitCode != 0) {
            ADD_FAILURE() << r.err;
            break;
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 100);
}
