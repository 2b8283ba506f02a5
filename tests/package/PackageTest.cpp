// The Debian package as a player gets it: packed by CPack from this build, unpacked
// into a temporary root (as dpkg would put it below /), checked with the tools a
// distribution checks with, and its quorventide command run with a fresh HOME
// against nginx serving a tree made by vqpublish, offscreen, until the game is ready.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include <signal.h>

#include "E2eSupport.h"
#include "app/DialogFlowView.h"
#include "signature/UpdateSignature.h"
#include "support/GameReleases.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kToolTimeoutMs = 300000;
constexpr int kReadyTimeoutMs = 240000;

const char* const kAppId = "com.example.Quorventide";
const char* const kPackaged = "/opt/quorventide-launcher";

// Width and height of a PNG file from its header; {0, 0} when it is none.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto be = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be(16), be(20)};
}

class DebianPackage : public ::testing::Test {
protected:
    // One package for every case: packing and lintian take a while.
    static void SetUpTestSuite() {
        s_dir = MakeTempDir("vqpackage-");
        if (s_dir.empty()) return;
        std::string output;
        s_packOutput = "cpack:\n";
        if (RunTool(VQ_CPACK_COMMAND, {"--config", VQ_CPACK_CONFIG, "-B", s_dir + "/out"}, MakeEnvironment({}),
                    kToolTimeoutMs, &output) != 0) {
            s_packOutput += output;
            return;
        }
        for (const auto& entry : fs::directory_iterator(s_dir + "/out")) {
            if (entry.path().extension() == ".deb") s_deb = entry.path().string();
        }
        s_root = s_dir + "/root";
        if (!s_deb.empty() &&
            RunTool("dpkg-deb", {"-x", s_deb, s_root}, MakeEnvironment({}), kToolTimeoutMs, &output) != 0) {
            s_packOutput += "dpkg-deb -x:\n" + output;
            s_deb.clear();
        }
    }
    static void TearDownTestSuite() {
        if (!s_dir.empty()) RemoveTree(s_dir);
    }

    void SetUp() override {
        // scripts/install-deps installs every one of them; a missing one is a fault
        // of the machine, not a reason to pass.
        for (const char* tool : {"dpkg-deb", "desktop-file-validate", "appstreamcli", "lintian", "nginx"})
            ASSERT_TRUE(HaveProgram(tool)) << tool << " is missing: run scripts/install-deps";
        ASSERT_FALSE(s_deb.empty()) << "no package was made\n" << s_packOutput;
        m_work = MakeTempDir("vqpackage-run-");
        ASSERT_FALSE(m_work.empty());
    }

    void TearDown() override {
        for (int pid : LauncherPids()) ::kill(pid, SIGKILL);
        m_nginx.Stop();
        if (m_work.empty()) return;
        if (HasFailure()) {
            std::printf("Launch.log.bak:\n%s\nLaunch.log:\n%s\nquorventide output:\n%s\n",
                        ReadTestFile(LauncherDir() + "/Launch.log.bak").c_str(), Log().c_str(),
                        ReadTestFile(m_work + "/output.txt").c_str());
        }
        RemoveTree(m_work);
    }

    // The player's installation folder as the command chooses it.
    std::string Installation() const { return m_installation; }
    std::string LauncherDir() const { return m_installation + "/launcher"; }
    std::string Log() const { return ReadTestFile(LauncherDir() + "/Launch.log"); }
    std::vector<int> LauncherPids() const {
        if (m_installation.empty()) return {};
        return ProcessesRunning({LauncherDir() + "/Launcher.exe", LauncherDir() + "/Launch.bin"});
    }

    // A fresh HOME and nothing of the caller's folders: the command finds its way
    // from HOME alone, as in a new account. changes adds to (or removes from) that.
    std::vector<std::string> PlayerEnvironment(const Environment& changes = {}) const {
        Environment env{{"HOME", m_work + "/home"},
                        {"XDG_DATA_HOME", ""},
                        {"XDG_CONFIG_HOME", ""},
                        {"XDG_CACHE_HOME", ""},
                        {"XDG_RUNTIME_DIR", ""},
                        {"QUORVENTIDE_HOME", ""},
                        {"WINEPREFIX", ""},
                        {"VQ_REGISTRY_FILE", ""},
                        {"VQ_LAUNCHER_EXIT_AFTER_MS", ""},
                        {"DISPLAY", ""},
                        {"WAYLAND_DISPLAY", ""},
                        {"QT_QPA_PLATFORM", "offscreen"},
                        // Analytics go to a closed port on this machine.
                        {"VQ_ANALYTICS_BASE_URL", "http://127.0.0.1:9"}};
        for (const auto& [name, value] : changes) env[name] = value;
        return MakeEnvironment(env);
    }

