#pragma once
// The fixture of the end-to-end runs of the real launcher: a tree published by
// vqpublish and served by nginx (or a scripted server for faults), an installation
// with the launcher's folder, a virtual X display, the analytics collector, and the
// ways to wait for the launcher's states and look at its window.
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "app/DialogFlowView.h"
#include "platform/Registry.h"
#include "signature/UpdateSignature.h"
#include "support/EndToEndTest.h"
#include "support/GameReleases.h"
#include "support/TestServers.h"

using Clock = std::chrono::steady_clock;

inline constexpr int kReadyTimeoutMs = 240000;
inline constexpr int kStartTimeoutMs = 30000;
inline constexpr int kEndTimeoutMs = 20000;
inline constexpr int kEventsTimeoutMs = 20000;

inline const char* const kUninstallKey = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline const char* const kGameSettingsKey = "SOFTWARE\\Velnor\\QUORVENTIDE";
// The start button in the window, which stands at (0, 0): 247 x 56 at (985, 633).
inline const int kStartButtonX = 985 + 247 / 2;
inline const int kStartButtonY = 633 + 56 / 2;

inline bool IsProgressEvent(const std::string& name) {
    return name == "LE_UpdateSelfDown" || name == "LE_CPDownPage" || name == "LE_GamePatchDown" ||
           name == "LE_RPInstallDown" || name == "LE_GameRepaireDown";
}

// The milestone events (progress events left out), each as "name" or "name(value)".
inline std::vector<std::string> Milestones(const std::vector<ReceivedEvent>& events) {
    std::vector<std::string> out;
    for (const ReceivedEvent& e : events) {
        if (IsProgressEvent(e.name)) continue;
        out.push_back(e.value.empty() ? e.name : e.name + "(" + e.value + ")");
    }
    return out;
}

inline std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Each event goes out on a thread of its own, so events posted moments apart may
// arrive in either order. The received milestones must be exactly the phases'
// events, phase after phase; within a phase the order is free.
inline ::testing::AssertionResult InPhases(const std::vector<std::string>& received,
                                           const std::vector<std::vector<std::string>>& phases) {
    std::size_t at = 0;
    for (std::size_t p = 0; p < phases.size(); ++p) {
        std::vector<std::string> expected = phases[p];
        if (at + expected.size() > received.size())
            return ::testing::AssertionFailure() << "too few events in phase " << p << ": " << Join(received);
        std::vector<std::string> got(received.begin() + static_cast<long>(at),
                                     received.begin() + static_cast<long>(at + expected.size()));
        at += expected.size();
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        if (got != expected)
            return ::testing::AssertionFailure() << "phase " << p << " expected {" << Join(expected) << "} got {"
                                                 << Join(got) << "}; all: " << Join(received);
    }
    if (at != received.size()) return ::testing::AssertionFailure() << "more events than expected: " << Join(received);
    return ::testing::AssertionSuccess();
}

