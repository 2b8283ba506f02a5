// The start button on Windows: the runtime's uninstall entry in the system's real
// registry (both of its views), the runtime prompt and its installer, and the real
// start of a stand-in game through the system's process creation.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "FlowTestSupport.h"
#include "app/flow/GameLaunch.h"
#include "app/flow/LauncherFlow.h"
#include "platform/FileSystem.h"
#include "platform/MessageLoopThread.h"
#include "platform/Registry.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "util/StringUtil.h"

using namespace flowtest;

namespace {

const wchar_t* const kUninstallNative = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t* const kUninstallWow = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const kUninstallStore = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const kGameKey = "SOFTWARE\\Velnor\\QUORVENTIDE";
const char* const kDlss = "UserSettingType_DLSS_h2296658573";
const char* const kRayTracing = "UserSettingType_RayTracing_h205829675";
const wchar_t* const kRuntimeName = L"Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.40664";
const std::wstring kStartFailed = L"啟動遊戲失敗了！！！請稍後重試";
const std::wstring kRuntimePrompt =
    L"檢測到您的電腦缺少VC++组件，建議點擊確認後並安裝相關支援組件，確保遊戲能正常運作！";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool WaitForFile(const fs::path& path, int milliseconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(path) && !Installation::Read(path).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void PlaceStandIn(const fs::path& target) {
    fs::copy_file(Utf8Path(FLOW_RECORDING_GAME), target, fs::copy_options::overwrite_existing);
}

// The folder as the system names it to a program (no long-path prefix).
std::string SystemFolder(const fs::path& folder) {
    return PathUtf8(fs::canonical(folder).make_preferred());
}

// Uninstall entries written straight into the local machine's real keys, under
// names of this run's own, and deleted again when the object goes.
class RealUninstallEntries {
public:
    ~RealUninstallEntries() {
        for (const Entry& e : m_entries) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, e.path.c_str(), e.view, 0);
    }
    // A subkey name no other run uses; with the brace of a product code or without.
    static std::wstring UniqueName(bool brace) {
        static std::atomic<unsigned> serial{0};
        wchar_t name[96];
        std::swprintf(name, sizeof name / sizeof name[0], L"%lsVQTEST-%lu-%llu-%u%ls", brace ? L"{" : L"",
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long long>(GetTickCount64()), serial.fetch_add(1), brace ? L"}" : L"");
        return name;
    }
    // keyPath ends with a backslash; view is KEY_WOW64_32KEY or KEY_WOW64_64KEY.
    bool Add(const std::wstring& keyPath, REGSAM view, const std::wstring& subkey, const std::wstring& displayName) {
        const std::wstring path = keyPath + subkey;
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | view,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        m_entries.push_back({path, view});
        const LSTATUS r =
            RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(displayName.c_str()),
                           static_cast<DWORD>((displayName.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        return r == ERROR_SUCCESS;
    }

private:
    struct Entry {
        std::wstring path;
        REGSAM view;
    };
    std::vector<Entry> m_entries;
};

// The runtime-prompt memory is the player's real one (the user's own folder of the
// launcher): cleared before and after each test that may write it.
class PromptMemoryCleared {
public:
    PromptMemoryCleared() { Clear(); }
    ~PromptMemoryCleared() { Clear(); }

private:
    static void Clear() {
        std::error_code ec;
        fs::remove(Utf8Path(GetCacheFolder() + "ktTempCacheFile"), ec);
    }
};

// ---------------------------------------------------------------------------
// The runtime check through the real uninstall keys

class RealRegistryTest : public ::testing::Test {
protected:
    // The system's own keys, not the test store.
    RealRegistryTest() { UnsetTestEnv("VQ_REGISTRY_FILE"); }

    Installation install;
    RealUninstallEntries entries;
};

TEST_F(RealRegistryTest, RuntimeIsFoundInEitherViewOfTheUninstallKey) {
    ASSERT_FALSE(IsVcRuntimeInstalled()) << "this machine has the runtime already";

    struct Case {
        const char* what;
        const wchar_t* keyPath;
        REGSAM view;
        bool brace;
        const wchar_t* displayName;
        bool installed;
    } cases[] = {
        // Where a 32-bit installer's entry lands: the 32-bit view of the uninstall key.
        {"32-bit view", kUninstallNative, KEY_WOW64_32KEY, true, kRuntimeName, true},
        // The key path as it stands, written from the 64-bit view.
        {"64-bit view", kUninstallWow, KEY_WOW64_64KEY, true, kRuntimeName, true},
        {"no brace", kUninstallNative, KEY_WOW64_32KEY, false, kRuntimeName, false},
        {"another product", kUninstallNative, KEY_WOW64_32KEY, true,
         L"Microsoft Visual C++ 2013 Redistributable (x86) - 12.0.40664", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RealUninstallEntries entry;
        ASSERT_TRUE(entry.Add(c.keyPath, c.view, RealUninstallEntries::UniqueName(c.brace), c.displayName));
        EXPECT_EQ(IsVcRuntimeInstalled(), c.installed);
    }
    EXPECT_FALSE(IsVcRuntimeInstalled()); // every entry is gone again
}

// ---------------------------------------------------------------------------
// The start button against real child processes

class StartGameTest : public ::testing::Test {
protected:
    StartGameTest()
        : window(loop, [this](UINT msg, WPARAM wParam, LPARAM lParam) {
              return flow ? flow->HandleMessage(msg, wParam, lParam) : 0;
          }) {
        view.window = &window;
        flow = std::make_unique<LauncherFlow>(view, procedures, analytics.Sink());
        flow->SetCurProcedure(LauncherFlow::PROC_READY);
        view.startEnabled = true;
    }
    ~StartGameTest() override { loop.Quit(); }

    // Presses the start button of a flow on the window's thread and waits for its
    // launch thread. The window's answers go to the fixture's flow, whose view ends.
    void PressStart(LauncherFlow& which) {
        loop.Call([&which] { which.OnStartGame(); });
        auto thread = which.LastLaunchThread();
        ASSERT_TRUE(thread);
        ASSERT_TRUE(thread->Wait(30000));
    }
    void PressStart() {
        PressStart(*flow);
        ASSERT_TRUE(view.WaitEnded(10000));
    }

    std::vector<std::string> GameRecord() {
        const fs::path started = install.client / "started.txt";
        EXPECT_TRUE(WaitForFile(started, 20000));
        return Lines(Installation::Read(started));
    }

    void InstallRuntimeInTestStore() {
        RegistryValue name;
        name.text = WideToUtf8(kRuntimeName);
        ASSERT_TRUE(RegistryWrite(RegistryRoot::LocalMachine,
                                  std::string(kUninstallStore) + "{050D4FC8-5D48-4B8F-8972-47C82C46020F}",
                                  "DisplayName", name));
    }

    PromptMemoryCleared memory;
    Installation install;
    MessageLoopThread loop;
    RecordingView view;
    RecordingProcedures procedures;
    RecordingAnalytics analytics;
    ScriptedBoxes boxes;
    std::unique_ptr<LauncherFlow> flow;
    Window window;
};

// The command line is exactly the executable's path, a blank and the switch (or
// nothing); the game starts in the client folder and is shown.
TEST_F(StartGameTest, CommandLineFolderAndStartUpAsTheSystemGivesThem) {
    struct Case {
        const char* what;
        const char* value; // null: no option saved
        RegistryValue stored;
        const char* commandLine;
    } cases[] = {
        {"no option", nullptr, {}, "..\\client\\QUORVENTIDE.exe "},
        {"DLSS as the number 19", kDlss, RegistryValue::OfNumber(19), "..\\client\\QUORVENTIDE.exe -force-d3d12"},
        {"ray tracing as the text 19", kRayTracing, RegistryValue::OfText("19"),
         "..\\client\\QUORVENTIDE.exe -force-d3d12"},
        {"DLSS as the number 18", kDlss, RegistryValue::OfNumber(18), "..\\client\\QUORVENTIDE.exe "},
    };
    InstallRuntimeInTestStore();
    PlaceStandIn(install.client / "QUORVENTIDE.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryDeleteValue(RegistryRoot::CurrentUser, kGameKey, kDlss);
        RegistryDeleteValue(RegistryRoot::CurrentUser, kGameKey, kRayTracing);
        if (c.value != nullptr) {
            ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, kGameKey, c.value, c.stored));
        }
        fs::remove(install.client / "started.txt");
        RecordingView caseView;
        caseView.window = &window;
        LauncherFlow caseFlow(caseView, procedures, analytics.Sink());
        PressStart(caseFlow);
        const auto record = GameRecord();
        ASSERT_GE(record.size(), 3u);
        EXPECT_EQ(record[0], c.commandLine);
        EXPECT_EQ(record[1], SystemFolder(install.client));
        EXPECT_EQ(record[2], "flags " + std::to_string(STARTF_USESHOWWINDOW) + " show " + std::to_string(SW_SHOW));
    }
    EXPECT_TRUE(boxes.Shown().empty()); // the runtime is there
    EXPECT_EQ(analytics.Events(), EventList(std::size(cases), {L"LE_GameStartSuccess", L""}));
}

TEST_F(StartGameTest, MissingExecutableReportsFileNotFoundAndEnds) {
    InstallRuntimeInTestStore();
    PressStart();
    EXPECT_EQ(analytics.Events(), (EventList{{L"LE_GameStartError", std::to_wstring(ERROR_FILE_NOT_FOUND)}}));
    EXPECT_EQ(view.Label(IDC_STATUS), kStartFailed);
    auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, kStartFailed);
    EXPECT_EQ(shown[0].title, L"提示");
    EXPECT_EQ(shown[0].form, 0);
    EXPECT_EQ(view.Ended(), 1);
}

// The prompt as the flow runs it, against the real uninstall keys.
class RuntimePromptTest : public StartGameTest {
protected:
    RuntimePromptTest() {
        UnsetTestEnv("VQ_REGISTRY_FILE");
        PlaceStandIn(install.client / "QUORVENTIDE.exe");
        PlaceStandIn(install.launcher / "vcredist.exe");
    }
    RealUninstallEntries entries;
};

TEST_F(RuntimePromptTest, AcceptedInstallerRunsAndIsWaitedForBeforeTheGame) {
    ASSERT_FALSE(IsVcRuntimeInstalled());
    boxes.Answer(1);
    PressStart();
    auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, kRuntimePrompt);
    EXPECT_EQ(shown[0].title, L"提示");
    EXPECT_EQ(shown[0].parent, &window);
    const auto installer = Lines(Installation::Read(install.launcher / "vcredist_ran.txt"));
    ASSERT_GE(installer.size(), 4u);
    EXPECT_EQ(installer[1], SystemFolder(install.launcher));
    EXPECT_EQ(installer.back(), "ended");
    const auto game = GameRecord();
    ASSERT_GE(game.size(), 4u);
    EXPECT_EQ(game[3], "installer ended yes");
    EXPECT_EQ(ReadCacheInt(kVcCacheSection, kVcCacheKey), 0); // accepting stores nothing
    EXPECT_EQ(analytics.Events(), (EventList{{L"LE_GameStartSuccess", L""}}));
}

