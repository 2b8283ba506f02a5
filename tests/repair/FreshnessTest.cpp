// Freshness statements: the reader of the statement text, and replayed, frozen and
// mismatched statements met by the real repair procedure against signed trees that
// vqpublish wrote and nginx serves on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>

#include "RepairTestSupport.h"
#include "platform/MessageBox.h"
#include "procedure/Notifications.h"
#include "procedure/ProcedureBase.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureManager.h"
#include "signature/Freshness.h"
#include "signature/UpdateSignature.h"
#include "support/TestDownloads.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {
// The statement at path without its signature line (a statement of the older form
// without the file beside it that would sign it).
void StripSignatureLine(const std::string& path) {
    // The statement and its signature travel in one file, so the helper splits the two and writes
    // back the text part. The assertions here return from this helper alone; a caller goes on to
    // its next step after a failure.
    std::string text, signature;
    ASSERT_TRUE(SplitSignedStatement(ReadTestFile(path), text, signature)) << path;
    ASSERT_TRUE(WriteTestFile(path, text));
}

// The first half has lower case letters and the second half upper case ones, so the test can see
// that the reader accepts both and hands the md5 back in upper case.
const char kMd5[] = "0123456789abcdef0123456789ABCDEF";

TEST(FreshStatement, ReaderTakesOnlyTheStrictForm) {
    const std::string good = std::string("[fresh]\nfile=GameVersion/version\nmd5=") + kMd5 +
                             "\nserial=1700000000\nexpires=2030-02-28T23:59:59Z\n";
    // One good statement is the base of the test: it is read here field by field, and the table
    // below breaks it one detail at a time.
    FreshStatement s;
    std::string why;
    ASSERT_TRUE(ParseFreshStatement(good, s, why)) << why;
    EXPECT_EQ(s.file, "GameVersion/version");
    EXPECT_EQ(s.md5, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(s.serial, 1700000000);
    EXPECT_EQ(FormatUtcTime(s.expires), "2030-02-28T23:59:59Z");
    // What the publisher writes reads back the same.
    FreshStatement again;
    ASSERT_TRUE(ParseFreshStatement(FormatFreshStatement(s), again, why)) << why;
    EXPECT_EQ(again.serial, s.serial);
    EXPECT_EQ(again.expires, s.expires);

    // Replaces the first place where from occurs and no later one: with("\n", "\r\n\r\n") changes
    // just the line end after [fresh]. The text must contain from, because replace throws when
    // find returns npos. A change to good has to keep the pieces that the table looks for.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Most rows differ from the good text in one detail, so a wrong result points at one rule.
    // good.substr(8) drops exactly "[fresh]\n". The serial limits are the largest signed 64-bit
    // number, which is taken, and that number plus one, which is refused. The last row adds
    // nothing but blank lines, which the first row shows are allowed, so its size alone gets it
    // refused. The NUL row passes the length 12 because a plain literal would end at the NUL.
    const Case cases[] = {
        {"CR LF line ends and blank lines", with("\n", "\r\n\r\n"), true},
        {"the largest serial", with("1700000000", "9223372036854775807"), true},
        {"a leap day", with("2030-02-28", "2032-02-29"), true},
        {"empty", "", false},
        {"no section", good.substr(8), false},
        {"another section", with("[fresh]", "[stale]"), false},
        {"a second section", good + "[fresh]\n", false},
        {"a key twice", good + "serial=1700000001\n", false},
        {"an unknown key", good + "note=x\n", false},
        {"a line without =", good + "serial\n", false},
        {"no expires", with("expires=2030-02-28T23:59:59Z\n", ""), false},
        {"no file", with("file=GameVersion/version\n", ""), false},
        {"empty file", with("file=GameVersion/version", "file="), false},
        {"blank around a value", with("serial=1700000000", "serial= 1700000000"), false},
        {"blank in a key", with("serial=", "serial ="), false},
        {"md5 short", with(kMd5, std::string(kMd5).substr(1)), false},
        {"md5 not hex", with("0123", "0g23"), false},
        {"serial 0", with("1700000000", "0"), false},
        {"serial 2^63", with("1700000000", "9223372036854775808"), false},
        {"serial huge", with("1700000000", "99999999999999999999999"), false},
        {"serial negative", with("1700000000", "-5"), false},
        {"serial with a sign", with("1700000000", "+5"), false},
        {"serial leading zero", with("1700000000", "01700000000"), false},
        {"expires without Z", with("59Z", "59"), false},
        {"expires as a number", with("2030-02-28T23:59:59Z", "1900000000"), false},
        {"expires 30 February", with("02-28", "02-30"), false},
        {"expires 29 February of a common year", with("2030-02-28", "2031-02-29"), false},
        {"expires hour 24", with("T23", "T24"), false},
        {"expires second 60", with(":59Z", ":60Z"), false},
        {"a NUL byte", with("GameVersion", std::string("Game\0Version", 12)), false},
        {"larger than 4 KiB", good + std::string(4096, '\n'), false},
    };
    // The serial 42 is a marker that is in no row: if it is still there after a refusal, the
    // reader did not write a half-read result. The reason is cleared each time so that one left by
    // the row before cannot pass for this row's.
    for (const Case& c : cases) {
        FreshStatement out;
        out.serial = 42;
        why.clear();
        EXPECT_EQ(ParseFreshStatement(c.text, out, why), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.name;
            EXPECT_EQ(out.serial, 42) << c.name << ": a refused statement leaves the result alone";
        }
    }
}

// Times as the statements and the log lines spell them, from the seconds: the values
// computed by Python's datetime.
TEST(FreshStatement, UtcTimesAreSpelledTheSameOnEverySystem) {
    // The rows sit on the edges of calendar arithmetic: the epoch itself, the leap day of 2000 (a
    // century divisible by 400), the last second of a leap day, the first of March in 2100 (a
    // century without a leap day), and the last second that a four-digit year can spell.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1709251199, "2024-02-29T23:59:59Z"},
        {4107542400, "2100-03-01T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(FormatUtcTime(seconds), text) << seconds;
        // Starts at -1, a value of no row, so a parser that reports success without storing
        // anything fails even for the row of 0 seconds.
        std::int64_t back = -1;
        EXPECT_TRUE(ParseUtcTime(text, back) && back == seconds) << text;
    }
    // One second past the last row is the year 10000, which does not fit the fixed four-digit
    // form. The formatter answers with an empty text and not with a longer one.
    EXPECT_EQ(FormatUtcTime(253402300800), "");
}

TEST(FreshStatement, KeyListTakesOneOrTwoKeys) {
    // Each key is 64 hex digits and becomes 32 raw bytes, so a ring of two is 64 bytes. One key is
    // lower case and the other upper case, to show that both are read.
    const std::string a(64, 'a'), b(64, 'B');
    std::string ring = "same";
    ASSERT_TRUE(ParseUpdateKeyList(a, ring));
    EXPECT_EQ(ring.size(), 32u);
    ASSERT_TRUE(ParseUpdateKeyList(a + "," + b, ring));
    EXPECT_EQ(ring.size(), 64u);
    // In order: nothing at all, a comma with no key after it, a comma with no key before it, three
    // keys, a blank before the comma, and a key of 62 digits. The ring is set again before each
    // try, so the check after it proves that a refused list leaves the caller's ring as it was.
    for (const std::string& bad : {std::string(), a + ",", "," + a, a + "," + b + "," + a, a + " ," + b, a.substr(2)}) {
        ring = "same";
        EXPECT_FALSE(ParseUpdateKeyList(bad, ring)) << bad;
        EXPECT_EQ(ring, "same");
    }
}

// Fixture for whole runs: a test publishes signed trees under m_server, nginx serves them as the
// mirrors /main, /b1 and /b2, and a manager runs a real procedure against them. The clock, the
// public key and the settings store are set for the whole process, so SetUp gives them known
// values before a test touches them.
class Freshness : public InProcessEndToEnd {
protected:
    Freshness() : InProcessEndToEnd("vqfresh-") {}

    void SetUp() override {
        SetUpdatePublicKeyForTesting("");
        SetFreshnessClockForTesting(0);
        // A fatal failure in the base's SetUp returns from that function alone. The macro stops
        // this one too, so the steps below do not run without the folders they write to.
        ASSERT_NO_FATAL_FAILURE(InProcessEndToEnd::SetUp());
        fs::create_directories(m_server);
        // A settings store of this test's own: the serials taken start from none.
        if (const char* old = std::getenv("VQ_REGISTRY_FILE")) m_oldStore = old;
        // The store keeps the serials already taken. With one shared between tests, a high serial
        // from one test would make the next test's fresh trees look like replays.
        SetTestEnv("VQ_REGISTRY_FILE", m_root + "/registry.store");
        std::string error;
        ASSERT_TRUE(m_nginx.Start(m_server, &error)) << error;
        ASSERT_TRUE(WriteTestFile(m_launcher + "/launcher.ini", "[game]\ngameUrl=" + m_nginx.Url("/main") + "\n"));

        m_key = m_root + "/update.key";
        ASSERT_EQ(RunPublish({"keygen", m_key}).exitCode, 0);
        // The procedures check signatures against this key, so it has to be the partner of m_key,
        // which Publish signs with when a test names no other key.
        ASSERT_TRUE(SetUpdatePublicKeyForTesting(PublicKeyOf(m_key)));
        // Between the two releases a.txt changes, old.dll goes away and b.txt is new. The text of
        // a.txt is what the tests read to tell which release the game holds.
        m_v1 = Source("v1", {{"a.txt", "alpha 1"}, {"old.dll", "old"}});
        m_v2 = Source("v2", {{"a.txt", "alpha 2"}, {"b.txt", "beta"}});
    }

    void TearDown() override {
        // The clock outlives the fixture, so a time that the expiry test has set must not reach
        // the next test.
        SetFreshnessClockForTesting(0);
        // An empty m_oldStore means that the variable was not set before the test, so it is
        // removed again and not left behind with an empty value.
        if (m_oldStore.empty())
            UnsetTestEnv("VQ_REGISTRY_FILE");
        else
            SetTestEnv("VQ_REGISTRY_FILE", m_oldStore);
        InProcessEndToEnd::TearDown();
    }

    // The key is the first 64 characters of the .pub file; whatever follows them, such as a line
    // end, must stay out because the key list is read strictly.
    static std::string PublicKeyOf(const std::string& key) { return ReadTestFile(key + ".pub").substr(0, 64); }

    // A signed tree of the given versions (oldest first) at server/<name>.
    void Publish(const std::string& name, const std::vector<std::string>& versions, std::vector<std::string> extra = {},
                 const std::string& key = "") {
        // Builds one command line: the fixed options, then extra, then the versions in the order
        // given. Publish("main", {"1.0", "2.0"}, {"--after", old}) becomes tree --out server/main
        // --sign key --after old 1.0=v1 2.0=v2.
        std::vector<std::string> args = {"tree", "--out", m_server + "/" + name, "--sign", key.empty() ? m_key : key};
        args.insert(args.end(), extra.begin(), extra.end());
        // "1.0" stands for the v1 files and any other version for the v2 files, so a test that
        // needs a third release must extend this choice.
        for (const std::string& v : versions) args.push_back(v + "=" + (v == "1.0" ? m_v1 : m_v2));
        ProgramResult r = RunPublish(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // The game's version file of tree from, with its signature and statement, put
    // over tree to (the replay of a file that was once signed), with the folder it names.
    void Replay(const std::string& from, const std::string& to) {
        // The three files move together because they vouch for each other: the replayed version
        // file then has a valid signature and a matching statement, and its age is the one thing
        // left to refuse it for.
        const std::string src = m_server + "/" + from + "/GameVersion", dst = m_server + "/" + to + "/GameVersion";
        for (const char* name : {"version", "version.sig", "version.fresh"})
            ASSERT_TRUE(ReplaceWithCopy(src + "/" + name, dst + "/" + name));
        CopyTree(src + "/Game_1.0", dst + "/Game_1.0");
    }

    FreshStatement StatementOf(const std::string& mirror) {
        // A statement that cannot be read fails the test without stopping it, and the caller then
        // gets a default statement.
        FreshStatement s;
        std::string why, text, signature;
        const std::string served = ReadTestFile(m_server + "/" + mirror + "/GameVersion/version.fresh");
        // One of the older form has no signature line.
        if (!SplitSignedStatement(served, text, signature)) text = served;
        EXPECT_TRUE(ParseFreshStatement(text, s, why)) << why;
        return s;
    }

    // One repair through a manager of its own (a new start of the launcher), with
    // the backups at server/b1 and server/b2.
    int RunRepair(RecorderWindow& window) {
        // A new manager for each call means that nothing is remembered in memory from one repair
        // to the next; what carries over is the settings store and the game folder. The backup
        // addresses are set before the launch, and the outcome is read once the worker has
        // finished, when its notifications are in.
        ProcedureManager manager(m_downloadSettings);
        manager.Init(window.Handle());
        manager.GetProcedure(PROCEDURE_KEY_GAME_REPAIR)->SetBackupUrl1(m_nginx.Url("/b1"));
        manager.GetProcedure(PROCEDURE_KEY_GAME_REPAIR)->SetBackupUrl2(m_nginx.Url("/b2"));
        EXPECT_TRUE(manager.LaunchGameRepair(m_nginx.Url("/main")));
        EXPECT_TRUE(manager.WaitForWorker(120000));
        return RepairOutcome(window);
    }

    // The launcher folder is left out because each run writes there, if only to the log, and a
    // comparison of the game before and after would then differ.
    std::map<std::string, std::string> GameSnapshot() const { return Snapshot(m_game, {"launcher"}); }

    std::string m_key, m_v1, m_v2, m_oldStore;
};

TEST_F(Freshness, ReplayedVersionFileIsRefusedOnceANewerOneWasTaken) {
    Publish("old", {"1.0"});
    // The new release after the old tree: its serial is above the old tree's.
    Publish("main", {"1.0", "2.0"}, {"--after", m_server + "/old"});
    ASSERT_EQ(RunPublish({"refresh", "--sign", m_key, m_server + "/main"}).exitCode, 0);
    CopyTree(m_server + "/main", m_server + "/b1");
    const FreshStatement current = StatementOf("main");
    // The rest of the test rests on this order. If the old tree did not have the lower serial,
    // putting its files back would be no replay and the refusals below would prove nothing.
    ASSERT_LT(StatementOf("old").serial, current.serial);

    // A first start takes 2.0 and keeps its serial.
    {
        RecorderWindow window;
        ASSERT_EQ(RunRepair(window), PRO_REPAIR_SUCCESS) << Log();
    }
    // What the first repair stored is what later starts compare with, so it must be the serial of
    // the served statement and not some other number.
    EXPECT_EQ(ReadTakenRelease("GameVersion/version").serial, current.serial);
    EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), "alpha 2");

    // The main mirror replays 1.0 as it once was signed: the next start (a new
    // manager, the same settings store) takes backup 1's current files.
    Replay("old", "main");
    {
        RecorderWindow window;
        // No need, and not success: backup 1 offers 2.0, which the game already holds. Had the
        // main mirror's 1.0 been believed, the game would have been taken back to "alpha 1".
        EXPECT_EQ(RunRepair(window), PRO_REPAIR_NO_NEED) << Log();
        // One bad mirror is not worth a warning when another one serves a good file; the refusal
        // shows in the log alone.
        EXPECT_TRUE(window.Of(NM_UPDATE_UNTRUSTED).empty());
    }
    EXPECT_NE(Log().find("is older than"), std::string::npos) << Log();
    EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), "alpha 2");

    // Every mirror replays it: the version step fails, the game is as it was, and
    // the window hears why before the failure.
    Replay("old", "b1");
    // Until here backup 2 had no files at all. It gets the replayed tree as well, so that no
    // mirror is left with a current file.
    CopyTree(m_server + "/b1", m_server + "/b2");
    const auto before = GameSnapshot();
    RecorderWindow window;
    EXPECT_EQ(RunRepair(window), PRO_REPAIR_DOWN_VERSION_ERROR);
    EXPECT_EQ(GameSnapshot(), before);
    ASSERT_EQ(window.Of(NM_UPDATE_UNTRUSTED).size(), 1u);
    EXPECT_EQ(window.Of(NM_UPDATE_UNTRUSTED)[0].wParam, 0u); // nothing to say of the clock
    // One copy of the list is kept because both iterators compared below must point into the same
    // vector; two calls of Notices() would give two vectors.
    const auto notices = window.Notices();
    auto at = [&](unsigned msg) {
        return std::find_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.msg == msg; });
    };
    EXPECT_LT(at(NM_UPDATE_UNTRUSTED), at(NM_REPAIR_FAILED));
    // A refused statement must not lower the stored serial, or a second try with the same old
    // files would succeed.
    EXPECT_EQ(ReadTakenRelease("GameVersion/version").serial, current.serial);
}

