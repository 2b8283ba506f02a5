// The releases a launcher has taken of the files that change in place: which
// statements pass against them, and the store that keeps them in two places under
// one lock (a damaged settings store, a damaged file, two launchers at once).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>

#include "RepairTestSupport.h"
#include "platform/Registry.h"
#include "signature/Freshness.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {
const std::string kFile = "GameVersion/version";
const std::string kA(32, 'A'), kB(32, 'B');
const std::int64_t kNow = 1800000000;

FreshStatement Statement(std::int64_t epoch, std::int64_t serial, const std::string& md5,
                         std::int64_t expires = kNow + 86400) {
    FreshStatement s;
    s.file = kFile;
    s.md5 = md5;
    s.epoch = epoch;
    s.serial = serial;
    s.expires = expires;
    return s;
}

TEST(TakenRelease, StatementsPassByEpochThenSerialThenMd5) {
    struct Case {
        const char* name;
        TakenRelease taken;
        FreshStatement statement;
        FreshFault fault;
    };
    const Case cases[] = {
        {"nothing taken", {}, Statement(0, 1, kA), FreshFault::None},
        {"a higher serial", {0, 100, kA}, Statement(0, 101, kB), FreshFault::None},
        {"the same release again", {0, 100, kA}, Statement(0, 100, kA), FreshFault::None},
        {"another release under the same serial",
         {0, 100, kA},
         Statement(0, 100, kB),
         FreshFault::SameSerialOtherRelease},
        {"a lower serial", {0, 100, kA}, Statement(0, 99, kA), FreshFault::OlderSerial},
        {"a higher epoch with a low serial", {0, 9000000000, kA}, Statement(1, 5, kB), FreshFault::None},
        {"a lower epoch with a high serial", {2, 5, kA}, Statement(1, 9000000000, kB), FreshFault::OlderEpoch},
        {"the serial alone kept by an older launcher", {0, 100, ""}, Statement(0, 100, kB), FreshFault::None},
        {"expired by more than the grace", {}, Statement(0, 1, kA, kNow - kFreshGraceSeconds), FreshFault::Expired},
        {"expired within the grace", {}, Statement(0, 1, kA, kNow - kFreshGraceSeconds + 1), FreshFault::None},
    };
    for (const Case& c : cases) {
        FreshFault fault = FreshFault::Md5;
        const std::string md5 = c.statement.md5;
        const std::string why = CheckFreshStatement(c.statement, kFile, md5, c.taken, kNow, kFreshGraceSeconds, &fault);
        EXPECT_EQ(static_cast<int>(fault), static_cast<int>(c.fault)) << c.name << ": " << why;
        EXPECT_EQ(why.empty(), c.fault == FreshFault::None) << c.name;
    }
    // The statement must still name the file and its bytes.
    FreshFault fault = FreshFault::None;
    CheckFreshStatement(Statement(0, 5, kA), kFile, kB, {}, kNow, kFreshGraceSeconds, &fault);
    EXPECT_EQ(fault, FreshFault::Md5);
}

// A launcher's folder (the current folder) and a settings store of the test's own.
class SerialStore : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("vqserials-");
        ASSERT_FALSE(m_dir.empty());
        m_cwd = std::make_unique<ScopedCurrentDir>(m_dir);
        if (const char* old = std::getenv("VQ_REGISTRY_FILE")) m_oldStore = old;
        m_store = m_dir + "/registry.store";
        SetTestEnv("VQ_REGISTRY_FILE", m_store);
        SetFreshnessClockForTesting(kNow);
        TakeReleasesLostNotice();
    }
    void TearDown() override {
        SetFreshnessClockForTesting(0);
        SetTestEnv("VQ_REGISTRY_FILE", m_oldStore);
        m_cwd.reset();
        RemoveTree(m_dir);
    }
    static void FlipByte(const std::string& path, std::size_t at) {
        std::string bytes = ReadTestFile(path);
        ASSERT_GT(bytes.size(), at);
        bytes[at] ^= 0x20;
        ASSERT_TRUE(WriteTestFile(path, bytes));
    }

    std::string m_dir, m_store, m_oldStore;
    std::unique_ptr<ScopedCurrentDir> m_cwd;
};

