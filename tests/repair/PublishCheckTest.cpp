// vqpublish check on a signed tree made by "vqpublish tree" and served by nginx on
// loopback: the tree as published is clean, and each defect, made alone in a fresh
// copy of the tree, ends with a non-zero exit and the line that names it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "RepairTestSupport.h"
#include "procedure/PatchHistory.h"
#include "signature/Freshness.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {
// Three game versions (1.0 -> 1.1 -> 1.2, one file changed, one added, one removed)
// and a launcher, signed with a fresh key; built once for every case.
class PublishCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        VQ_SKIP_ON_WINDOWS("the publishing tool's own tests: it is a Linux program, tested in the Linux build");
        s_dir = MakeTempDir("vqcheck-");
        ASSERT_FALSE(s_dir.empty());
        const std::string d = s_dir;
        ASSERT_TRUE(WriteTestFile(d + "/g1/a.txt", "one") &&
                    WriteTestFile(d + "/g1/data/x.bin", std::string(5000, 'x')));
        ASSERT_TRUE(WriteTestFile(d + "/g2/a.txt", "two") &&
                    WriteTestFile(d + "/g2/data/x.bin", std::string(5000, 'x')));
        ASSERT_TRUE(WriteTestFile(d + "/g3/a.txt", "three") && WriteTestFile(d + "/g3/data/y.bin", "new file"));
        ASSERT_TRUE(WriteTestFile(d + "/launcher/Launcher.exe", "launcher"));
        ProgramResult keys = RunPublish({"keygen", d + "/private.key", d + "/public.key"});
        ASSERT_EQ(keys.exitCode, 0) << keys.err;
        ProgramResult tree =
            RunPublish({"tree", "--out", d + "/tree", "--sign", d + "/private.key", "--launcher", d + "/launcher",
                        "--launcher-version", "5", "1.0=" + d + "/g1", "1.1=" + d + "/g2", "1.2=" + d + "/g3"});
        ASSERT_EQ(tree.exitCode, 0) << tree.err;
    }
    static void TearDownTestSuite() { RemoveTree(s_dir); }

public:
    static const std::string& KeyDir() { return s_dir; }

protected:
    void SetUp() override {
        VQ_SKIP_ON_WINDOWS("the publishing tool's own tests: it is a Linux program, tested in the Linux build");
        m_dir = MakeTempDir("vqcheck-case-");
        ASSERT_FALSE(m_dir.empty());
        m_root = m_dir + "/tree";
        CopyTree(s_dir + "/tree", m_root);
        // The checker's temporary folder goes below ours (with the test servers'), so
        // that we can see it is gone.
        m_tmp = m_dir + "/tmp";
        fs::create_directories(m_tmp);
        SetTestEnv("TMPDIR", m_tmp);
    }
    void TearDown() override {
        m_nginx.Stop();
        UnsetTestEnv("TMPDIR");
        RemoveTree(m_dir);
    }

    ProgramResult Check(const std::vector<std::string>& options) {
        std::string error;
        if (!m_nginx.Start(m_root, &error)) {
            ADD_FAILURE() << "nginx: " << error;
            return {};
        }
        std::vector<std::string> args = {"check"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(m_nginx.BaseUrl() + "/");
        ProgramResult r = RunPublish(args);
        for (const auto& entry : fs::directory_iterator(m_tmp))
            EXPECT_NE(entry.path().filename().string().rfind("vqpublish-check-", 0), 0u)
                << "the checker left " << entry.path();
        return r;
    }

    static std::string s_dir;
    std::string m_dir, m_root, m_tmp;
    NginxServer m_nginx;
};
std::string PublishCheck::s_dir;

// The lines of text that start with prefix and contain every one of parts.
bool HasLine(const std::string& text, const std::string& prefix, const std::vector<std::string>& parts) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        bool all = line.rfind(prefix, 0) == 0;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        if (all) return true;
        start = end + 1;
    }
    return false;
}

void Remove(const std::string& path) {
    ASSERT_TRUE(fs::remove(path)) << path;
}

FreshStatement StatementAt(const std::string& path) {
    FreshStatement s;
    std::string why, text, signature;
    EXPECT_TRUE(SplitSignedStatement(ReadTestFile(path), text, signature)) << path;
    EXPECT_TRUE(ParseFreshStatement(text, s, why)) << path << ": " << why;
    return s;
}