TEST_F(Freshness, SelfUpdateRefusesAnOlderLauncherReplayedOnEveryMirror) {
    // The self-update is launched without an address and reads its three mirrors from this file,
    // so it replaces the one that SetUp wrote.
    ASSERT_TRUE(WriteTestFile(m_launcher + "/launcher.ini", "[launcher]\nlauncherUrl=" + m_nginx.Url("/main") +
                                                                "\nlauncherback1Url=" + m_nginx.Url("/b1") +
                                                                "\nlauncherback2Url=" + m_nginx.Url("/b2") + "\n"));
    const std::string oldLauncher = Source("launcher-1.0.0", {{"Launcher.exe", "launcher 1.0.0"}});
    const std::string newLauncher = Source("launcher-1.0.1", {{"Launcher.exe", "launcher 1.0.1"}});
    Publish("old", {"1.0"}, {"--launcher", oldLauncher, "--launcher-version", "1.0.0"});
    Publish("main", {"1.0"}, {"--launcher", newLauncher, "--launcher-version", "1.0.1"});
    ASSERT_EQ(RunPublish({"refresh", "--sign", m_key, m_server + "/main"}).exitCode, 0);
    // Does for the self-update what RunRepair does for the game: a manager of its own for each
    // run, with the settings store as the memory between runs.
    auto runSelfPatch = [&](RecorderWindow& window) {
        ProcedureManager manager(m_downloadSettings);
        manager.Init(window.Handle());
        EXPECT_TRUE(manager.LaunchSelfPatch());
        EXPECT_TRUE(manager.WaitForWorker(120000));
        return SelfPatchOutcome(window);
    };
    {
        RecorderWindow window;
        ASSERT_EQ(runSelfPatch(window), PRO_REPAIR_SUCCESS) << Log();
    }
    EXPECT_EQ(ReadTestFile(m_launcher + "/Launcher.exe"), "launcher 1.0.1");
    // The launcher's serial is stored under its own file name, apart from the game's, so that the
    // releases of one do not count against the other.
    EXPECT_GT(ReadTakenRelease("LauncherVersion/version").serial, 0);

    // Every mirror serves the older launcher as it was once signed.
    for (const char* mirror : {"main", "b1", "b2"}) {
        // The mirror is emptied before the copy so that no file of the newer launcher stays behind
        // in the older tree.
        RemoveTree(m_server + "/" + mirror);
        CopyTree(m_server + "/old", m_server + "/" + mirror);
    }
    // The work folder and the log may change even in a run that is refused, so they are left out;
    // the rest of the launcher's folder must come out the same.
    const auto before = Snapshot(m_launcher, {"temp_launcher", "Launch.log"});
    RecorderWindow window;
    EXPECT_EQ(runSelfPatch(window), PRO_REPAIR_DOWN_VERSION_ERROR) << Log();
    EXPECT_EQ(Snapshot(m_launcher, {"temp_launcher", "Launch.log"}), before);
    // Three mirrors refuse, yet the window hears of it once: the notification belongs to the
    // failed step and not to each mirror.
    EXPECT_EQ(window.Of(NM_UPDATE_UNTRUSTED).size(), 1u);
}

