// The start button: the runtime check and its prompt memory, the graphics options,
// and the real start of a stand-in game in the client folder.
#include <chrono>
#include <memory>

#include "FlowTestSupport.h"
#include "app/flow/GameLaunch.h"
#include "app/flow/LauncherFlow.h"
#include "platform/MessageLoopThread.h"
#include "platform/Registry.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "support/FakeWine.h"

using namespace flowtest;

namespace {

// Ends with a backslash so that a subkey name can be appended directly. It is a plain pointer, so
// joining it to a literal needs a std::string on one side, as the tests below do.
const char* const kUninstall = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const kGameKey = "SOFTWARE\\Velnor\\QUORVENTIDE";
// The option tests store a value under this name or under kRayTracing; one of them reading as 19
// is enough for the Direct3D 12 switch.
const char* const kDlss = "UserSettingType_DLSS_h2296658573";
const char* const kRayTracing = "UserSettingType_RayTracing_h205829675";
const std::wstring kStartFailed = L"啟動遊戲失敗了！！！請稍後重試";
const std::wstring kRuntimePrompt =
    L"檢測到您的電腦缺少VC++组件，建議點擊確認後並安裝相關支援組件，確保遊戲能正常運作！";

RegistryValue Text(const std::string& text) {
    RegistryValue v;
    v.type = RegistryValue::Type::Text;
    v.text = text;
    return v;
}
RegistryValue Number(std::uint32_t number) {
    RegistryValue v;
    v.type = RegistryValue::Type::Number;
    v.number = number;
    return v;
}
// Copies by range, so bytes after an embedded NUL are kept; RegistryTextByType depends on that for
// its "19\0junk" value.
RegistryValue Bytes(const std::string& bytes) {
    RegistryValue v;
    v.type = RegistryValue::Type::Binary;
    v.bytes.assign(bytes.begin(), bytes.end());
    return v;
}

// An ASSERT in a helper returns from the helper only. If the write fails the test is marked failed
// but runs on, so later failures may just be a consequence.
void AddUninstallEntry(const std::string& subkey, const std::string& displayName) {
    ASSERT_TRUE(RegistryWrite(RegistryRoot::LocalMachine, kUninstall + subkey, "DisplayName", Text(displayName)));
}

// Writes the one entry that satisfies all the conditions: the machine root, a subkey beginning
// with "{", and the matching text under DisplayName. It fills the launcher's own store, not a wine
// prefix.
void InstallRuntime() {
    AddUninstallEntry("{050D4FC8-5D48-4B8F-8972-47C82C46020F}",
                      "Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.30501");
}

// Polls for a file the stand-in game writes; bounded.
bool WaitForFile(const fs::path& path, int milliseconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(path) && !Installation::Read(path).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Splits at newlines, and a final newline adds no empty last entry: "a\nb\n" gives "a" and "b",
// since start is then 4, the size. An empty text gives no lines, while a blank line in the middle
// gives an empty string. The tests rely on this when they count arguments.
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

// A Windows program (not ELF): it is started through wine.
void PlaceWindowsProgram(const fs::path& target) {
    // The explicit length is needed because the literal holds a NUL: built from the pointer alone,
    // the string would end after three bytes.
    Installation::Write(target, std::string("MZ\x90\0\x03 a Windows program", 22));
}

void PlaceProgram(const fs::path& target) {
    fs::copy_file(FLOW_FAKE_GAME, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// ---------------------------------------------------------------------------
// Pieces without a process

class LaunchPiecesTest : public ::testing::Test {
protected:
    // Built anew for each test, because the test framework creates a fresh fixture object every
    // time.
    Installation install;
};

TEST_F(LaunchPiecesTest, PromptMemoryLivesInThePlayersCacheFolder) {
    // Must come before the write below: it pins that a missing file reads as 0, the same value as
    // a missing key or section. Callers therefore cannot tell "never stored" from a stored 0.
    EXPECT_EQ(ReadCacheInt(kVcCacheSection, kVcCacheKey), 0); // no file
    ASSERT_TRUE(WriteCacheInt(kVcCacheSection, kVcCacheKey, 1));
    fs::path file = install.cache / "ktTempCacheFile";
    ASSERT_TRUE(fs::exists(file));
    std::string content = Installation::Read(file);
    // Section and key are spelled out instead of taken from the constants, so the test fails if a
    // constant changes. Such a change would make an answer already stored read as missing, and the
    // player would be asked again.
    EXPECT_NE(content.find("[Launcher_morvtw_Loacl]"), std::string::npos) << content;
    EXPECT_NE(content.find("KT_VC_Install_type=1"), std::string::npos) << content;
    EXPECT_EQ(ReadCacheInt(kVcCacheSection, kVcCacheKey), 1);
    EXPECT_EQ(ReadCacheInt(kVcCacheSection, "other"), 0); // missing key
    EXPECT_EQ(ReadCacheInt("other", kVcCacheKey), 0);     // missing section
}

// Links planted under the old shared names ($TMPDIR, /tmp) are neither followed nor
// used: the prompt memory and the decrypted copies live in the player's own folders.
TEST_F(LaunchPiecesTest, LinksAtTheOldSharedNamesAreNeitherFollowedNorUsed) {
    const fs::path shared = install.root / "shared-tmp";
    fs::create_directories(shared);
    // Points the temporary folder at the one holding the links. A write to the old name there
    // would go through the link and change the victim file.
    SetTestEnv("TMPDIR", PathUtf8(shared));
    const fs::path victim = install.root / "players-file";
    Installation::Write(victim, "precious");
    for (const char* name : {"ktTempCacheFile", "GameInfo.ini.UnCypt"}) fs::create_symlink(victim, shared / name);

    ASSERT_TRUE(WriteCacheInt(kVcCacheSection, kVcCacheKey, 1));
    EXPECT_EQ(ReadCacheInt(kVcCacheSection, kVcCacheKey), 1);

    // Two separate proofs: unchanged content shows that nothing was written through a link, and
    // the checks below show that the links themselves were neither removed nor replaced by plain
    // files.
    EXPECT_EQ(Installation::Read(victim), "precious");
    for (const char* name : {"ktTempCacheFile", "GameInfo.ini.UnCypt"}) {
        EXPECT_TRUE(fs::is_symlink(shared / name)) << name;
        EXPECT_EQ(fs::read_symlink(shared / name), victim) << name;
    }
    EXPECT_TRUE(fs::exists(install.cache / "ktTempCacheFile"));
}

TEST_F(LaunchPiecesTest, RuntimeIsFoundByItsUninstallEntry) {
    EXPECT_FALSE(IsVcRuntimeInstalled()); // no uninstall key at all

    // A matching name under a subkey that does not begin with "{" does not count,
    // nor does another product under a "{" subkey.
    AddUninstallEntry("VCRedist2013", "Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.30501");
    AddUninstallEntry("{11111111-2222-3333-4444-555555555555}", "Microsoft Visual C++ 2013 Redistributable (x86)");
    // The subkey has its brace and the text names the right product, but it is stored as
    // Publisher; only DisplayName counts.
    ASSERT_TRUE(RegistryWrite(RegistryRoot::LocalMachine, std::string(kUninstall) + "{2222}", "Publisher",
                              Text("Microsoft Visual C++ 2013 Redistributable (x64)")));
    EXPECT_FALSE(IsVcRuntimeInstalled());

    // Under the current user it is not the machine's runtime.
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, std::string(kUninstall) + "{3333}", "DisplayName",
                              Text("Microsoft Visual C++ 2013 Redistributable (x64)")));
    EXPECT_FALSE(IsVcRuntimeInstalled());

    // The entries that do not match are still in place, so this also shows that they do not stop
    // the search from reaching the right one.
    InstallRuntime();
    EXPECT_TRUE(IsVcRuntimeInstalled());
}

TEST_F(LaunchPiecesTest, RegistryTextByType) {
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, kGameKey, "number", Number(19)));
    // Numbers are turned into text as signed values: 0xFFFFFFFF has to come back as "-1", not
    // 4294967295.
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, kGameKey, "negative", Number(0xFFFFFFFFu)));
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, kGameKey, "text", Text("極高")));
    // The length 7 keeps "junk" behind the NUL in the stored value. Reading must stop at the NUL
    // and give "19".
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, kGameKey, "bytes", Bytes(std::string("19\0junk", 7))));
    // Too long to be returned: the result is -1 with an empty text, just as for a missing value,
    // and not a shortened text.
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, kGameKey, "long", Text(std::string(200, 'x'))));

    struct Case {
        const char* name;
        int type;
        std::wstring text;
    };
    // The expected types are the registry's own codes: 1 for text, 3 for binary, 4 for a 32-bit
    // number. -1 means that no text could be read.
    const std::vector<Case> cases = {{"number", 4, L"19"}, {"negative", 4, L"-1"}, {"text", 1, L"極高"},
                                     {"bytes", 3, L"19"},  {"long", -1, L""},      {"missing", -1, L""}};
    for (const Case& c : cases) {
        std::wstring text;
        EXPECT_EQ(ReadRegistryText(c.name, kGameKey, text), c.type) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
    std::wstring text;
    EXPECT_EQ(ReadRegistryText("number", "SOFTWARE\\Velnor\\Missing", text), -1);
    EXPECT_EQ(text, L"");
}