class LauncherEndToEnd : public EndToEndTest {
protected:
    LauncherEndToEnd() : EndToEndTest("vqe2e-", "installation") {}

    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool"}) {
            if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
        }
        if (!GetUpdatePublicKey().empty())
            GTEST_SKIP()
                << "this build requires signed update files (VQ_UPDATE_PUBLIC_KEY); the test publishes unsigned";

        ASSERT_NO_FATAL_FAILURE(EndToEndTest::SetUp());
        std::filesystem::create_directories(m_root + "/tmp");
        std::string error;
        ASSERT_TRUE(m_display.Start(m_root, &error)) << error;

        // The launcher's settings store: the game's runtime is installed (no prompt)
        // and a saved graphics option asks for the Direct3D 12 renderer.
        m_registry = m_root + "/registry.db";
        setenv("VQ_REGISTRY_FILE", m_registry.c_str(), 1);
        RegistryValue name;
        name.type = RegistryValue::Type::Text;
        name.text = "Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.40664";
        ASSERT_TRUE(RegistryWrite(RegistryRoot::LocalMachine,
                                  std::string(kUninstallKey) + "{042d26ef-3dbe-4c25-95d3-4c1b11b235a7}", "DisplayName",
                                  name));
        RegistryValue dlss;
        dlss.type = RegistryValue::Type::Number;
        dlss.number = 19;
        ASSERT_TRUE(
            RegistryWrite(RegistryRoot::CurrentUser, kGameSettingsKey, "UserSettingType_DLSS_h2296658573", dlss));
    }

    void TearDown() override {
        for (int pid : LauncherPids()) ::kill(pid, SIGKILL);
        m_faultyServer.Stop();
        m_collector.Stop();
        m_display.Stop();
        unsetenv("VQ_REGISTRY_FILE");
        if (!m_root.empty() && HasFailure()) {
            std::printf("Launch.log.bak:\n%s\nLaunch.log:\n%s\nlauncher output:\n%s\n",
                        ReadTestFile(m_launcher + "/Launch.log.bak").c_str(), Log().c_str(),
                        ReadTestFile(m_root + "/launcher-output.txt").c_str());
        }
        EndToEndTest::TearDown();
    }

    std::string Source(const std::string& name, const Files& files) {
        const std::string dir = EndToEndTest::Source(name, files);
        if (files.count("client/QUORVENTIDE.exe"))
            std::filesystem::permissions(dir + "/client/QUORVENTIDE.exe", std::filesystem::perms::owner_all);
        return dir;
    }

    // The tree: three game versions with the install of the oldest, and a launcher
    // folder holding a file the installed launcher lacks; served by nginx. The server's
    // launcher is serverLauncher, by default a new build: the same program with bytes
    // of its own after its end (which the loader ignores), so the self-update replaces it.
    void Publish(const std::string& serverLauncher = ReadTestFile(VQ_LAUNCHER_PATH) + "\nlauncher build 1.0.1\n") {
        const std::string game = ReadTestFile(VQ_DEMO_GAME_PATH);
        ASSERT_FALSE(game.empty());
        const std::string launcher =
            Source("launcher", {{"Launcher.exe", serverLauncher}, {"LauncherNotes.txt", "launcher 1.0.1 notes"}});
        std::string output;
        int rc = RunTool(VQ_PUBLISH_EXE,
                         {"tree", "--out", m_server, "--launcher", launcher, "--launcher-version", "1.0.1",
                          "--install-version", "1.0", "1.0=" + Source("v1.0", Release10(game)),
                          "1.1=" + Source("v1.1", Release11(game)), "1.2=" + Source("v1.2", Release12(game))},
                         MakeEnvironment({}), 120000, &output);
        ASSERT_EQ(rc, 0) << output;
        std::string error;
        ASSERT_TRUE(m_nginx.Start(m_server, &error)) << error;
        ASSERT_TRUE(m_collector.Start(
            R"({"/kt-bi-log-service/UploadHttpServlet": {"methods": {"POST": {"status": 200, "body": "0"}}}})", &error))
            << error;
    }

    // The installation: the launcher's folder with Launcher.exe and its launcher.ini
    // pointing every base address at nginx; the game folder above it empty.
    void LayOut() {
        ASSERT_TRUE(WriteTestFile(m_launcher + "/Launcher.exe", ReadTestFile(VQ_LAUNCHER_PATH)));
        std::filesystem::permissions(m_launcher + "/Launcher.exe", std::filesystem::perms::owner_all);
        const std::string url = m_nginx.BaseUrl();
        ASSERT_TRUE(WriteTestFile(m_launcher + "/launcher.ini",
                                  "[launcher]\nlauncherUrl=" + url + "\nlauncherback1Url=" + url +
                                      "\nlauncherback2Url=" + url + "\n[update]\nupdateUrl=" + url +
                                      "\n[repaire]\nrepaireUrl=" + url + "\n[install]\ninstallUrl=" + url +
                                      "\n[game]\ngameUrl=" + url + "\n"));
    }

    // The tree of two versions served by the scripted server; packageRoute is added
    // to the install package's route (a fault). The self-update is switched off.
    // extra: files added to both versions.
    // packageRoute is added to the routes of the install packages, and slowRoute to
    // the route of every file whose path ends with slowSuffix (when given).
    void ServeFaultyTreeAndLayOut(const std::string& packageRoute, const Files& extra = {},
                                  const std::string& slowSuffix = "", const std::string& slowRoute = "") {
        const std::string game = ReadTestFile(VQ_DEMO_GAME_PATH);
        Files v10 = Release10(game), v11 = Release11(game);
        for (const auto& [path, content] : extra) v10[path] = v11[path] = content;
        std::string output;
        ASSERT_EQ(RunTool(VQ_PUBLISH_EXE,
                          {"tree", "--out", m_server, "--install-version", "1.0", "1.0=" + Source("v1.0", v10),
                           "1.1=" + Source("v1.1", v11)},
                          MakeEnvironment({}), 120000, &output),
                  0)
            << output;
        std::string routes = "{";
        for (const auto& [path, content] : Snapshot(m_server)) {
            const bool package = path.rfind("InstallVersion/", 0) == 0 && path.size() > 4 &&
                                 path.compare(path.size() - 4, 4, ".zip") == 0;
            const bool slow = !slowSuffix.empty() && path.size() > slowSuffix.size() &&
                              path.compare(path.size() - slowSuffix.size(), slowSuffix.size(), slowSuffix) == 0;
            routes += (routes.size() > 1 ? ", " : "") + JsonQuote("/" + path) +
                      ": {\"body_base64\": " + JsonQuote(Base64Encode(content)) + (package ? packageRoute : "") +
                      (slow ? slowRoute : "") + "}";
        }
        routes += "}";
        std::string error;
        ASSERT_TRUE(m_faultyServer.Start(routes, &error)) << error;
        ASSERT_TRUE(m_collector.Start(
            R"({"/kt-bi-log-service/UploadHttpServlet": {"methods": {"POST": {"status": 200, "body": "0"}}}})", &error))
            << error;
        const std::string url = m_faultyServer.BaseUrl();
        ASSERT_TRUE(WriteTestFile(m_launcher + "/Launcher.exe", ReadTestFile(VQ_LAUNCHER_PATH)));
        std::filesystem::permissions(m_launcher + "/Launcher.exe", std::filesystem::perms::owner_all);
        ASSERT_TRUE(WriteTestFile(m_launcher + "/launcher.ini",
                                  "[update]\nupdateUrl=" + url + "\n[install]\ninstallUrl=" + url +
                                      "\n[repaire]\nrepaireUrl=" + url + "\n[debug]\ndebug=1\n"));
    }

    std::vector<std::string> LauncherEnvironment() const {
        return MakeEnvironment({{"DISPLAY", m_display.Name()},
                                {"QT_QPA_PLATFORM", ""},
                                {"WAYLAND_DISPLAY", ""},
                                {"XDG_RUNTIME_DIR", m_root + "/tmp"},
                                {"XDG_CACHE_HOME", m_root + "/cache"},
                                {"VQ_REGISTRY_FILE", m_registry},
                                {"VQ_ANALYTICS_BASE_URL", m_collector.BaseUrl()},
                                {"VQ_LAUNCHER_EXIT_AFTER_MS", ""}});
    }

    std::vector<int> LauncherPids() const {
        return ProcessesRunning({m_launcher + "/Launcher.exe", m_launcher + "/Launch.bin"});
    }

    // Waits until the running launcher has logged that the game is ready; false when
    // the time ran out or no launcher runs any more.
    bool WaitForReady() {
        auto deadline = Clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
        int idle = 0;
        while (Clock::now() < deadline) {
            if (Log().find(LAUNCHER_READY_LOG_LINE) != std::string::npos) return true;
            // Between the relaunches no process runs for a moment.
            idle = LauncherPids().empty() ? idle + 1 : 0;
            if (idle > 50) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::vector<std::string> WaitForMilestones(std::size_t count) {
        m_collector.WaitForRequests(count, kEventsTimeoutMs);
        auto deadline = Clock::now() + std::chrono::milliseconds(kEventsTimeoutMs);
        std::vector<std::string> milestones;
        while (Clock::now() < deadline) {
            milestones = Milestones(ReceivedEvents(m_collector.Requests()));
            if (milestones.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Anything late that should not come at all.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return Milestones(ReceivedEvents(m_collector.Requests()));
    }

    // Publishes, lays out and runs the launcher until the game is ready, and until
    // every event sent on the way there has arrived (each goes out on a thread of
    // its own, so the last ones may still be under way when the ready line is logged).
    void RunToReady() {
        ASSERT_NO_FATAL_FAILURE(Publish());
        ASSERT_NO_FATAL_FAILURE(LayOut());
        int pid =
            Spawn(m_launcher + "/Launcher.exe", {}, m_launcher, LauncherEnvironment(), m_root + "/launcher-output.txt");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForReady()) << "the launcher did not reach the ready state";
        // The installed launcher ended at once, having started the copy.
        EXPECT_TRUE(WaitForChild(pid, 1000));
        // One phase: the first copy's last upload may still be under way while the
        // second copy sends its first events.
        const std::vector<std::vector<std::string>> untilReady = {
            {// The first copy: the self-update replaces a file, the launcher restarts.
             "LE_LauncherStart", "LE_UpdateSelfStart", "LE_UpdateSelfVersion(1.0.1)", "LE_UpdateSelfSuccess",
             // The second copy: nothing left to update, the game is missing: install,
             // then the patch along the two steps (each names its target version, and
             // the end the newest) ends as the ready state's event.
             "LE_LauncherStart", "LE_UpdateSelfStart", "LE_UpdateSelfVersion(1.0.1)", "LE_UpdateSelfNoNeed",
             "LE_InstallWithMode(compression)", "LE_StartCPInstall", "LE_InstallSuccess", "LE_GameCheckUpdate",
             "LE_GamePatchVersion(1.1)", "LE_StartGamePatch", "LE_GamePatchVersion(1.2)", "LE_StartGamePatch",
             "LE_GamePatchVersion(1.2)", "LE_GamePatchNoNeed"}};
        std::size_t expectedCount = 0;
        for (const auto& phase : untilReady) expectedCount += phase.size();
        EXPECT_TRUE(InPhases(WaitForMilestones(expectedCount), untilReady));
    }

    // Waits for a visible top-level window of this exact name: its id, or empty.
    std::string WaitForWindow(const std::string& name, int timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            std::string ids;
            RunTool("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"},
                    MakeEnvironment({{"DISPLAY", m_display.Name()}}), 10000, &ids);
            if (!ids.empty() && ids.find_first_of("0123456789") == 0) return ids.substr(0, ids.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return std::string();
    }

    // The window's position on the screen (xdotool's X and Y).
    std::pair<int, int> WindowPosition(const std::string& id) {
        std::string shell;
        RunTool("xdotool", {"getwindowgeometry", "--shell", id}, MakeEnvironment({{"DISPLAY", m_display.Name()}}),
                10000, &shell);
        auto value = [&](const std::string& key) {
            std::size_t at = shell.find(key + "=");
            return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + key.size() + 1);
        };
        return {value("X"), value("Y")};
    }

    bool WaitUntilLauncherEnded(int timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline && !LauncherPids().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return LauncherPids().empty();
    }

    // The whole virtual display, as an image.
    void Screenshot(const std::string& path, QImage& shot) {
        std::string output;
        ASSERT_EQ(RunTool("import", {"-window", "root", path}, MakeEnvironment({{"DISPLAY", m_display.Name()}}), 20000,
                          &output),
                  0)
            << output;
        shot = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(shot.isNull());
    }

    void Click(int x, int y) {
        std::string output;
        ASSERT_EQ(RunTool("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                          MakeEnvironment({{"DISPLAY", m_display.Name()}}), 10000, &output),
                  0)
            << output;
    }

    std::string m_registry;
    VirtualDisplay m_display;
    ScriptedServer m_collector;
    ScriptedServer m_faultyServer;
};