// The statement at path with the signature line of the one at from.
void SwapSignatureLine(const std::string& path, const std::string& from) {
    std::string text, signature, otherText, otherSignature;
    ASSERT_TRUE(SplitSignedStatement(ReadTestFile(path), text, signature));
    ASSERT_TRUE(SplitSignedStatement(ReadTestFile(from), otherText, otherSignature));
    ASSERT_TRUE(WriteTestFile(path, JoinSignedStatement(text, otherSignature)));
}

// Rewrites the statement at path as change makes it, signed anew with the tree's key
// in the older form (its signature in a file beside it), which the check reads too.
void Restate(const std::string& path, const std::function<void(FreshStatement&)>& change) {
    FreshStatement s = StatementAt(path);
    change(s);
    ASSERT_FALSE(Exists(path + ".sig"));
    ASSERT_TRUE(WriteTestFile(path, FormatFreshStatement(s)));
    ProgramResult r = RunPublish({"sign", "--key", PublishCheck::KeyDir() + "/private.key", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}
} // namespace

TEST_F(PublishCheck, PublishedTreeIsCleanAndSampleChecksFewerFiles) {
    ProgramResult full = Check({"--key", s_dir + "/public.key"});
    EXPECT_EQ(full.exitCode, 0) << full.out << full.err;
    // 3 version files, 2 manifests with 3 files, the install description and its
    // package, the history, 2 step descriptions and their 2 packages.
    // Their statements too, beside the three version files and the history.
    EXPECT_TRUE(HasLine(full.out, "vqpublish check: ", {"0 problems, 0 warnings", "15 files checked"})) << full.out;

    ProgramResult sample = RunPublish({"check", "--sample", "1", m_nginx.BaseUrl()});
    EXPECT_EQ(sample.exitCode, 0) << sample.out << sample.err;
    EXPECT_TRUE(HasLine(sample.out, "vqpublish check: ", {"0 problems", "14 files checked"})) << sample.out;
}

TEST_F(PublishCheck, EachDefectIsNamed) {
    struct Defect {
        const char* name;
        std::function<void(const std::string& root)> make;
        bool withKey;
        const char* what;
        std::vector<std::string> parts; // the line names these
        int exitCode = 1;               // 0: a warning
        int problems = 1;               // the defect alone is found
        // More options of the check (with the key): a serial of the statement's file given as
        // of the previous publishing.
        std::function<std::vector<std::string>(const std::string& root)> options = {};
    };
    auto serialOf = [](const std::string& root, const std::string& file) {
        return std::to_string(StatementAt(root + "/" + file + ".fresh").serial);
    };
    const std::vector<Defect> defects = {
        {"missing package",
         [](const std::string& r) { Remove(r + "/InstallVersion/InstallPage_1.2/install_0.zip"); },
         false,
         "missing file: ",
         {"/InstallVersion/InstallPage_1.2/install_0.zip", "HTTP 404"}},
        {"package with a wrong MD5",
         [](const std::string& r) {
             const std::string path = r + "/AutoPatch/AutoPatch_1.1_1.2/patch_0.zip";
             std::string bytes = ReadTestFile(path);
             ASSERT_GT(bytes.size(), 40u);
             bytes[30] = static_cast<char>(bytes[30] ^ 0x5a); // same size, other bytes
             ASSERT_TRUE(WriteTestFile(path, bytes));
         },
         false,
         "wrong MD5: ",
         {"/AutoPatch/AutoPatch_1.1_1.2/patch_0.zip"}},
        {"game manifest lists a missing file",
         [](const std::string& r) { Remove(r + "/GameVersion/Game_1.2/data/y.bin"); },
         false,
         "missing file: ",
         {"/GameVersion/Game_1.2/data/y.bin"}},
        {"launcher manifest lists a missing file",
         [](const std::string& r) { Remove(r + "/LauncherVersion/Launcher_5/Launcher.exe"); },
         false,
         "missing file: ",
         {"/LauncherVersion/Launcher_5/Launcher.exe"}},
        {"step without its description",
         [](const std::string& r) { Remove(r + "/AutoPatch/AutoPatch_1.0_1.1/patchinfo_1.0_1.1.ini"); },
         false,
         "missing file: ",
         {"/AutoPatch/AutoPatch_1.0_1.1/patchinfo_1.0_1.1.ini"}},
        {"history skips a version",
         [](const std::string& r) {
             ASSERT_TRUE(WriteTestFile(r + "/AutoPatch/AutoPatch.ini", "[PatchHistory]\nPatchNum=2\nVersionNow=1.2\n"
                                                                       "[Patch_0]\nVersionFrom=1.0\nVersionTo=1.1\n"));
         },
         false,
         "broken patch chain: ",
         {"/AutoPatch/AutoPatch.ini", "from 1.0 to 1.2", "ends at 1.1"},
         1,
         2}, // from 1.0 and from 1.1
        {"missing signature",
         [](const std::string& r) { Remove(r + "/GameVersion/Game_1.2/GameInfo.ini.sig"); },
         true,
         "missing signature: ",
         {"/GameVersion/Game_1.2/GameInfo.ini.sig", "HTTP 404"}},
        {"wrong signature",
         [](const std::string& r) {
             fs::copy_file(r + "/LauncherVersion/version.sig", r + "/AutoPatch/AutoPatch.ini.sig",
                           fs::copy_options::overwrite_existing);
         },
         true,
         "wrong signature: ",
         {"/AutoPatch/AutoPatch.ini.sig"}},
        // Freshness statements of the files that change in place.
        {"missing statement",
         [](const std::string& r) { Remove(r + "/LauncherVersion/version.fresh"); },
         true,
         "missing statement: ",
         {"/LauncherVersion/version.fresh", "HTTP 404"}},
        {"statement without its signature line, and none beside it",
         [](const std::string& r) {
             std::string text, signature;
             ASSERT_TRUE(SplitSignedStatement(ReadTestFile(r + "/AutoPatch/AutoPatch.ini.fresh"), text, signature));
             ASSERT_TRUE(WriteTestFile(r + "/AutoPatch/AutoPatch.ini.fresh", text));
         },
         true,
         "missing statement signature: ",
         {"/AutoPatch/AutoPatch.ini.fresh.sig", "HTTP 404"}},
        {"statement signature line of another statement",
         [](const std::string& r) {
             SwapSignatureLine(r + "/GameVersion/version.fresh", r + "/LauncherVersion/version.fresh");
         },
         true,
         "wrong statement signature: ",
         {"/GameVersion/version.fresh", "signature line"}},
        {"statement of the older form with the signature of another",
         [](const std::string& r) {
             Restate(r + "/GameVersion/version.fresh", [](FreshStatement&) {});
             Restate(r + "/LauncherVersion/version.fresh", [](FreshStatement&) {});
             fs::copy_file(r + "/LauncherVersion/version.fresh.sig", r + "/GameVersion/version.fresh.sig",
                           fs::copy_options::overwrite_existing);
         },
         true,
         "wrong statement signature: ",
         {"/GameVersion/version.fresh.sig"}},
        {"statement of another file",
         [](const std::string& r) {
             // Both version files name 1.2: the statement matches the bytes, not the name.
             fs::copy_file(r + "/GameVersion/version.fresh", r + "/InstallVersion/version.fresh",
                           fs::copy_options::overwrite_existing);
         },
         true,
         "statement of another file: ",
         {"/InstallVersion/version.fresh", "expected file=InstallVersion/version", "found file=GameVersion/version"}},
        {"statement md5 of other bytes",
         [](const std::string& r) {
             Restate(r + "/AutoPatch/AutoPatch.ini.fresh", [](FreshStatement& s) { s.md5 = FreshMd5Of("1.1"); });
         },
         true,
         "statement of other bytes: ",
         {"/AutoPatch/AutoPatch.ini.fresh", FreshMd5Of("1.1")}},
        {"expired statement",
         [](const std::string& r) {
             Restate(r + "/GameVersion/version.fresh", [](FreshStatement& s) { s.expires = std::time(nullptr) - 60; });
         },
         true,
         "expired statement: ",
         {"/GameVersion/version.fresh"}},
        {"statement expiring in 2 days",
         [](const std::string& r) {
             ProgramResult refresh =
                 RunPublish({"refresh", "--sign", PublishCheck::KeyDir() + "/private.key", "--expires-in", "2", r});
             ASSERT_EQ(refresh.exitCode, 0) << refresh.err;
         },
         true,
         "warning: statement expiring soon: ",
         {"/AutoPatch/AutoPatch.ini.fresh", "expires="},
         0,
         0},
        {"serial rolled back below the one given",
         [](const std::string&) {},
         true,
         "rolled-back statement: ",
         {"/InstallVersion/version.fresh"},
         1,
         1,
         [&](const std::string& r) {
             // The game's version file is at its serial: that is no problem.
             return std::vector<std::string>{
                 "--min-serial",
                 "InstallVersion/version=" + std::to_string(std::stoll(serialOf(r, "InstallVersion/version")) + 1),
                 "--min-serial", "GameVersion/version=" + serialOf(r, "GameVersion/version")};
         }},
    };
    for (const Defect& defect : defects) {
        SCOPED_TRACE(defect.name);
        TearDown();
        SetUp();
        defect.make(m_root);
        std::vector<std::string> options;
        if (defect.withKey) options = {"--key", s_dir + "/public.key"};
        if (defect.options) {
            const std::vector<std::string> more = defect.options(m_root);
            options.insert(options.end(), more.begin(), more.end());
        }
        ProgramResult r = Check(options);
        EXPECT_EQ(r.exitCode, defect.exitCode) << r.out << r.err;
        EXPECT_TRUE(HasLine(r.out, defect.what, defect.parts)) << r.out;
        // The defect alone is found: its problems, or no problem and the warnings of the
        // four statements.
        const std::string count = defect.problems == 0
                                      ? " 0 problems, 4 warnings"
                                      : " " + std::to_string(defect.problems) +
                                            (defect.problems == 1 ? " problem, 0 warnings" : " problems, 0 warnings");
        EXPECT_TRUE(HasLine(r.out, "vqpublish check: ", {count})) << r.out;
    }
}

// The check writes no Launch.log into the folder it runs in: what the launcher's
// readers log goes to standard error.
TEST_F(PublishCheck, LeavesNoLaunchLogInTheCurrentFolder) {
    ASSERT_TRUE(WriteTestFile(m_root + "/AutoPatch/AutoPatch.ini", "[PatchHistory]\nPatchNum=2\n"));
    TempCurrentDir cwd;
    ASSERT_TRUE(cwd.Enter("vqcheck-cwd-"));
    ProgramResult r = Check({});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.out, "unreadable patch history: ", {"/AutoPatch/AutoPatch.ini"})) << r.out;
    EXPECT_FALSE(fs::exists(cwd.Path() + "/Launch.log"));
    EXPECT_NE(r.err.find("patchCount <= 0"), std::string::npos) << r.err;
}