TEST_F(LaunchPiecesTest, Direct3D12IsNeededOnlyForExactlyNineteen) {
    struct Case {
        const char* value;
        RegistryValue stored;
        bool needs;
    };
    // The whole text is compared, whatever type it is stored as. The number 190 shows that a
    // leading "19" is not enough, and "19 " shows that blanks are not trimmed.
    const std::vector<Case> cases = {
        {kDlss, Number(19), true},        {kRayTracing, Number(19), true}, {kDlss, Text("19"), true},
        {kRayTracing, Bytes("19"), true}, {kDlss, Number(190), false},     {kDlss, Text("19 "), false},
        {kRayTracing, Number(1), false},
    };
    EXPECT_FALSE(NeedsD3D12()); // neither option present
    for (const Case& c : cases) {
        // Both options are cleared before each case, because a 19 left behind would decide the
        // next one: the fourth case leaves ray tracing at "19", and DLSS at 190 would then seem to
        // need Direct3D 12. The results are ignored, since there may be nothing to delete.
        RegistryDeleteValue(RegistryRoot::CurrentUser, kGameKey, kDlss);
        RegistryDeleteValue(RegistryRoot::CurrentUser, kGameKey, kRayTracing);
        ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, kGameKey, c.value, c.stored));
        EXPECT_EQ(NeedsD3D12(), c.needs) << c.value;
    }
}