TEST_F(SerialStore, ADamagedPlaceDoesNotResetWhatWasTaken) {
    VQ_SKIP_ON_WINDOWS("the settings store is a file on Linux only; Windows keeps it in the registry");
    ASSERT_EQ(TakeFreshRelease(Statement(0, 100, kA), kFile, kA), "");
    ASSERT_TRUE(Exists(m_dir + "/Launch.serials"));
    // Another value of the store, and the store's first line damaged: it reads as empty.
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, "Software\\Game", "x", RegistryValue::OfText("y")));
    FlipByte(m_store, 0);
    EXPECT_TRUE(RegistryStoreDamaged());
    EXPECT_EQ(ReadTakenRelease(kFile).serial, 100);
    EXPECT_NE(TakeFreshRelease(Statement(0, 99, kA), kFile, kA), "");
    EXPECT_NE(TakeFreshRelease(Statement(0, 100, kB), kFile, kB), "");
    EXPECT_FALSE(TakeReleasesLostNotice());

    // The next release is kept in both places again; the damaged store is kept aside.
    ASSERT_EQ(TakeFreshRelease(Statement(0, 101, kB), kFile, kB), "");
    EXPECT_TRUE(Exists(m_store + ".corrupt"));
    auto stored =
        RegistryRead(RegistryRoot::CurrentUser, "Software\\Velnor\\QuorventideLauncher\\UpdateSerials", kFile);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->text, "0 101 " + kB);

    // The file damaged, the store whole: the store holds it.
    FlipByte(m_dir + "/Launch.serials", 20);
    EXPECT_EQ(ReadTakenRelease(kFile).serial, 101);
    EXPECT_FALSE(TakeReleasesLostNotice());

    // Both damaged: lost, said once.
    FlipByte(m_store, 0);
    EXPECT_EQ(ReadTakenRelease(kFile).serial, 0);
    EXPECT_TRUE(TakeReleasesLostNotice());
    EXPECT_EQ(ReadTakenRelease(kFile).serial, 0);
    EXPECT_FALSE(TakeReleasesLostNotice());
}

TEST_F(SerialStore, AnOlderLaunchersSerialAndAHigherEpochAreTaken) {
    // What older launchers kept: the serial alone, in the settings store.
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, "Software\\Velnor\\QuorventideLauncher\\UpdateSerials", kFile,
                              RegistryValue::OfText("500")));
    EXPECT_EQ(ReadTakenRelease(kFile).serial, 500);
    EXPECT_NE(TakeFreshRelease(Statement(0, 499, kA), kFile, kA), "");
    EXPECT_EQ(TakeFreshRelease(Statement(0, 500, kA), kFile, kA), "");
    // The operator's way out of a serial published too high.
    EXPECT_EQ(TakeFreshRelease(Statement(1, 7, kB), kFile, kB), "");
    const TakenRelease now = ReadTakenRelease(kFile);
    EXPECT_EQ(now.epoch, 1);
    EXPECT_EQ(now.serial, 7);
    EXPECT_NE(TakeFreshRelease(Statement(0, 900, kA), kFile, kA), "");
}

// Two launchers taking releases at once: each takes a rising serial of its own
// (one the odd, the other the even ones); what is kept never falls below what either
// has taken, and ends at the highest.
TEST_F(SerialStore, TwoWritersNeverLeaveTheLowerSerial) {
#ifdef _WIN32
    VQ_SKIP_ON_WINDOWS("the two writers are forks of this test, and Windows has no fork");
#else
    constexpr int kRounds = 300;
    pid_t children[2];
    for (int id = 0; id < 2; ++id) {
        children[id] = fork();
        ASSERT_GE(children[id], 0);
        if (children[id] == 0) {
            int bad = 0;
            for (int i = 0; i < kRounds; ++i) {
                const std::int64_t serial = 2 * i + 1 + id;
                TakeFreshRelease(Statement(0, serial, id == 0 ? kA : kB), kFile, id == 0 ? kA : kB);
                if (ReadTakenRelease(kFile).serial < serial) ++bad;
            }
            _exit(bad == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a lower serial kept";
    }
    EXPECT_EQ(ReadTakenRelease(kFile).serial, 2 * kRounds);
    auto stored =
        RegistryRead(RegistryRoot::CurrentUser, "Software\\Velnor\\QuorventideLauncher\\UpdateSerials", kFile);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->text, "0 " + std::to_string(2 * kRounds) + " " + kB);
#endif
}
} // namespace