// Names that hold what a URL treats as syntax are asked for as the launcher asks for
// them, and found: a version with "?", "%41" and Chinese in every folder name, files
// named with a blank, "%41", "?" and Chinese, and a package renamed by hand to hold
// "#" (which the publishing tool refuses, but a tree made by hand may have).
TEST(PublishCheckNames, NamesThatHoldUrlSyntaxCheckClean) {
    VQ_SKIP_ON_WINDOWS("the publishing tool's own tests: it is a Linux program, tested in the Linux build");
    const std::string d = MakeTempDir("vqcheck-names-");
    ASSERT_FALSE(d.empty());
    const std::string v2 = "1.1?%41\xe4\xb8\xad";
    ASSERT_TRUE(WriteTestFile(d + "/g1/a b.txt", "one"));
    for (const char* name :
         {"a b.txt", "%41.txt", "A.txt", "q?.txt", "\xe4\xb8\xad\xe6\x96\x87.txt", "dir %20/x?y.bin"})
        ASSERT_TRUE(WriteTestFile(d + "/g2/" + name, std::string("file ") + name));
    ProgramResult tree = RunPublish({"tree", "--out", d + "/tree", "1.0=" + d + "/g1", v2 + "=" + d + "/g2"});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    const std::string install = d + "/tree/InstallVersion/InstallPage_" + v2;
    const std::string description = install + "/intallinfo_" + v2 + ".ini";
    std::string text = ReadTestFile(description);
    const std::size_t at = text.find("install_0.zip");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 13, "install #0.zip");
    ASSERT_TRUE(WriteTestFile(description, text));
    fs::rename(install + "/install_0.zip", install + "/install #0.zip");

    NginxServer nginx;
    std::string error;
    ASSERT_TRUE(nginx.Start(d + "/tree", &error)) << error;
    ProgramResult r = RunPublish({"check", "--no-launcher", nginx.BaseUrl()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // 2 version files, the manifest and its 6 files, the install description and its
    // package, the history, the step's description and package.
    EXPECT_TRUE(HasLine(r.out, "vqpublish check: ", {"0 problems", "14 files checked"})) << r.out;
    nginx.Stop();
    RemoveTree(d);
}

// A server that answers too slowly, or not at all, holds the check no longer than
// the launcher's low-speed floor and the check's time limit allow.
TEST(PublishCheckSlowServer, BelowTheFloorOrPastTheTimeLimitIsAProblem) {
    VQ_SKIP_ON_WINDOWS("the publishing tool's own tests: it is a Linux program, tested in the Linux build");
    std::string dir = MakeTempDir("vqcheck-slow-");
    ASSERT_FALSE(dir.empty());
    SetTestEnv("TMPDIR", dir);
    {
        // Two bytes a second for half a minute: above a floor of one byte a second, far
        // below the launcher's.
        ScriptedServer drip;
        ASSERT_TRUE(drip.Start(R"({"/GameVersion/version": {"mode": "drip", "body": ")" + std::string(60, ' ') +
                               R"(1.0", "drip_interval": 0.5}})"));
        ProgramResult r =
            RunProgram(VQ_PUBLISH_EXE, {"check", "--no-launcher", "--low-speed-time", "1", drip.BaseUrl()}, 30000);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(HasLine(r.out, "failed fetch: " + drip.BaseUrl() + "/GameVersion/version: ", {"1024"})) << r.out;
    }
    {
        ScriptedServer stalled;
        ASSERT_TRUE(stalled.Start(R"({"*": {"mode": "hang"}})"));
        ProgramResult r = RunProgram(VQ_PUBLISH_EXE, {"check", "--timeout", "2", stalled.BaseUrl()}, 30000);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(HasLine(r.out, "time limit reached: " + stalled.BaseUrl() + "/LauncherVersion/version: ",
                            {"within the check's 2 s"}))
            << r.out;
        // The game's version file, the install's and the history were never asked for.
        EXPECT_TRUE(HasLine(r.out, "time limit reached: " + stalled.BaseUrl() + ": ", {"3 fetches not started"}))
            << r.out;
    }
    UnsetTestEnv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(dir)) << "the checker left its temporary folder";
    RemoveTree(dir);
}