TEST_F(LaunchPiecesTest, CommandLineAndWorkingFolder) {
    // The blank after the program name stays even without a switch. The working folder below is
    // cut from this same string, and both the program name and the switch must drop out of it.
    EXPECT_EQ(GameCommandLine(false), L"..\\client\\QUORVENTIDE.exe ");
    EXPECT_EQ(GameCommandLine(true), L"..\\client\\QUORVENTIDE.exe -force-d3d12");
    EXPECT_EQ(GameWorkingDir(GameCommandLine(true)), L"..\\client");
    EXPECT_EQ(GameWorkingDir(GameCommandLine(false)), L"..\\client");
}

// ---------------------------------------------------------------------------
// The start button against a real child process

class StartGameTest : public ::testing::Test {
protected:
    // The window's handler can be called before the constructor body has created the flow, hence
    // the null check. It is the member order that makes this check valid: flow is declared before
    // window, so it is already a null pointer when the window is built.
    StartGameTest()
        : window(loop, [this](UINT msg, WPARAM wParam, LPARAM lParam) {
              return flow ? flow->HandleMessage(msg, wParam, lParam) : 0;
          }) {
        view.window = &window;
        flow = std::make_unique<LauncherFlow>(view, procedures, analytics.Sink());
        flow->SetCurProcedure(LauncherFlow::PROC_READY);
        // Set to true so that a test finding it false afterwards proves that the launch disabled
        // the button.
        view.startEnabled = true;
    }
    // The destructor body runs before any member is destroyed, so the loop is told to quit while
    // the flow, view and window it works with still exist.
    ~StartGameTest() override { loop.Quit(); }