    // Runs quorventide from the unpacked root; its exit code (it becomes the
    // launcher, which starts its copy and ends).
    int RunCommand(const std::vector<std::string>& environment) {
        int pid = Spawn(s_root + "/usr/bin/quorventide", {}, m_work, environment, m_work + "/output.txt");
        if (pid <= 0) return -1;
        int code = -1;
        if (!WaitForChild(pid, 30000, &code)) StopChild(pid);
        return code;
    }

    // Waits until the launcher has logged line; false when the time ran out or no
    // launcher runs any more.
    bool WaitForLogLine(const std::string& line, int timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int idle = 0;
        while (Clock::now() < deadline) {
            if (Log().find(line) != std::string::npos) return true;
            // Between the relaunches no process runs for a moment.
            idle = LauncherPids().empty() ? idle + 1 : 0;
            if (idle > 50) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    bool StopLauncher() {
        for (int pid : LauncherPids()) ::kill(pid, SIGKILL);
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!LauncherPids().empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return LauncherPids().empty();
    }

    std::string Source(const std::string& name, const Files& files) {
        const std::string dir = m_work + "/src/" + name;
        for (const auto& [path, content] : files) EXPECT_TRUE(WriteTestFile(dir + "/" + path, content));
        if (files.count("client/QUORVENTIDE.exe"))
            fs::permissions(dir + "/client/QUORVENTIDE.exe", fs::perms::owner_all);
        return dir;
    }

    // Two game versions (the install of the older) and a newer launcher, served by
    // nginx; the packaged launcher.ini is pointed at it, as a distributor would.
    void Serve() {
        const std::string game = ReadTestFile(VQ_DEMO_GAME_PATH);
        ASSERT_FALSE(game.empty());
        // The newer launcher: the packaged program with bytes of its own after its end.
        const std::string launcher = Source(
            "launcher", {{"Launcher.exe", ReadTestFile(s_root + kPackaged + "/Launcher.exe") + "\nbuild 1.0.1\n"}});
        std::string output;
        ASSERT_EQ(RunTool(VQ_PUBLISH_EXE,
                          {"tree", "--out", m_work + "/server", "--launcher", launcher, "--launcher-version", "1.0.1",
                           "--install-version", "1.0", "1.0=" + Source("v1.0", Release10(game)),
                           "1.1=" + Source("v1.1", Release11(game))},
                          MakeEnvironment({}), 120000, &output),
                  0)
            << output;
        std::string error;
        ASSERT_TRUE(m_nginx.Start(m_work + "/server", &error)) << error;
        ASSERT_NO_FATAL_FAILURE(PointPackagedConfigAt(m_nginx.BaseUrl()));
    }

    // Every server address of the packaged launcher.ini (empty as packaged: the
    // built-in servers) becomes url, as a distributor for a test server would set it.
    static void PointPackagedConfigAt(const std::string& url) {
        const std::string ini = s_root + kPackaged + "/launcher.ini";
        std::string text = ReadTestFile(ini);
        int changed = 0;
        for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
            const std::size_t end = text.find('\n', at);
            const std::size_t eq = text.find('=', at);
            if (end == std::string::npos) break;
            if (eq < end && eq >= at + 3 && text.compare(eq - 3, 4, "Url=") == 0) {
                text.replace(eq + 1, end - eq - 1, url);
                ++changed;
            }
        }
        EXPECT_EQ(changed, 7) << text;
        ASSERT_TRUE(WriteTestFile(ini, text));
    }

    static std::string s_dir, s_deb, s_root, s_packOutput;
    std::string m_work, m_installation;
    NginxServer m_nginx;
};

std::string DebianPackage::s_dir, DebianPackage::s_deb, DebianPackage::s_root, DebianPackage::s_packOutput;

// The packaging script builds a launcher that checks nothing only when asked to:
// without a key it stops before building, naming both ways on; a malformed key or
// both ways at once are refused as well.
TEST(PackageScript, RefusesToBuildWithoutAKeyUnlessAskedFor) {
    const std::string out = MakeTempDir("vqpackage-script-");
    ASSERT_FALSE(out.empty());
    struct Case {
        std::vector<std::string> args;
        std::string environmentKey;
        std::vector<std::string> named; // the message names these
    };
    const Case cases[] = {
        {{out}, "", {"--key", "--unsigned"}},
        {{"--key", "12AB", out}, "", {"--key", "64 hexadecimal digits"}},
        {{"--unsigned", out}, std::string(64, 'a'), {"--key", "--unsigned", "not both"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::string output;
        const int code = RunTool(VQ_PACKAGE_SCRIPT, c.args,
                                 MakeEnvironment({{"VQ_UPDATE_PUBLIC_KEY", c.environmentKey}}), 60000, &output);
        EXPECT_EQ(code, 2) << output;
        for (const std::string& name : c.named) EXPECT_NE(output.find(name), std::string::npos) << output;
    }
    // Nothing was built or written.
    EXPECT_TRUE(fs::is_empty(out));
    RemoveTree(out);
}

TEST_F(DebianPackage, FilesMetadataAndChecksOfADistribution) {
    const std::string& root = s_root;
    // Control fields: the libraries from dpkg-shlibdeps, the programs the launcher runs.
    std::string fields;
    ASSERT_EQ(RunTool("dpkg-deb", {"-f", s_deb, "Package", "Depends", "Recommends"}, MakeEnvironment({}),
                      kToolTimeoutMs, &fields),
              0)
        << fields;
    EXPECT_NE(fields.find("Package: quorventide-launcher\n"), std::string::npos) << fields;
    for (const char* dependency : {"libc6", "libqt6widgets6", "libqt6webenginewidgets6", "libcurl4", "libcrypto++8",
                                   "xdelta3", "fonts-wqy-microhei"})
        EXPECT_NE(fields.find(dependency), std::string::npos) << dependency << " missing in\n" << fields;
    EXPECT_NE(fields.find("Recommends: wine"), std::string::npos) << fields;

    // The files and their modes.
    for (const std::string& program : {std::string(kPackaged) + "/Launcher.exe", std::string("/usr/bin/quorventide")}) {
        const fs::perms perms = fs::status(root + program).permissions();
        EXPECT_EQ(perms & fs::perms::others_exec, fs::perms::others_exec) << program;
    }
    EXPECT_NE(ReadTestFile(root + kPackaged + "/launcher.ini").find("[launcher]"), std::string::npos);
    // The web view's module beside the launcher, where the launcher looks for it.
    EXPECT_NE(ReadTestFile(root + kPackaged + "/libvqwebview.so").find("VqCreateWebviewBrowser"), std::string::npos);
    for (const char* file :
         {"/usr/share/doc/quorventide-launcher/copyright", "/usr/share/doc/quorventide-launcher/changelog.gz",
          "/usr/share/man/man6/quorventide.6.gz", "/usr/share/lintian/overrides/quorventide-launcher"})
        EXPECT_TRUE(fs::is_regular_file(root + file)) << file;
    for (std::uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u}) {
        const std::string dims = std::to_string(size) + "x" + std::to_string(size);
        const std::string icon = root + "/usr/share/icons/hicolor/" + dims + "/apps/" + kAppId + ".png";
        EXPECT_EQ(PngSize(ReadTestFile(icon)), std::make_pair(size, size)) << icon;
    }

    // The desktop entry starts the command and names the theme's icon.
    const std::string desktop = root + "/usr/share/applications/" + kAppId + ".desktop";
    const std::string entry = ReadTestFile(desktop);
    EXPECT_NE(entry.find("\nExec=quorventide\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find(std::string("\nIcon=") + kAppId + "\n"), std::string::npos) << entry;
    std::string output;
    EXPECT_EQ(RunTool("desktop-file-validate", {desktop}, MakeEnvironment({}), kToolTimeoutMs, &output), 0) << output;
    EXPECT_EQ(output.find("error"), std::string::npos) << output;

    const std::string metainfo = root + "/usr/share/metainfo/" + kAppId + ".metainfo.xml";
    EXPECT_EQ(RunTool("appstreamcli", {"validate", "--no-net", "--explain", metainfo}, MakeEnvironment({}),
                      kToolTimeoutMs, &output),
              0)
        << output;
    EXPECT_NE(ReadTestFile(metainfo).find(std::string("<launchable type=\"desktop-id\">") + kAppId + ".desktop<"),
              std::string::npos);

    // lintian's errors fail; its warnings are shown.
    ASSERT_EQ(RunTool("lintian", {"--fail-on", "error", s_deb}, MakeEnvironment({}), kToolTimeoutMs, &output), 0)
        << output;
    EXPECT_EQ(output.find("E: "), std::string::npos) << output;
    std::printf("lintian:\n%s", output.c_str());
}

TEST_F(DebianPackage, QuorventideLaysOutTheInstallationAndReachesTheReadyState) {
    if (!GetUpdatePublicKey().empty())
        GTEST_SKIP() << "this build requires signed update files (VQ_UPDATE_PUBLIC_KEY); the test publishes unsigned";
    ASSERT_NO_FATAL_FAILURE(Serve());
    m_installation = m_work + "/home/.local/share/quorventide";

    // The first run makes the folder, copies the packaged files and starts the copy.
    ASSERT_EQ(RunCommand(PlayerEnvironment()), 0) << ReadTestFile(m_work + "/output.txt");
    ASSERT_TRUE(WaitForLogLine(LAUNCHER_READY_LOG_LINE, kReadyTimeoutMs)) << "the launcher did not become ready";

    // The launcher in launcher/ updated itself (the packaged one stays as it was);
    // launcher.ini is the packaged one (it names the loopback server, or the install
    // could not have happened); the game lies beside launcher/ at the newest version.
    const std::string packaged = ReadTestFile(s_root + kPackaged + "/Launcher.exe");
    EXPECT_EQ(ReadTestFile(LauncherDir() + "/Launcher.exe"), packaged + "\nbuild 1.0.1\n");
    EXPECT_NE(ReadTestFile(LauncherDir() + "/launcher.ini").find("updateUrl=" + m_nginx.BaseUrl()), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(LauncherDir() + "/Launch.bin"));
    EXPECT_TRUE(SameTree(Snapshot(Installation(), {"launcher"}),
                         Snapshot(m_work + "/server/GameVersion/Game_1.1", {"GameInfo.ini.sig"})));
    // Everything the launcher keeps of its own lies in HOME.
    EXPECT_TRUE(fs::exists(m_work + "/home/.config/quorventide") || fs::exists(m_work + "/home/.cache/quorventide"));

    // A later run starts the player's copy as it is: the updated launcher and the
    // player's launcher.ini are kept, nothing is copied over them.
    ASSERT_TRUE(StopLauncher());
    const std::string ini = ReadTestFile(LauncherDir() + "/launcher.ini") + "; the player's note\n";
    ASSERT_TRUE(WriteTestFile(LauncherDir() + "/launcher.ini", ini));
    fs::remove(LauncherDir() + "/Launch.log");
    fs::remove(LauncherDir() + "/Launch.log.bak");
    ASSERT_EQ(RunCommand(PlayerEnvironment()), 0) << ReadTestFile(m_work + "/output.txt");
    ASSERT_TRUE(WaitForLogLine(LAUNCHER_READY_LOG_LINE, kReadyTimeoutMs)) << "the second run did not become ready";
    EXPECT_EQ(ReadTestFile(LauncherDir() + "/Launcher.exe"), packaged + "\nbuild 1.0.1\n");
    EXPECT_NE(ReadTestFile(LauncherDir() + "/launcher.ini").find("; the player's note\n"), std::string::npos);
    // A packaged launcher copied over the player's would update itself again (the
    // restart moves that run's log to Launch.log.bak).
    EXPECT_EQ((Log() + ReadTestFile(LauncherDir() + "/Launch.log.bak")).find("NM_LAUNCHER_SELF_PATCH_DONE"),
              std::string::npos)
        << "the launcher updated itself again";
}

TEST_F(DebianPackage, InstallationFolderFromTheEnvironment) {
    // QUORVENTIDE_HOME wins over XDG_DATA_HOME, which wins over HOME; a folder name
    // with a space reaches the launcher whole. Nothing serves: the launcher only
    // has to start from the chosen folder.
    struct Case {
        const char* name;
        Environment changes;
        std::string installation;
    };
    const std::vector<Case> cases = {
        {"QUORVENTIDE_HOME",
         {{"QUORVENTIDE_HOME", m_work + "/my games/quorventide"}, {"XDG_DATA_HOME", m_work + "/data"}},
         m_work + "/my games/quorventide"},
        {"XDG_DATA_HOME", {{"XDG_DATA_HOME", m_work + "/data"}}, m_work + "/data/quorventide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(PointPackagedConfigAt("http://127.0.0.1:9"));
        m_installation = c.installation;
        ASSERT_EQ(RunCommand(PlayerEnvironment(c.changes)), 0) << ReadTestFile(m_work + "/output.txt");
        // The copy the launcher starts logs its start in the chosen folder.
        EXPECT_TRUE(WaitForLogLine("runbin: 1", 30000)) << "no launcher started in " << c.installation;
        EXPECT_TRUE(fs::is_regular_file(LauncherDir() + "/launcher.ini"));
        EXPECT_TRUE(StopLauncher());
        EXPECT_FALSE(fs::exists(m_work + "/home/.local/share/quorventide"));
    }
}

// The quorventide command by itself, from the source tree, in a root laid out as the
// package's, with a stand-in for the packaged launcher: a shell script that ends with
// a code of its own, long enough for its copy to take a moment.
class QuorventideCommand : public ::testing::Test {
protected:
    static constexpr int kLauncherExit = 7;

    void SetUp() override {
        m_root = MakeTempDir("vqcommand-");
        ASSERT_FALSE(m_root.empty());
        const std::string command = m_root + "/usr/bin/quorventide";
        ASSERT_TRUE(WriteTestFile(command, ReadTestFile(VQ_QUORVENTIDE_SCRIPT)));
        fs::permissions(command, fs::perms::owner_all);
        m_launcher = "#!/bin/sh\nexit " + std::to_string(kLauncherExit) + "\n#" + std::string(16 << 20, 'x') + "\n";
        m_ini = "[launcher]\nupdateUrl=\n";
        ASSERT_TRUE(WriteTestFile(m_root + kPackaged + "/Launcher.exe", m_launcher));
        fs::permissions(m_root + kPackaged + "/Launcher.exe", fs::perms::owner_all);
        ASSERT_TRUE(WriteTestFile(m_root + kPackaged + "/launcher.ini", m_ini));
    }
    void TearDown() override {
        if (HasFailure()) std::printf("quorventide output:\n%s\n", ReadTestFile(m_root + "/output.txt").c_str());
        if (!m_root.empty()) RemoveTree(m_root);
    }

    int Start(const std::string& installation) {
        return Spawn(m_root + "/usr/bin/quorventide", {}, m_root,
                     MakeEnvironment({{"QUORVENTIDE_HOME", installation}, {"HOME", m_root + "/home"}}),
                     m_root + "/output.txt");
    }
    int Run(const std::string& installation) {
        const int pid = Start(installation);
        int code = -1;
        if (pid <= 0) return -1;
        if (!WaitForChild(pid, 30000, &code)) StopChild(pid);
        return code;
    }

    // The launcher folder holds the whole packaged files and nothing half-copied.
    void ExpectWholeCopies(const std::string& installation) {
        const std::string dir = installation + "/launcher";
        EXPECT_TRUE(ReadTestFile(dir + "/Launcher.exe") == m_launcher) << "the launcher is not the packaged one";
        EXPECT_EQ(fs::status(dir + "/Launcher.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        EXPECT_EQ(ReadTestFile(dir + "/launcher.ini"), m_ini);
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.rfind("Launcher.exe.", 0) != 0 && name.rfind("launcher.ini.", 0) != 0)
                << "left behind: " << name;
        }
    }

    std::string m_root, m_launcher, m_ini;
};

TEST_F(QuorventideCommand, TwoFirstStartsAtOnceBothStartAWholeLauncher) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string installation = m_root + "/players/" + std::to_string(round);
        const int first = Start(installation);
        const int second = Start(installation);
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        int codes[2] = {-1, -1};
        if (!WaitForChild(first, 30000, &codes[0])) StopChild(first);
        if (!WaitForChild(second, 30000, &codes[1])) StopChild(second);
        EXPECT_EQ(codes[0], kLauncherExit);
        EXPECT_EQ(codes[1], kLauncherExit);
        ExpectWholeCopies(installation);
    }
}

TEST_F(QuorventideCommand, AStartCutShortLeavesNothingTheNextStartTakesForTheLauncher) {
    // What a start killed while copying leaves: half-written copies under the names
    // of its own, and of the command's earlier versions.
    const std::string installation = m_root + "/player";
    const std::string half = m_launcher.substr(0, m_launcher.size() / 2);
    for (const char* name : {"Launcher.exe.new", "Launcher.exe.Ab3xYz", "launcher.ini.Q1w2E3"})
        ASSERT_TRUE(WriteTestFile(installation + "/launcher/" + name, half));
    EXPECT_EQ(Run(installation), kLauncherExit);
    ExpectWholeCopies(installation);

    // A start killed in the middle of its copy.
    const std::string killed = m_root + "/killed";
    const int pid = Start(killed);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 1000 && !fs::exists(killed + "/launcher"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid, SIGKILL);
    WaitForChild(pid, 10000);
    EXPECT_EQ(Run(killed), kLauncherExit);
    ExpectWholeCopies(killed);

    // Once the launcher is there, it is started as it is (it updates itself).
    ASSERT_TRUE(WriteTestFile(installation + "/launcher/Launcher.exe", "#!/bin/sh\nexit 3\n"));
    EXPECT_EQ(Run(installation), 3);
}

} // namespace