TEST_F(Freshness, StatementsThatDoNotVouchForTheFileAreRefused) {
    struct Case {
        const char* name;
        std::function<void(const std::string& tree)> spoil;
        const char* logged;
    };
    // Each row damages a freshly published tree in one way and names a piece of the log line that
    // the refusal must leave. The piece tells the reasons apart, because the code that the repair
    // returns is the same for all of them.
    const Case cases[] = {
        {"missing", [](const std::string& t) { fs::remove(t + "/GameVersion/version.fresh"); },
         "no freshness statement"},
        {"its signature missing", [](const std::string& t) { StripSignatureLine(t + "/GameVersion/version.fresh"); },
         "signature missing or not valid"},
        {"for another file",
         [](const std::string& t) {
             // The install's version file names the same version: only the name differs.
             ASSERT_TRUE(ReplaceWithCopy(t + "/InstallVersion/version.fresh", t + "/GameVersion/version.fresh"));
         },
         "statement is for InstallVersion/version"},
        {"an md5 that does not match",
         [this](const std::string& t) {
             // A newly signed version file beside the statement of the one before.
             const std::string v = t + "/GameVersion/version";
             // The version command below writes a new statement beside the new file. The old one
             // is saved first and put back after it, so the file's own signature is good while the
             // statement still carries the md5 of the earlier content.
             const std::string statement = ReadTestFile(v + ".fresh");
             ASSERT_EQ(RunPublish({"version", "--sign", m_key, "2.0x", v}).exitCode, 0);
             ASSERT_TRUE(WriteTestFile(v + ".fresh", statement));
         },
         "does not match the file's"},
        {"signed by another key",
         [this](const std::string& t) {
             const std::string other = m_root + "/other.key";
             if (!Exists(other)) {
                 ASSERT_EQ(RunPublish({"keygen", other}).exitCode, 0);
             }
             // The signature line goes first, so the only signature left is the one that the next
             // command writes beside the file with the other key. That is the older two-file form,
             // which is still read, so the refusal comes from the key and not from the form.
             StripSignatureLine(t + "/GameVersion/version.fresh");
             ASSERT_EQ(RunPublish({"sign", "--key", other, t + "/GameVersion/version.fresh"}).exitCode, 0);
         },
         "signature missing or not valid"},
        {"malformed",
         [this](const std::string& t) {
             const std::string f = t + "/GameVersion/version.fresh";
             StripSignatureLine(f);
             // The spoilt statement is signed again with the right key. Its signature is therefore
             // valid, and the refusal must come from the reader, which takes no key it does not
             // know.
             ASSERT_TRUE(WriteTestFile(f, ReadTestFile(f) + "extra=1\n"));
             ASSERT_EQ(RunPublish({"sign", "--key", m_key, f}).exitCode, 0);
         },
         "unknown line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the whole server folder also takes away the backups, so no other mirror can
        // step in and hide the refusal.
        RemoveTree(m_server);
        fs::create_directories(m_server);
        Publish("main", {"1.0", "2.0"});
        c.spoil(m_server + "/main");
        RemoveTree(m_game + "/a.txt");
        // The game is made to need a repair: a.txt is gone and GameInfo.ini is not a real one. A
        // statement accepted by mistake would thus change files and show up in the snapshot.
        ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", "not yet"));
        const auto before = GameSnapshot();
        RecorderWindow window;
        EXPECT_EQ(RunRepair(window), PRO_REPAIR_DOWN_VERSION_ERROR);
        EXPECT_EQ(GameSnapshot(), before);
        EXPECT_EQ(window.Of(NM_UPDATE_UNTRUSTED).size(), 1u);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        // A serial of 0 means that none was taken. It also keeps the rows independent, as each of
        // them starts with nothing stored.
        EXPECT_EQ(ReadTakenRelease("GameVersion/version").serial, 0);
    }
}

// Mirrors renewed on timers of their own: a backup whose content stopped at an older
// release, renewed after the main mirror, still vouches for that release under its old
// serial and is refused; a backup with the current release, renewed on its own timer,
// serves the same statement as the main mirror and is taken while the main one is down.
TEST_F(Freshness, RenewedMirrorsVouchForTheReleaseTheyHold) {
    Publish("old", {"1.0"});
    Publish("main", {"1.0", "2.0"}, {"--after", m_server + "/old"});
    {
        RecorderWindow window;
        ASSERT_EQ(RunRepair(window), PRO_REPAIR_SUCCESS) << Log();
    }
    CopyTree(m_server + "/old", m_server + "/b1");
    CopyTree(m_server + "/main", m_server + "/b2");
    // The backup with the old release is renewed last, so it has the newest statement of all
    // mirrors. If a renewal raised the serial, this old release would now pass for the current
    // one.
    for (const char* mirror : {"b2", "b1"})
        ASSERT_EQ(RunPublish({"refresh", "--sign", m_key, m_server + "/" + mirror}).exitCode, 0);
    EXPECT_EQ(StatementOf("b2").serial, StatementOf("main").serial);
    EXPECT_LT(StatementOf("b1").serial, StatementOf("main").serial);
    // With the main mirror gone the repair must go on to backup 1, refuse it for its serial, and
    // then take backup 2.
    RemoveTree(m_server + "/main");

    RecorderWindow window;
    EXPECT_EQ(RunRepair(window), PRO_REPAIR_NO_NEED) << Log();
    EXPECT_TRUE(window.Of(NM_UPDATE_UNTRUSTED).empty());
    EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), "alpha 2");
    // Proves that backup 1 was asked and turned down for its serial; the result alone would be the
    // same if it had been skipped.
    EXPECT_NE(Log().find(m_nginx.Url("/b1") + "\\GameVersion\\version: statement serial"), std::string::npos) << Log();
}