TEST_F(PublishCheck, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> usages = {
        {"check"},
        {"check", "http://127.0.0.1:1/", "http://127.0.0.1:2/"},
        {"check", "ftp://127.0.0.1/"},
        {"check", "--sample", "many", "http://127.0.0.1:1/"},
        {"check", "--key", s_dir + "/no-such.key", "http://127.0.0.1:1/"},
        {"check", "--unknown", "http://127.0.0.1:1/"},
        {"check", "--timeout", "0", "http://127.0.0.1:1/"},
        {"check", "--timeout", "soon", "http://127.0.0.1:1/"},
        {"check", "--low-speed-time", "-1", "http://127.0.0.1:1/"},
        // A serial to compare with: only for the four files, only as a serial, only with a key.
        {"check", "--key", s_dir + "/public.key", "--min-serial", "GameVersion/Game_1.2/GameInfo.ini=5",
         "http://127.0.0.1:1/"},
        {"check", "--key", s_dir + "/public.key", "--min-serial", "GameVersion/version=0", "http://127.0.0.1:1/"},
        {"check", "--key", s_dir + "/public.key", "--min-serial", "GameVersion/version", "http://127.0.0.1:1/"},
        {"check", "--min-serial", "GameVersion/version=5", "http://127.0.0.1:1/"},
    };
    for (const auto& args : usages) {
        ProgramResult r = RunPublish(args);
        EXPECT_EQ(r.exitCode, 2) << args.back() << "\n" << r.err;
    }
}

