// vqpublish check on a signed tree made by "vqpublish tree" and served by nginx on
// loopback: the tree as published is clean, and each defect, made alone in a fresh
// copy of the tree, ends with a non-zero exit and the line that names it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RepairTestSupport.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {
// Three game versions (1.0 -> 1.1 -> 1.2, one file changed, one added, one removed)
// and a launcher, signed with a fresh key; built once for every case.
class PublishCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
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

    void SetUp() override {
        m_dir = MakeTempDir("vqcheck-case-");
        ASSERT_FALSE(m_dir.empty());
        m_root = m_dir + "/tree";
        CopyTree(s_dir + "/tree", m_root);
        // The checker's temporary folder goes below ours (with the test servers'), so
        // that we can see it is gone.
        m_tmp = m_dir + "/tmp";
        fs::create_directories(m_tmp);
        setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    void TearDown() override {
        m_nginx.Stop();
        unsetenv("TMPDIR");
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
} // namespace

TEST_F(PublishCheck, PublishedTreeIsCleanAndSampleChecksFewerFiles) {
    ProgramResult full = Check({"--key", s_dir + "/public.key"});
    EXPECT_EQ(full.exitCode, 0) << full.out << full.err;
    // 3 version files, 2 manifests with 3 files, the install description and its
    // package, the history, 2 step descriptions and their 2 packages.
    EXPECT_TRUE(HasLine(full.out, "vqpublish check: ", {"0 problems", "15 files checked"})) << full.out;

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
         {"/AutoPatch/AutoPatch.ini", "from 1.0 to 1.2", "ends at 1.1"}},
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
    };
    for (const Defect& defect : defects) {
        SCOPED_TRACE(defect.name);
        TearDown();
        SetUp();
        defect.make(m_root);
        ProgramResult r = Check(defect.withKey ? std::vector<std::string>{"--key", s_dir + "/public.key"}
                                               : std::vector<std::string>{});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(HasLine(r.out, defect.what, defect.parts)) << r.out;
        EXPECT_FALSE(HasLine(r.out, "vqpublish check: ", {" 0 problems"})) << r.out;
    }
}

TEST_F(PublishCheck, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> usages = {
        {"check"},
        {"check", "http://127.0.0.1:1/", "http://127.0.0.1:2/"},
        {"check", "ftp://127.0.0.1/"},
        {"check", "--sample", "many", "http://127.0.0.1:1/"},
        {"check", "--key", s_dir + "/no-such.key", "http://127.0.0.1:1/"},
        {"check", "--unknown", "http://127.0.0.1:1/"},
    };
    for (const auto& args : usages) {
        ProgramResult r = RunPublish(args);
        EXPECT_EQ(r.exitCode, 2) << args.back() << "\n" << r.err;
    }
}