// A serial published too high by mistake: the next release, published below it, is
// refused by the players who took it, until the operator starts a new epoch.
TEST_F(Freshness, ANewEpochGetsPlayersPastASerialPublishedTooHigh) {
    // Close to the top of a signed 64-bit number (about 9.22e18), and far above the serials of
    // about 1.7e9 and up that the publisher takes from the clock.
    Publish("main", {"1.0"}, {"--serial", "9000000000000000000"});
    {
        RecorderWindow window;
        ASSERT_EQ(RunRepair(window), PRO_REPAIR_SUCCESS) << Log();
    }
    // The publisher goes above a serial that it finds on the server. With the tree removed it
    // finds none, so the next release gets a serial from the clock, far below the one that the
    // player has stored.
    RemoveTree(m_server + "/main");
    Publish("main", {"1.0", "2.0"});
    {
        RecorderWindow window;
        EXPECT_EQ(RunRepair(window), PRO_REPAIR_DOWN_VERSION_ERROR) << Log();
        EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), "alpha 1");
    }
    ASSERT_EQ(RunPublish({"refresh", "--sign", m_key, "--new-epoch", m_server + "/main"}).exitCode, 0);
    RecorderWindow window;
    // Success, and not "no need", because the refused run left the game at 1.0 and there is real
    // work to do.
    EXPECT_EQ(RunRepair(window), PRO_REPAIR_SUCCESS) << Log();
    EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), "alpha 2");
    // The epoch counts before the serial: epoch 1 is taken although its serial is far below the
    // stored 9000000000000000000. Both are stored, and the low serial is the one to beat from now
    // on.
    const TakenRelease taken = ReadTakenRelease("GameVersion/version");
    EXPECT_EQ(taken.epoch, 1);
    EXPECT_EQ(taken.serial, StatementOf("main").serial);
}