    // Presses the start button on the window's thread and waits for the launch to end
    // the launcher.
    void PressStart() {
        // The launch thread is fetched straight after this, so the helper relies on Call returning
        // only once OnStartGame has run. Answers for the message boxes must be queued before
        // PressStart.
        loop.Call([this] { flow->OnStartGame(); });
        auto thread = flow->LastLaunchThread();
        ASSERT_TRUE(thread);
        ASSERT_TRUE(thread->Wait(20000));
        ASSERT_TRUE(view.WaitEnded(5000));
    }

    // The game and its runtime installer as Windows programs, run by a recording
    // wine (as the stand-in game) with its prefix in the installation's folder.
    void GameThroughWine() {
        // Has to run before PressStart, since the wine and the game program must be in place when
        // the flow looks for them.
        wine = std::make_unique<FakeWine>(install.root.string());
        wine->RunWindowsProgramsAs(FLOW_FAKE_GAME);
        PlaceWindowsProgram(install.client / "QUORVENTIDE.exe");
    }

    // The launcher does not wait for the game, so its file may not be there yet when PressStart
    // returns. A test that starts the game twice must delete the file in between, or this would
    // read the first run's record.
    std::vector<std::string> GameStart() {
        fs::path started = install.client / "started.txt";
        EXPECT_TRUE(WaitForFile(started, 10000));
        return Lines(Installation::Read(started));
    }

    Installation install;
    MessageLoopThread loop;
    RecordingView view;
    RecordingProcedures procedures;
    RecordingAnalytics analytics;
    ScriptedBoxes boxes;
    // Keep flow above window: members are destroyed in reverse order, so the window and its
    // handler go first and never see a destroyed flow.
    std::unique_ptr<LauncherFlow> flow;
    Window window;
    std::unique_ptr<FakeWine> wine;
};

TEST_F(StartGameTest, StartsTheGameInTheClientFolderAndEnds) {
    InstallRuntime();
    PlaceProgram(install.client / "QUORVENTIDE.exe");
    PressStart();

    auto lines = GameStart();
    // One line also shows that the trailing blank of the command line does not reach the game as
    // an empty argument.
    ASSERT_EQ(lines.size(), 1u); // the working folder, no argument
    // Canonical, because the child reports its folder as the system resolves it, with no ".." or
    // links left in it.
    EXPECT_EQ(lines[0], fs::canonical(install.client).string());
    EXPECT_EQ(analytics.Events(), (EventList{{L"LE_GameStartSuccess", L""}}));
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(view.Ended(), 1);
    EXPECT_FALSE(view.startEnabled);
    EXPECT_EQ(view.Label(IDC_STATUS), L"");
    EXPECT_NE(Installation::Read(install.launcher / "Launch.log")
                  .find("start patch vexlo= ..\\client ,cmdline =..\\client\\QUORVENTIDE.exe "),
              std::string::npos);
}

TEST_F(StartGameTest, SavedRayTracingStartsTheGameWithDirect3D12) {
    InstallRuntime();
    // Only the DLSS value is written here; one option at 19 is enough for the switch.
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, kGameKey, kDlss, Number(19)));
    PlaceProgram(install.client / "QUORVENTIDE.exe");
    PressStart();
    auto lines = GameStart();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], fs::canonical(install.client).string());
    EXPECT_EQ(lines[1], "-force-d3d12");
}

TEST_F(StartGameTest, MissingGameReportsErrorTwoAndEnds) {
    InstallRuntime();
    PressStart();
    // No game was placed, so the start fails with error 2, the system's code for a file that does
    // not exist. The launcher still ends, which PressStart has already waited for.
    EXPECT_EQ(analytics.Events(), (EventList{{L"LE_GameStartError", L"2"}}));
    EXPECT_EQ(view.Label(IDC_STATUS), kStartFailed);
    auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, kStartFailed);
    EXPECT_EQ(shown[0].title, L"提示");
    EXPECT_EQ(shown[0].form, 0);
    EXPECT_EQ(shown[0].parent, &window);
    EXPECT_EQ(view.Ended(), 1);
}