// An installer that outlives the wait: the game starts once the wait is over.
TEST_F(RuntimePromptTest, InstallerStillRunningAfterTheWaitDoesNotHoldTheGame) {
    SetTestEnv("FAKE_INSTALLER_SECONDS", "4");
    flow->SetVcRedistWaitMs(300);
    boxes.Answer(1);
    const auto before = std::chrono::steady_clock::now();
    PressStart();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(3500));
    UnsetTestEnv("FAKE_INSTALLER_SECONDS");
    const auto game = GameRecord();
    ASSERT_GE(game.size(), 4u);
    EXPECT_EQ(game[3], "installer ended no");
    // The installer goes on and ends by itself; the folder goes only after it.
    EXPECT_TRUE(WaitForFile(install.launcher / "vcredist_ran.txt", 5000));
    const fs::path ran = install.launcher / "vcredist_ran.txt";
    for (int i = 0; i < 200 && Installation::Read(ran).find("\nended\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(Installation::Read(ran).find("\nended\n"), std::string::npos);
}

TEST_F(RuntimePromptTest, DeclinedPromptIsRememberedAndTheGameStarts) {
    boxes.Answer(2);
    PressStart();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_FALSE(fs::exists(install.launcher / "vcredist_ran.txt"));
    const std::string memory = Installation::Read(Utf8Path(GetCacheFolder() + "ktTempCacheFile"));
    EXPECT_NE(memory.find("[Launcher_morvtw_Loacl]"), std::string::npos) << memory;
    EXPECT_NE(memory.find("KT_VC_Install_type=1"), std::string::npos) << memory;
    GameRecord();

    // The next run asks nothing.
    fs::remove(install.client / "started.txt");
    RecordingView nextView;
    nextView.window = &window;
    LauncherFlow next(nextView, procedures, analytics.Sink());
    PressStart(next);
    EXPECT_EQ(boxes.Shown().size(), 1u);
    GameRecord();
}

TEST_F(RuntimePromptTest, InstalledRuntimeAsksNothing) {
    ASSERT_TRUE(entries.Add(kUninstallNative, KEY_WOW64_32KEY, RealUninstallEntries::UniqueName(true), kRuntimeName));
    PressStart();
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_FALSE(fs::exists(install.launcher / "vcredist_ran.txt"));
    GameRecord();
}

} // namespace