// Trees whose statements were written before statements carried their signature:
// the statement with its signature beside it in "<file>.fresh.sig" is still taken.
TEST_F(Freshness, StatementsOfTheOlderTwoFileFormAreStillTaken) {
    Publish("main", {"1.0", "2.0"});
    // Both statements that this repair meets are turned into the older form, so the run does not
    // pass on the newer form of one of them.
    for (const char* file : {"GameVersion/version.fresh", "AutoPatch/AutoPatch.ini.fresh"}) {
        const std::string path = m_server + "/main/" + file;
        StripSignatureLine(path);
        ASSERT_EQ(RunPublish({"sign", "--key", m_key, path}).exitCode, 0);
        // Makes sure that the tree really has the two-file form; without this file the test would
        // not reach the path it is meant for.
        ASSERT_TRUE(Exists(path + ".sig"));
    }
    RecorderWindow window;
    EXPECT_EQ(RunRepair(window), PRO_REPAIR_SUCCESS) << Log();
    EXPECT_EQ(ReadTestFile(m_game + "/a.txt"), "alpha 2");
    EXPECT_EQ(ReadTakenRelease("GameVersion/version").serial, StatementOf("main").serial);
}

TEST_F(Freshness, ExpiryAllowsADayOfGraceAndRefreshRenewsTheTree) {
    Publish("main", {"1.0", "2.0"}, {"--expires-in", "1"});
    const FreshStatement s = StatementOf("main");
    // Backup 1 serves the same tree: no mirror can help when the statement expired.
    CopyTree(m_server + "/main", m_server + "/b1");

    // The statement is 23 hours past its expiry, one hour inside the 24 hours of grace. The clock
    // is moved and not waited for, and it is counted from the statement's own expiry so that the
    // time of the run does not matter.
    SetFreshnessClockForTesting(s.expires + 23 * 3600);
    {
        RecorderWindow window;
        EXPECT_EQ(RunRepair(window), PRO_REPAIR_SUCCESS) << Log();
    }
    // Two days past the expiry: refused, and the window is told that the computer's
    // date may be wrong; the log names both times.
    SetFreshnessClockForTesting(s.expires + 2 * 86400);
    {
        const auto before = GameSnapshot();
        RecorderWindow window;
        EXPECT_EQ(RunRepair(window), PRO_REPAIR_DOWN_VERSION_ERROR);
        EXPECT_EQ(GameSnapshot(), before);
        ASSERT_EQ(window.Of(NM_UPDATE_UNTRUSTED).size(), 1u);
        // The flag is 1 when the clock may be to blame and 0 for a replayed file, so the window
        // can choose its words without reading the log.
        EXPECT_EQ(window.Of(NM_UPDATE_UNTRUSTED)[0].wParam, 1u);
        EXPECT_NE(Log().find("statement expired at " + FormatUtcTime(s.expires) + ", the clock says " +
                             FormatUtcTime(s.expires + 2 * 86400)),
                  std::string::npos)
            << Log();
    }

    // The operator's timer: new statements for the whole tree, nothing else touched.
    auto withoutStatements = [](std::map<std::string, std::string> files) {
        for (auto it = files.begin(); it != files.end();) {
            const std::string& name = it->first;
            const bool statement = name.find(".fresh") != std::string::npos;
            it = statement ? files.erase(it) : std::next(it);
        }
        return files;
    };
    const auto treeBefore = Snapshot(m_server + "/main");
    ProgramResult r = RunPublish({"refresh", "--sign", m_key, m_server + "/main"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto treeAfter = Snapshot(m_server + "/main");
    EXPECT_EQ(withoutStatements(treeAfter), withoutStatements(treeBefore));
    for (const char* file :
         {"GameVersion/version.fresh", "InstallVersion/version.fresh", "AutoPatch/AutoPatch.ini.fresh"}) {
        // The content of these files is unchanged, but a later expiry is part of the signed text,
        // so the bytes must differ.
        EXPECT_NE(treeAfter.at(file), treeBefore.at(file)) << file;
    }
    // The same release: its serial kept.
    const FreshStatement renewed = StatementOf("main");
    EXPECT_EQ(renewed.serial, s.serial);
    EXPECT_EQ(renewed.md5, s.md5);
    // The tree was published with one day to live and the refresh gives the default 14. As the
    // refresh runs later than the publishing, the new expiry is at least 14 - 1 = 13 days after
    // the old one.
    EXPECT_GE(renewed.expires, s.expires + 13 * 86400);
    RecorderWindow window;
    // The clock still stands two days past the old expiry. The same release that was refused a
    // moment ago is now accepted, and the game already holds it, so nothing is installed.
    EXPECT_EQ(RunRepair(window), PRO_REPAIR_NO_NEED) << Log();
    EXPECT_EQ(ReadTakenRelease("GameVersion/version").serial, renewed.serial);

    EXPECT_NE(RunPublish({"refresh", "--sign", m_key, m_root + "/src"}).exitCode, 0);
    EXPECT_NE(RunPublish({"refresh", "--sign", m_key, "--expires-in", "0", m_server + "/main"}).exitCode, 0);
}

// Files of a version folder that an old signed tree held, served in the new tree's
// folders (mix and match): each procedure refuses them on that mirror and takes the
// next mirror's; when every mirror serves them, nothing in its folder changes.
TEST_F(Freshness, OldReleaseFilesInTheNewVersionFolderAreRefused) {
    const std::string oldLauncher = Source("launcher-1.0.0", {{"Launcher.exe", "launcher 1.0.0"}});
    const std::string newLauncher = Source("launcher-1.0.1", {{"Launcher.exe", "launcher 1.0.1"}});
    ASSERT_TRUE(WriteTestFile(m_launcher + "/launcher.ini", "[launcher]\nlauncherUrl=" + m_nginx.Url("/main") +
                                                                "\nlauncherback1Url=" + m_nginx.Url("/b1") +
                                                                "\nlauncherback2Url=" + m_nginx.Url("/b2") + "\n"));
    // Shared by the three procedures: start launches one on the new manager, and outcome reads its
    // final code from the window. Returned beside the code is the number of untrusted notices.
    auto launch = [&](int key, auto start, int (*outcome)(const RecorderWindow&)) {
        // Declared before the manager so that it is destroyed after it; the manager holds this
        // window's handle for as long as it lives.
        RecorderWindow window;
        ProcedureManager manager(m_downloadSettings);
        manager.Init(window.Handle());
        manager.GetProcedure(key)->SetBackupUrl1(m_nginx.Url("/b1"));
        manager.GetProcedure(key)->SetBackupUrl2(m_nginx.Url("/b2"));
        EXPECT_TRUE(start(manager));
        EXPECT_TRUE(manager.WaitForWorker(120000));
        return std::make_pair(outcome(window), window.Of(NM_UPDATE_UNTRUSTED).size());
    };
    auto repair = [&] {
        return launch(
            PROCEDURE_KEY_GAME_REPAIR, [&](ProcedureManager& m) { return m.LaunchGameRepair(m_nginx.Url("/main")); },
            RepairOutcome);
    };
    auto selfUpdate = [&] {
        return launch(
            PROCEDURE_KEY_SELF_PATCH, [](ProcedureManager& m) { return m.LaunchSelfPatch(); }, SelfPatchOutcome);
    };
    auto install = [&] {
        return launch(
            PROCEDURE_KEY_GAME_INSTALL, [&](ProcedureManager& m) { return m.LaunchGameInstall(m_nginx.Url("/main")); },
            InstallOutcome);
    };
    // oldFile is a path in the old tree and newFile the path in the new tree that it is served
    // under. refused is the code of the step that reads that file, which differs between a repair
    // and an install.
    struct Case {
        const char* name;
        std::string oldFile, newFile;
        std::function<std::pair<int, std::size_t>()> run;
        int success, refused;
        std::string folder, taken, expected; // a file of the folder and what the good release puts there
    };
    const Case cases[] = {
        {"repair", "GameVersion/Game_1.0/GameInfo.ini", "GameVersion/Game_2.0/GameInfo.ini", repair, PRO_REPAIR_SUCCESS,
         PRO_REPAIR_DOWN_GAMEINFO_ERROR, m_game, "a.txt", "alpha 2"},
        {"self-update", "LauncherVersion/Launcher_1.0.0/GameInfo.ini", "LauncherVersion/Launcher_1.0.1/GameInfo.ini",
         selfUpdate, PRO_REPAIR_SUCCESS, PRO_REPAIR_DOWN_GAMEINFO_ERROR, m_launcher, "Launcher.exe", "launcher 1.0.1"},
        {"install", "InstallVersion/InstallPage_1.0/intallinfo_1.0.ini",
         "InstallVersion/InstallPage_2.0/intallinfo_2.0.ini", install, PRO_INSTALL_SUCCESS, PRO_INSTALL_DOWN_INFO_ERROR,
         m_game, "a.txt", "alpha 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from empty mirrors and without the files that its procedure would
        // install, so that the good run ends in success and not in "no need".
        RemoveTree(m_server);
        RemoveTree(m_game + "/a.txt");
        RemoveTree(m_game + "/b.txt");
        fs::remove(m_game + "/GameInfo.ini");
        fs::remove(m_launcher + "/Launcher.exe");
        fs::remove(m_launcher + "/GameInfo.ini");
        fs::create_directories(m_server);
        Publish("old", {"1.0"}, {"--launcher", oldLauncher, "--launcher-version", "1.0.0"});
        Publish("main", {"1.0", "2.0"}, {"--launcher", newLauncher, "--launcher-version", "1.0.1"});
        CopyTree(m_server + "/main", m_server + "/b1");
        CopyTree(m_server + "/main", m_server + "/b2");
        // The signature is copied along with the file, so it is valid for the old content. What
        // gives the file away is the version written inside it.
        auto serveOld = [&](const std::string& mirror) {
            for (const char* ext : {"", ".sig"})
                ASSERT_TRUE(ReplaceWithCopy(m_server + "/old/" + c.oldFile + ext,
                                            m_server + "/" + mirror + "/" + c.newFile + ext));
        };

        // The main mirror mixes the old file in: backup 1's is taken.
        serveOld("main");
        EXPECT_EQ(c.run().first, c.success) << Log();
        EXPECT_EQ(ReadTestFile(c.folder + "/" + c.taken), c.expected);
        EXPECT_NE(Log().find("Mismatch Error url = " + m_nginx.Url("/main")), std::string::npos) << Log();
        // The second text has no closing quote on purpose: it matches "1.0" in the repair's line
        // as well as "1.0.0" in the self-update's. The install words its line differently and has
        // its own text.
        EXPECT_NE(Log().find(c.name == std::string("install") ? "install description is of version \"1.0\""
                                                              : "is of version \"1.0"),
                  std::string::npos)
            << Log();

        // Every mirror does: the step fails as untrusted and the folder stays as it was.
        serveOld("b1");
        serveOld("b2");
        // Taken after the good run, so it shows the new release in place. The names left out are
        // work folders and the log, which a refused run may still write to.
        const auto before = Snapshot(
            c.folder, {"launcher", "temp_launcher", "temp_game", "temp_game_install", "Launch.log", "TempUpdata"});
        const auto [code, untrusted] = c.run();
        // The version file and its statement are still the good ones on each mirror, so the run
        // passes the version step and fails one step later, at the description file.
        EXPECT_EQ(code, c.refused) << Log();
        EXPECT_EQ(untrusted, 1u);
        EXPECT_EQ(Snapshot(c.folder,
                           {"launcher", "temp_launcher", "temp_game", "temp_game_install", "Launch.log", "TempUpdata"}),
                  before);
    }
}

TEST_F(Freshness, TwoBuiltInKeysTakeTreesSignedWithEither) {
    const std::string newKey = m_root + "/new.key", stranger = m_root + "/stranger.key";
    ASSERT_EQ(RunPublish({"keygen", newKey}).exitCode, 0);
    ASSERT_EQ(RunPublish({"keygen", stranger}).exitCode, 0);
    // This is how a key is changed: programs that know both keys take trees signed with either.
    // The third key is left out of the list on purpose and gives the refused row.
    ASSERT_TRUE(SetUpdatePublicKeyForTesting(PublicKeyOf(m_key) + "," + PublicKeyOf(newKey)));
    struct Case {
        const std::string* key;
        int code;
    };
    for (const Case& c : {Case{&m_key, PRO_REPAIR_SUCCESS}, Case{&newKey, PRO_REPAIR_SUCCESS},
                          Case{&stranger, PRO_REPAIR_DOWN_VERSION_ERROR}}) {
        SCOPED_TRACE(*c.key);
        RemoveTree(m_server);
        fs::create_directories(m_server);
        RemoveTree(m_game + "/a.txt");
        // Without this the second row would find the game repaired by the first and end in "no
        // need" instead of success.
        ASSERT_TRUE(WriteTestFile(m_game + "/GameInfo.ini", "not yet"));
        // The serial check plays no part in the refused row: the stranger's tree fails at the
        // signature of the version file, the first signed file that the repair reads.
        Publish("main", {"1.0", "2.0"}, {}, *c.key);
        RecorderWindow window;
        EXPECT_EQ(RunRepair(window), c.code) << Log();
    }
}
} // namespace

namespace {
TEST(FreshStatement, PublisherWritesStatementsForTheFilesThatChangeInPlace) {
    const std::string dir = MakeTempDir("vqfreshpub-");
    const std::string key = dir + "/k", version = dir + "/srv/GameVersion/version", other = dir + "/srv/notes.txt";
    ASSERT_EQ(RunPublish({"keygen", key}).exitCode, 0);
    fs::create_directories(dir + "/srv/GameVersion");
    // This one command writes the version file, its signature and its statement; the test then
    // reads the statement back from disk as a client would.
    ASSERT_EQ(RunPublish({"version", "--sign", key, "2.0", version}).exitCode, 0);
    FreshStatement s;
    std::string why, text, signature;
    ASSERT_TRUE(SplitSignedStatement(ReadTestFile(version + ".fresh"), text, signature));
    ASSERT_TRUE(ParseFreshStatement(text, s, why)) << why;
    // The name in the statement is relative to the served tree, not to the disk:
    // dir/srv/GameVersion/version becomes GameVersion/version. The name has to be the same on each
    // mirror because the client compares it with the file it asked for.
    EXPECT_EQ(s.file, "GameVersion/version");
    EXPECT_EQ(s.md5, FreshMd5Of("2.0"));
    std::string pub;
    ASSERT_TRUE(ReadKeyFile(key + ".pub", pub));
    // The signature covers the statement's text alone, without the signature line itself, so both
    // have to be split before the check.
    EXPECT_TRUE(Ed25519Verify(pub, text, signature));
    EXPECT_FALSE(Exists(version + ".fresh.sig"));
    // Read after the publishing, so the serial and the expiry may lie a little behind it. The
    // margin of 120 seconds allows for a slow machine.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_NEAR(static_cast<double>(s.serial), static_cast<double>(now), 120.0);
    EXPECT_NEAR(static_cast<double>(s.expires), static_cast<double>(now + 14 * 86400), 120.0);

    // A serial on the server ahead of the clock: the same bytes keep it, new bytes
    // outgrow it, never repeat it.
    s.serial = now + 1000000;
    // Written back without a signature: the publisher takes the serial from it all the same, as
    // the next checks show.
    ASSERT_TRUE(WriteTestFile(version + ".fresh", FormatFreshStatement(s)));
    // The version file still holds "2.0", so this is a renewal: the serial stays at now + 1000000
    // and only the expiry moves, to three days from now.
    ASSERT_EQ(RunPublish({"sign", "--key", key, "--expires-in", "3", version}).exitCode, 0);
    FreshStatement next;
    ASSERT_TRUE(SplitSignedStatement(ReadTestFile(version + ".fresh"), text, signature));
    ASSERT_TRUE(ParseFreshStatement(text, next, why)) << why;
    EXPECT_EQ(next.serial, now + 1000000);
    EXPECT_NEAR(static_cast<double>(next.expires), static_cast<double>(now + 3 * 86400), 120.0);
    // The content becomes "2.1", a new release. The clock would give about now, which is below the
    // served serial, so the publisher adds one instead: now + 1000001. Clients that took the
    // former release will then accept this one.
    ASSERT_EQ(RunPublish({"version", "--sign", key, "2.1", version}).exitCode, 0);
    ASSERT_TRUE(SplitSignedStatement(ReadTestFile(version + ".fresh"), text, signature));
    ASSERT_TRUE(ParseFreshStatement(text, next, why)) << why;
    EXPECT_EQ(next.serial, now + 1000001);

    // Files in version folders and anything else get their signature alone.
    ASSERT_TRUE(WriteTestFile(other, "x"));
    // A statement is for files that change under a fixed name. This one is not among them, so it
    // gets a signature and no statement.
    ASSERT_EQ(RunPublish({"sign", "--key", key, other}).exitCode, 0);
    EXPECT_TRUE(Exists(other + ".sig"));
    EXPECT_FALSE(Exists(other + ".fresh"));
    // The first two values lie just outside the accepted range of days, one at either end; the
    // others are not a number and a negative one. Each must end the command with an error.
    for (const char* days : {"0", "3651", "x", "-1"})
        EXPECT_NE(RunPublish({"sign", "--key", key, "--expires-in", days, version}).exitCode, 0) << days;
    RemoveTree(dir);
}
} // namespace