TEST_F(StartGameTest, DeclinedRuntimeIsRememberedAndTheGameStartsAnyway) {
    GameThroughWine();
    InstallRuntime(); // in the launcher's own store, which the game under wine never sees
    // The installer is present on purpose: the missing vcredist_ran.txt below then comes from the
    // answer and not from a missing program.
    PlaceWindowsProgram(install.launcher / "vcredist.exe");
    // Answer 2 declines the prompt and 1 accepts it. Only declining is stored, as the value 1.
    boxes.Answer(2);
    PressStart();
    auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, kRuntimePrompt);
    EXPECT_EQ(shown[0].title, L"提示");
    EXPECT_EQ(shown[0].parent, &window);
    EXPECT_EQ(ReadCacheInt(kVcCacheSection, kVcCacheKey), 1);
    EXPECT_FALSE(fs::exists(install.launcher / "vcredist_ran.txt"));
    GameStart();
    EXPECT_EQ(analytics.Events(), (EventList{{L"LE_GameStartSuccess", L""}}));

    // The next run asks nothing.
    fs::remove(install.client / "started.txt");
    RecordingView nextView;
    nextView.window = nullptr;
    LauncherFlow next(nextView, procedures, analytics.Sink());
    next.OnStartGame();
    ASSERT_TRUE(next.LastLaunchThread()->Wait(20000));
    // The boxes object counts over both launches, so a total of 1 means the second one showed
    // nothing.
    EXPECT_EQ(boxes.Shown().size(), 1u);
    GameStart();
}

TEST_F(StartGameTest, AcceptedRuntimeRunsTheInstallerFirst) {
    GameThroughWine();
    PlaceWindowsProgram(install.launcher / "vcredist.exe");
    boxes.Answer(1);
    PressStart();
    // The installer ran through wine (and was waited for) in the launcher's folder.
    auto installer = Lines(Installation::Read(install.launcher / "vcredist_ran.txt"));
    ASSERT_EQ(installer.size(), 1u);
    EXPECT_EQ(installer[0], fs::canonical(install.launcher).string());
    auto calls = wine->Calls();
    // At least one call, not exactly two: the game is not waited for until GameStart below, so its
    // own call may not be recorded yet.
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{(fs::canonical(install.launcher) / "vcredist.exe").string()}));
    EXPECT_EQ(ReadCacheInt(kVcCacheSection, kVcCacheKey), 0); // accepting stores nothing
    GameStart();
    EXPECT_EQ(analytics.Events(), (EventList{{L"LE_GameStartSuccess", L""}}));
}

TEST_F(StartGameTest, InstallerMissingOrTooSlowStillStartsTheGame) {
    GameThroughWine();
    boxes.Answer(1);
    PressStart(); // no vcredist.exe: silent
    GameStart();
    EXPECT_EQ(boxes.Shown().size(), 1u);

    // An installer that outlives the wait: the game starts once the wait is over.
    fs::remove(install.client / "started.txt");
    PlaceWindowsProgram(install.launcher / "vcredist.exe");
    SetTestEnv("FAKE_INSTALLER_SECONDS", "3");
    RecordingView nextView;
    LauncherFlow next(nextView, procedures, analytics.Sink());
    next.SetVcRedistWaitMs(300);
    // A second answer is needed because accepting stored nothing, so the prompt comes up again.
    boxes.Answer(1);
    auto before = std::chrono::steady_clock::now();
    next.OnStartGame();
    auto waited = std::chrono::steady_clock::now() - before;
    // A child has its own copy of the environment, so this does not shorten the sleep of an
    // installer already running.
    UnsetTestEnv("FAKE_INSTALLER_SECONDS");
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    EXPECT_TRUE(WaitForFile(install.launcher / "vcredist_ran.txt", 5000));
    ASSERT_TRUE(next.LastLaunchThread()->Wait(20000));
    GameStart();
}