// The chain check on histories in memory: which versions the game patch's chain
// leads from to somewhere other than the newest version, and where it ends instead.
TEST(PatchChainCheck, NamesEveryVersionThatMissesTheNewest) {
    VQ_SKIP_ON_WINDOWS("the publishing tool's own tests: it is a Linux program, tested in the Linux build");
    using Steps = std::map<std::string, std::string>;
    using Broken = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        Steps steps;
        std::vector<std::string> more; // versions named elsewhere (the installed one)
        std::string now;
        Broken broken;
    } cases[] = {
        {"whole chain", {{"1.0", "1.1"}, {"1.1", "1.2"}}, {"1.0", ""}, "1.2", {}},
        {"broken link in the middle", {{"1.0", "1.1"}, {"1.2", "1.3"}}, {}, "1.3", {{"1.0", "1.1"}, {"1.1", "1.1"}}},
        {"cycle away from the newest", {{"1.0", "1.1"}, {"1.1", "1.0"}}, {}, "1.2", {{"1.0", "1.0"}, {"1.1", "1.1"}}},
        {"tail into a cycle",
         {{"0.9", "1.0"}, {"1.0", "1.1"}, {"1.1", "1.0"}},
         {"2.0"},
         "2.0",
         {{"0.9", "1.0"}, {"1.0", "1.0"}, {"1.1", "1.1"}}},
        // Each step is taken once: from 1.0 the walk comes back to 1.2 and stops there.
        {"cycle through the newest", {{"1.0", "1.2"}, {"1.2", "1.3"}, {"1.3", "1.2"}}, {}, "1.2", {{"1.3", "1.3"}}},
        {"step onto itself", {{"1.0", "1.0"}}, {}, "1.1", {{"1.0", "1.0"}}},
        {"unreachable versions",
         {{"1.0", "1.2"}, {"1.1", "1.5"}},
         {"0.5", "1.2"},
         "1.2",
         {{"0.5", "0.5"}, {"1.1", "1.5"}, {"1.5", "1.5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PatchChainsNotReaching(c.steps, c.more, c.now), c.broken);
    }
    // Small random histories (rings, forks, tails into rings): the ends are those of
    // the game patch's own walk from each version.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const int versions = 1 + static_cast<int>(random() % 10);
        Steps steps;
        for (int i = 0; i < versions; ++i)
            if (random() % 4 != 0) steps[std::to_string(i)] = std::to_string(random() % versions);
        const std::string now = std::to_string(random() % versions);
        Broken expected;
        std::vector<std::string> all;
        for (int i = 0; i < versions; ++i) all.push_back(std::to_string(i));
        std::sort(all.begin(), all.end());
        for (const std::string& v : all) {
            const auto chain = PatchChainFrom(steps, v);
            const std::string end = chain.empty() ? v : chain.back().second;
            if (end != now) expected.emplace_back(v, end);
        }
        ASSERT_EQ(PatchChainsNotReaching(steps, all, now), expected) << "round " << round;
    }
}

// Histories near the bound of what a check should take in stride: 20,000 steps in a
// row with one link missing, and 20,000 in a ring.
TEST(PatchChainCheck, LongHistoriesAreCheckedInOnePass) {
    VQ_SKIP_ON_WINDOWS("the publishing tool's own tests: it is a Linux program, tested in the Linux build");
    constexpr int kSteps = 20000;
    auto name = [](int i) { return "1." + std::to_string(i); };
    std::map<std::string, std::string> row, ring;
    for (int i = 0; i < kSteps; ++i) {
        if (i != kSteps / 2) row[name(i)] = name(i + 1);
        ring[name(i)] = name((i + 1) % kSteps);
    }
    const auto rowBroken = PatchChainsNotReaching(row, {name(0)}, name(kSteps));
    ASSERT_EQ(rowBroken.size(), static_cast<std::size_t>(kSteps / 2 + 1));
    for (const auto& [from, end] : rowBroken) EXPECT_EQ(end, name(kSteps / 2)) << from;

    const auto ringBroken = PatchChainsNotReaching(ring, {}, name(kSteps));
    ASSERT_EQ(ringBroken.size(), static_cast<std::size_t>(kSteps));
    for (const auto& [from, end] : ringBroken) EXPECT_EQ(end, from);
}