// The runtime is looked for in the wine prefix of a game started through wine, and
// a native game is never asked about it, whatever either store holds.
TEST_F(StartGameTest, RuntimeQuestionOnlyForAWineGameWhosePrefixLacksIt) {
    // Follows the layout of wine's registry files: backslashes in a key are doubled, and a time
    // stamp follows the closing bracket.
    const std::string runtimeEntry =
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\"
        "{050D4FC8-5D48-4B8F-8972-47C82C46020F}] 1700000000\n"
        "#time=1d9f0c6a1b2c3d4\n"
        "\"DisplayName\"=\"Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.30501\"\n";
    struct Case {
        const char* what;
        bool throughWine;
        std::string systemReg; // the prefix's machine file
        bool asked;
    } cases[] = {
        {"wine, runtime in the prefix", true, runtimeEntry, false},
        {"wine, no runtime in the prefix", true, "[Software\\\\Wow6432Node\\\\Other] 1\n", true},
        {"wine, a matching entry not named with a brace", true,
         "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\VC2013] 1\n"
         "\"DisplayName\"=\"Microsoft Visual C++ 2013 Redistributable (x64)\"\n",
         true},
        {"native game, wine installed, prefix without the runtime", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own installation. The declined answer is remembered in the cache
        // folder, so with a shared one the second case's answer would silence the prompt the third
        // case expects.
        Installation place;
        FakeWine prefix(place.root.string());
        prefix.WriteSystemReg(c.systemReg);
        prefix.RunWindowsProgramsAs(FLOW_FAKE_GAME);
        if (c.throughWine)
            PlaceWindowsProgram(place.client / "QUORVENTIDE.exe");
        else
            PlaceProgram(place.client / "QUORVENTIDE.exe");
        ScriptedBoxes answers;
        // Queued even where no prompt is expected; the count of boxes shown decides the case.
        answers.Answer(2);
        RecordingView nextView;
        LauncherFlow next(nextView, procedures, analytics.Sink());
        next.OnStartGame();
        ASSERT_TRUE(next.LastLaunchThread()->Wait(20000));
        EXPECT_EQ(answers.Shown().size(), c.asked ? 1u : 0u);
        EXPECT_TRUE(WaitForFile(place.client / "started.txt", 10000));
        // The game went through wine only when it is a Windows program.
        auto calls = prefix.Calls();
        // Asserted before the index below, which would read past the end of an empty list. The
        // count is taken after the game's file has appeared, so its call is already recorded.
        ASSERT_EQ(calls.size(), c.throughWine ? 1u : 0u);
        if (c.throughWine) {
            EXPECT_EQ(calls[0][0], (fs::canonical(place.client) / "QUORVENTIDE.exe").string());
        }
    }
}

// The graphics options are the game's own, saved in the prefix's user file: DLSS
// saved as the number 19 starts the game (through wine) with Direct3D 12.
TEST_F(StartGameTest, SavedOptionInThePrefixStartsTheWineGameWithDirect3D12) {
    GameThroughWine();
    // With the runtime present in the prefix there is no prompt, so no answer is queued and the
    // game's call is the only one wine records.
    wine->WriteSystemReg("[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\"
                         "{050D4FC8-5D48-4B8F-8972-47C82C46020F}] 1\n"
                         "\"DisplayName\"=\"Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.30501\"\n");
    // The values are hexadecimal: 00000013 is 19. Ray tracing at 0 does not cancel the DLSS
    // option.
    wine->WriteUserReg("[Software\\\\Velnor\\\\QUORVENTIDE] 1700000000\n"
                       "\"UserSettingType_DLSS_h2296658573\"=dword:00000013\n"
                       "\"UserSettingType_RayTracing_h205829675\"=dword:00000000\n");
    PressStart();
    EXPECT_TRUE(boxes.Shown().empty());
    auto lines = GameStart();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "-force-d3d12");
    auto calls = wine->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              (std::vector<std::string>{(fs::canonical(install.client) / "QUORVENTIDE.exe").string(), "-force-d3d12"}));

    // The same option in the launcher's own store means nothing to the game under wine.
    wine->WriteUserReg("[Software\\\\Velnor\\\\QUORVENTIDE] 1700000000\n"
                       "\"UserSettingType_DLSS_h2296658573\"=dword:00000012\n");
    // The two stores now disagree: the prefix holds hexadecimal 12, which is 18, and the
    // launcher's own store holds 19. A false result can only come from reading the prefix.
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, kGameKey, kDlss, Number(19)));
    EXPECT_FALSE(NeedsD3D12());
}

} // namespace
