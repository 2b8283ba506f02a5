// The main window's reactions, notification by notification, against a recording
// window, a recording procedure manager and a recording analytics reporter.
#include <algorithm>
#include <cstdint>

#include "FlowTestSupport.h"
#include "app/flow/FlowNotifications.h"
#include "app/flow/LauncherFlow.h"
#include "platform/Thread.h"
#include "procedure/ServerConfig.h"

using namespace flowtest;

namespace {

// The title expected on the flow's boxes, except for the repair button's own question and refusal,
// which carry 修復提示.
const std::wstring kOkTitle = L"提示";

class FlowTest : public ::testing::Test {
protected:
    // The flow is built before the body writes launcher.ini. That works because the flow reads its
    // addresses when it launches a procedure, not when it is made. The three paths differ so that
    // a test can tell which section an address came from, and nothing connects to them, as
    // launches are only recorded.
    FlowTest() : flow(view, procedures, analytics.Sink()) {
        Installation::Write(install.launcher / "launcher.ini", "[update]\nupdateUrl=http://127.0.0.1:1/patch\n"
                                                               "[repaire]\nrepaireUrl=http://127.0.0.1:1/repair\n"
                                                               "[install]\ninstallUrl=http://127.0.0.1:1/install\n");
    }

    // The flow is called directly, so all effects on the same thread are there when Send returns,
    // and a text or array passed by pointer need only live for the call. The result must be 0 for
    // ignored numbers as well.
    void Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) { EXPECT_EQ(flow.HandleMessage(msg, wParam, lParam), 0); }
    // Versions and repaired file names travel in wParam, while byte amounts travel as decimal text
    // in lParam. A text sent through the wrong helper arrives as a null pointer.
    void SendTextW(UINT msg, const char* text) { Send(msg, reinterpret_cast<WPARAM>(text), 0); }
    void SendTextL(UINT msg, const char* text) { Send(msg, 0, reinterpret_cast<LPARAM>(text)); }
    void SendCounts(UINT msg, std::int32_t first) {
        // The patch engine's counts arrive as a pointer to 32-bit integers. The first two hold the
        // same number here, so these tests do not settle which of the two the flow reads.
        std::int32_t counts[4] = {first, first, 0, 0};
        Send(msg, 0, reinterpret_cast<LPARAM>(counts));
    }
    // The numbers as the tests below show them: 0 self-update, 1 full install, 2 install by way of
    // the repair procedure, 3 game patch, 4 repair, 5 ready to start.
    void AtProcedure(int procedure) { flow.SetCurProcedure(procedure); }
    // The manifest lies beside the launcher folder, not in it. Its presence is what makes the flow
    // treat the game as installed; the fixture starts without it.
    void MakeGameManifest() { Installation::Write(install.root / "GameInfo.ini", "[GameInfo]\n"); }

    std::wstring L(int id) { return view.Label(id); }
    EventList Events() { return analytics.Events(); }

    // The order of these members matters. The installation comes first, so the folder and the
    // environment are in place before the rest, and the flow comes last, so it is destroyed before
    // the view, procedures and analytics it refers to.
    Installation install;
    RecordingView view;
    RecordingProcedures procedures;
    RecordingAnalytics analytics;
    ScriptedBoxes boxes;
    LauncherFlow flow;
};

// ---------------------------------------------------------------------------
// Start of the flow

TEST_F(FlowTest, BeginGivesTheWindowToTheManagerAndStartsTheSelfUpdate) {
    // The handle is only stored and compared, so a made-up address will do. It must not be
    // dereferenced.
    Window* fakeWindow = reinterpret_cast<Window*>(0x1234);
    view.window = fakeWindow;
    flow.BeginProcedureFlow();
    // Init has to come first, as it gives the manager the window the procedures belong to.
    EXPECT_EQ(procedures.launches, (std::vector<std::string>{"Init", "SelfPatch"}));
    EXPECT_EQ(procedures.initWindow, fakeWindow);
    EXPECT_EQ(flow.CurProcedure(), 0);
}

TEST_F(FlowTest, LauncherStartEventGoesOutOnItsOwnThread) {
    flow.PostLauncherStart();
    ASSERT_TRUE(flow.LauncherStartThread());
    // The event is sent from another thread, so the test waits for that thread to finish before it
    // reads the events; otherwise the list could still be empty.
    ASSERT_TRUE(flow.LauncherStartThread()->Wait(5000));
    EXPECT_EQ(Events(), (EventList{{L"LE_LauncherStart", L""}}));
}

TEST_F(FlowTest, BaseAddressesComeFromTheConfigurationOrTheDefault) {
    flow.StartGamePatch();
    flow.StartRepair();
    flow.StartInstall();
    EXPECT_EQ(procedures.launches,
              (std::vector<std::string>{"GamePatch http://127.0.0.1:1/patch", "Repair http://127.0.0.1:1/repair",
                                        "Install http://127.0.0.1:1/install"}));

    // Missing and empty values both fall back to the built-in address.
    Installation::Write(install.launcher / "launcher.ini", "[update]\nupdateUrl=\n");
    // The rewritten file has an empty updateUrl and no [repaire] section at all. The same flow
    // object picks up the change at its next launch.
    procedures.launches.clear();
    flow.StartGamePatch();
    flow.StartRepair();
    std::string fallback = DefaultUpdateBaseUrl();
    // An empty default would let the comparison below pass with no address in either launch, so it
    // is ruled out first.
    ASSERT_FALSE(fallback.empty());
    EXPECT_EQ(procedures.launches, (std::vector<std::string>{"GamePatch " + fallback, "Repair " + fallback}));
}

TEST_F(FlowTest, StartGamePatchResetsTheDisplayAndTheReports) {
    // Starts from another procedure with a version and a percentage on show, so that the reset has
    // something to clear and the number has to move from 4 to 3.
    AtProcedure(4);
    SendTextW(NM_VERSION_NEW, "1.2");
    view.SetLabelText(IDC_PROGRESS_PERCENT, L"50.00%");
    flow.StartGamePatch();
    EXPECT_EQ(flow.CurProcedure(), 3);
    EXPECT_EQ(flow.NewVersion(), L"");
    // The ten labels from 1011 to 1020 are emptied. The status line, 1021, is not among them
    // because the start writes its own text there.
    for (int id : {1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1020}) EXPECT_EQ(L(id), L"") << id;
    EXPECT_EQ(L(IDC_STATUS), L"正在檢查版本更新.......");
    for (int entry = 0; entry < 5; ++entry) EXPECT_EQ(flow.LastReport(entry), 0);
}

// ---------------------------------------------------------------------------
// Patch engine block

TEST_F(FlowTest, PatchEngineProgressShowsCountsAndPercentages) {
    view.SetLabelText(IDC_SPEED, L"1.0KB/s");
    Send(NM_PATCH_BEGIN);
    EXPECT_EQ(L(IDC_STATUS), L"開始更新檔案");
    for (int id : {1015, 1016, 1017, 1018}) EXPECT_EQ(L(id), L"") << id;
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"0%");

    view.ClearLog();
    // The count message itself begins the first file: the bar is put at 0 and stepped once, and
    // the count reads 1/3 before any index has come.
    SendCounts(NM_PATCH_FILE_COUNT, 3);
    EXPECT_EQ(view.barPositions, std::vector<int>{0});
    EXPECT_EQ(view.steps, 1);
    EXPECT_EQ(L(IDC_PROGRESS_CAPTION), L"當前進度:");
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"0.00%");
    EXPECT_EQ(L(IDC_COUNT_CAPTION), L"檔案個數:");
    EXPECT_EQ(L(IDC_COUNT), L"1/3");

    Send(NM_PATCH_UNZIP);
    EXPECT_EQ(L(IDC_STATUS), L"更新檔案-解压");

    view.ClearLog();
    Send(NM_PATCH_FILE_INDEX, 0, 2);
    // File 2 of 3 is 66.67 %. The text is rounded to two decimals, while the bar gets the whole
    // part, 66, and is then stepped once.
    EXPECT_EQ(view.barPositions, std::vector<int>{66});
    EXPECT_EQ(view.steps, 1);
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"66.67%");
    EXPECT_EQ(L(IDC_COUNT), L"2/3");
    // The patch engine's progress is for the window alone; no analytics event may come from it.
    EXPECT_TRUE(Events().empty());
}

TEST_F(FlowTest, PatchEngineStatusLines) {
    const std::vector<std::pair<UINT, std::wstring>> cases = {
        {NM_PATCH_UNZIP, L"更新檔案-解压"},
        {NM_PATCH_ANALYSE, L"解析更新檔案中......"},
        {NM_PATCH_OVERWRITE, L"覆蓋更新檔案,請勿關閉!!!"},
        {NM_PATCH_CLEANUP, L"刪除臨時資源中......"},
        {NM_UNZIP_BEGIN, L"正在解壓縮遊戲包體中......."},
        {NM_UNZIP_PAGE, L"正在解壓縮遊戲包體中......."},
    };
    for (const auto& [msg, text] : cases) {
        // Emptied before each message because two of the cases expect the same text. Without this
        // the second would pass even if its message did nothing.
        view.SetLabelText(IDC_STATUS, L"");
        Send(msg, msg == NM_PATCH_CLEANUP ? 1 : 0);
        EXPECT_EQ(L(IDC_STATUS), text) << msg;
    }
    // One stop from all six messages together: five of them must leave the timer alone.
    EXPECT_EQ(view.timersStopped, std::vector<unsigned>{LauncherFlow::kProgressTimerId});
}

TEST_F(FlowTest, PatchFileCountOfZeroShowsZeroPercentAndOneOfZero) {
    SendCounts(NM_PATCH_FILE_COUNT, 0);
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"0.00%");
    // The shown index starts at 1 whatever the total is, so a count of 0 reads 1/0.
    EXPECT_EQ(L(IDC_COUNT), L"1/0");
    // An index against a count of 0 cannot divide: it reads as 0 %.
    view.ClearLog();
    Send(NM_PATCH_FILE_INDEX, 0, 1);
    EXPECT_EQ(view.barPositions, std::vector<int>{0});
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"0.00%");
    EXPECT_EQ(L(IDC_COUNT), L"1/0");
}

TEST_F(FlowTest, UnzipCountsOfTheInstall) {
    SendCounts(NM_UNZIP_FILE_COUNT, 4);
    EXPECT_EQ(L(IDC_COUNT_CAPTION), L"解壓縮文件:");
    EXPECT_EQ(L(IDC_COUNT), L"1/4");
    Send(NM_UNZIP_FILE_INDEX, 0, 3);
    EXPECT_EQ(L(IDC_COUNT), L"3/4");
    // A missing file is only reported. The install is not broken off: no box, no other launch, and
    // the window stays open.
    Send(NM_UNZIP_FILE_MISSING, 0, 2);
    EXPECT_EQ(Events(), (EventList{{L"LE_InstallByCPFail", L"file notexist"}}));
    EXPECT_TRUE(procedures.launches.empty());
    EXPECT_EQ(view.Ended(), 0);
}

TEST_F(FlowTest, InstallDoneStartsThePatch) {
    AtProcedure(1);
    Send(NM_INSTALL_DONE);
    EXPECT_EQ(Events(), (EventList{{L"LE_InstallSuccess", L""}}));
    // A fresh install is followed by a patch, which takes the game from the installed package to
    // the current version.
    EXPECT_EQ(procedures.launches, std::vector<std::string>{"GamePatch http://127.0.0.1:1/patch"});
    EXPECT_EQ(flow.CurProcedure(), 3);
}

TEST_F(FlowTest, UnzipFailureAsksForTheBackupMode) {
    AtProcedure(1);
    // Answers are queued before the message, because the box is shown and answered while Send is
    // still running. 1 is OK.
    boxes.Answer(1);
    Send(NM_UNZIP_FAIL, 0, 8);
    EXPECT_EQ(Events(), (EventList{{L"LE_InstallByCPFail", L"unzip pageinner"}}));
    auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L"遊戲安裝失敗了，是否要進行遊戲備用下載模式？");
    EXPECT_EQ(shown[0].title, kOkTitle);
    EXPECT_EQ(shown[0].form, 0);
    EXPECT_EQ(L(IDC_STATUS), L"遊戲安裝失敗了！！！");
    // OK leads to procedure 2: the game is fetched by the repair procedure, but the flow keeps
    // this apart from a repair the player asked for, which is 4. Events and status texts depend on
    // that difference.
    EXPECT_EQ(flow.CurProcedure(), 2);
    EXPECT_EQ(procedures.launches, std::vector<std::string>{"Repair http://127.0.0.1:1/repair"});
    EXPECT_EQ(view.Ended(), 0);

    // Any answer but OK must not launch anything. Here 2 closes the window and the launch list
    // keeps its one entry.
    boxes.Answer(2);
    Send(NM_UNZIP_FAIL, 0, 8);
    EXPECT_EQ(view.Ended(), 1);
    EXPECT_EQ(procedures.launches.size(), 1u);
}

TEST_F(FlowTest, NumbersOutsideTheTablesChangeNothing) {
    AtProcedure(3);
    const char* name = "data\\a.pak";
    std::int32_t counts[4] = {1, 1, 0, 0};
    // Named notifications the flow has no reaction to, and a few bare numbers it does not know.
    // The patch engine's NM_PATCH_DONE and the install's NM_INSTALL_SUCCEEDED are among them: the
    // flow moves on at NM_GAME_PATCH_DONE and NM_INSTALL_DONE.
    const std::vector<UINT> ignored = {NM_PATCH_FAIL,
                                       NM_PATCH_FILE_NAME,
                                       NM_PATCH_DONE,
                                       NM_UNZIP_FILE_NAME,
                                       NM_REPAIR_PURGE_PROGRESS,
                                       NM_REPAIR_LAUNCHED,
                                       NM_REPAIR_CANCELLED,
                                       NM_INSTALL_SUCCEEDED,
                                       17670u,
                                       18693u,
                                       18787u,
                                       0x3401u};
    for (UINT msg : ignored) {
        // The two file name messages get a text and the others the counts, so a reaction that did
        // read lParam would find readable memory and fail the checks below instead of crashing.
        LPARAM lParam = msg == NM_PATCH_FILE_NAME || msg == NM_UNZIP_FILE_NAME ? reinterpret_cast<LPARAM>(name)
                                                                               : reinterpret_cast<LPARAM>(counts);
        Send(msg, 1, lParam);
    }
    // The call list is compared, not just the labels, so even writing an unchanged text or
    // redrawing a label would fail.
    EXPECT_TRUE(view.calls.empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(procedures.launches.empty());
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(flow.CurProcedure(), 3);
}

// ---------------------------------------------------------------------------
// Download block

TEST_F(FlowTest, DownloadSpeedAndProgress) {
    // wParam carries the speed as a number, kept for the remaining time, and lParam its short
    // text, to which the flow adds "B/s": "1.5K" becomes 1.5KB/s.
    Send(NM_DOWNLOAD_SPEED, 1536, reinterpret_cast<LPARAM>("1.5K"));
    EXPECT_EQ(flow.Speed(), 1536);
    EXPECT_EQ(L(IDC_SPEED_CAPTION), L"下載速度:");
    EXPECT_EQ(L(IDC_SPEED), L"1.5KB/s");
    // Both labels are redrawn, the value before its caption.
    EXPECT_EQ(view.invalidated, (std::vector<int>{IDC_SPEED, IDC_SPEED_CAPTION}));

    // A speed of 0 is shown as it is.
    Send(NM_DOWNLOAD_SPEED, 0, reinterpret_cast<LPARAM>("0"));
    EXPECT_EQ(flow.Speed(), 0);
    EXPECT_EQ(L(IDC_SPEED), L"0B/s");

    view.ClearLog();
    // The bytes are only stored. Nothing is drawn until the timer's next tick, so frequent
    // download reports do not redraw the window.
    Send(NM_DOWNLOAD_PROGRESS, 1000, 4000);
    EXPECT_DOUBLE_EQ(flow.InstallDone(), 1000);
    EXPECT_TRUE(view.calls.empty());
}

// ---------------------------------------------------------------------------
// Versions

TEST_F(FlowTest, NewVersionEventDependsOnTheProcedure) {
    // The labels are set for each of these procedures, but an event goes out only for 0, 2, 3 and
    // 4. An empty name in the table means that no event is expected.
    const std::vector<std::pair<int, std::wstring>> cases = {
        {0, L"LE_UpdateSelfVersion"},
        {1, L""},
        {2, L"LE_RPInstallVersion"},
        {3, L"LE_GamePatchVersion"},
        {4, L"LE_GameRepaireVersion"},
        {5, L""},
        {7, L""},
    };
    for (const auto& [procedure, event] : cases) {
        analytics.Clear();
        AtProcedure(procedure);
        SendTextW(NM_VERSION_NEW, "1.0.3");
        EXPECT_EQ(L(IDC_NEW_VERSION_CAPTION), L"更新版本:");
        EXPECT_EQ(L(IDC_NEW_VERSION), L"1.0.3");
        EXPECT_EQ(flow.NewVersion(), L"1.0.3");
        EventList expected;
        if (!event.empty()) expected.emplace_back(event, L"1.0.3");
        EXPECT_EQ(Events(), expected) << procedure;
    }
}

TEST_F(FlowTest, EmptyVersionTexts) {
    AtProcedure(3);
    SendTextW(NM_VERSION_LOCAL, "");
    EXPECT_EQ(L(IDC_CUR_VERSION_CAPTION), L"當前版本:");
    // The replacement text for an unknown version is also what the flow keeps, not just what it
    // shows.
    EXPECT_EQ(L(IDC_CUR_VERSION), L"未知");
    EXPECT_EQ(flow.CurVersion(), L"未知");
    Send(NM_VERSION_LOCAL, 0, 0); // no text at all
    EXPECT_EQ(L(IDC_CUR_VERSION), L"未知");
    SendTextW(NM_VERSION_LOCAL, "1.0.2");
    EXPECT_EQ(L(IDC_CUR_VERSION), L"1.0.2");

    // An empty new version is shown empty and its event carries the empty value.
    SendTextW(NM_VERSION_NEW, "");
    EXPECT_EQ(L(IDC_NEW_VERSION), L"");
    // Just one event for the whole test: the local version is shown but not reported, and a new
    // version is reported even when it is empty.
    EXPECT_EQ(Events(), (EventList{{L"LE_GamePatchVersion", L""}}));
}

// ---------------------------------------------------------------------------
// Repair progress and its events

TEST_F(FlowTest, RepairStepsOfThreeEntriesReportAtTenPointSteps) {
    AtProcedure(4);
    Send(NM_REPAIR_FILE_COUNT, 3);
    // Each entry has four steps, so three entries make twelve. Step 1 of entry 1 is 1/12 = 8.33 %,
    // step 4 is 4/12 = 33.33 %. The bar takes the whole part.
    const std::vector<std::pair<std::wstring, int>> expected = {
        {L"8.33%", 8}, {L"16.67%", 16}, {L"25.00%", 25}, {L"33.33%", 33}};
    for (int phase = 1; phase <= 4; ++phase) {
        view.ClearLog();
        Send(NM_REPAIR_FILE_STEP, phase, 1);
        EXPECT_EQ(L(IDC_PROGRESS_PERCENT), expected[phase - 1].first);
        EXPECT_EQ(view.barPositions, std::vector<int>{expected[phase - 1].second});
        EXPECT_EQ(L(IDC_COUNT_CAPTION), L"檔   案:");
        EXPECT_EQ(L(IDC_COUNT), L"1/3");
    }
    // An event needs ten points more than the last reported whole percent. 8.33 is below 10; 16.67
    // is sent and kept as 16; 25.00 is below 26; 33.33 is sent and kept as 33.
    EXPECT_EQ(Events(), (EventList{{L"LE_GameRepaireDown", L"16.67"}, {L"LE_GameRepaireDown", L"33.33"}}));
    EXPECT_EQ(flow.LastReport(4), 33);
}

TEST_F(FlowTest, RepairStepEventNamesAndEntriesByProcedure) {
    struct Case {
        int procedure;
        const wchar_t* event;
        int entry;
    };
    // The report entry is not the procedure number: procedure 2 uses entry 1, and entry 2 belongs
    // to the full install's own progress. Procedures 1 and 5 show the step but report nothing,
    // marked by a null name and -1.
    const std::vector<Case> cases = {{0, L"LE_UpdateSelfDown", 0},
                                     {2, L"LE_RPInstallDown", 1},
                                     {3, L"LE_GamePatchDown", 3},
                                     {4, L"LE_GameRepaireDown", 4},
                                     {1, nullptr, -1},
                                     {5, nullptr, -1}};
    for (const Case& c : cases) {
        analytics.Clear();
        // One flow serves all cases. Each reporting procedure has its own entry, so the 50 kept
        // for one does not hold back the first report of the next.
        AtProcedure(c.procedure);
        Send(NM_REPAIR_FILE_COUNT, 1);
        Send(NM_REPAIR_FILE_STEP, 2, 1); // 50 %
        EventList expected;
        if (c.event) expected.emplace_back(c.event, L"50.00");
        EXPECT_EQ(Events(), expected) << c.procedure;
        if (c.entry >= 0) {
            EXPECT_EQ(flow.LastReport(c.entry), 50);
        }
    }
}

TEST_F(FlowTest, RepairStepWithoutAnEntryCountShowsZero) {
    AtProcedure(4);
    // No count has been sent, so the total is 0. The flow must not divide by it: it shows 0.00 %,
    // and 0 is too little for an event.
    Send(NM_REPAIR_FILE_STEP, 1, 1);
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"0.00%");
    EXPECT_EQ(L(IDC_COUNT), L"1/0");
    EXPECT_TRUE(Events().empty());
}

TEST_F(FlowTest, RepairFileNameShowsTheNameAfterTheLastBackslash) {
    SendTextW(NM_REPAIR_FILE_NAME, "data\\maps\\town.pak");
    EXPECT_EQ(L(IDC_STATUS), L"修復檔案:  town.pak");
    SendTextW(NM_REPAIR_FILE_NAME, "readme.txt");
    EXPECT_EQ(L(IDC_STATUS), L"修復檔案:  readme.txt");
    // The path is UTF-8 with characters of several bytes, so this also checks that the cut at the
    // backslash leaves the name readable.
    SendTextW(NM_REPAIR_FILE_NAME, "資料\\地圖.pak");
    EXPECT_EQ(L(IDC_STATUS), L"修復檔案:  地圖.pak");
    EXPECT_EQ(view.invalidated, (std::vector<int>{IDC_STATUS, IDC_STATUS, IDC_STATUS}));
}

// ---------------------------------------------------------------------------
// Game patch progress

TEST_F(FlowTest, GamePatchBytesReportAtTenPointSteps) {
    Send(NM_GAME_PATCH_STEP);
    EXPECT_EQ(flow.CurProcedure(), 3);
    EXPECT_EQ(L(IDC_STATUS), L"正在下載遊戲更新檔案...");
    // The total arrives as text with decimals. It must come before the done bytes, since a
    // percentage needs it and an unset total counts as 0.
    SendTextL(NM_GAME_PATCH_TOTAL, "1000.000000");
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"0.00%");
    EXPECT_EQ(L(IDC_PROGRESS_CAPTION), L"當前進度:");

    // 5 % -> 37.5 % gives one event (37.50); the next comes no earlier than 47 %.
    const std::vector<std::pair<const char*, std::wstring>> steps = {
        {"50.000000", L"5.00%"}, {"375.000000", L"37.50%"}, {"469.900000", L"46.99%"}, {"470.000000", L"47.00%"}};
    for (const auto& [done, shown] : steps) {
        SendTextL(NM_GAME_PATCH_DONE_BYTES, done);
        EXPECT_EQ(L(IDC_PROGRESS_PERCENT), shown);
    }
    EXPECT_EQ(
        Events(),
        (EventList{{L"LE_StartGamePatch", L""}, {L"LE_GamePatchDown", L"37.50"}, {L"LE_GamePatchDown", L"47.00"}}));
    EXPECT_EQ(flow.LastReport(3), 47);

    // A new step resets the entry.
    Send(NM_GAME_PATCH_STEP);
    EXPECT_EQ(flow.LastReport(3), 0);
}

TEST_F(FlowTest, GamePatchBytesOutsideThePatchMoveTheBarOnly) {
    // The same messages under procedure 4: 150 of 200 bytes still show 75 %, but the patch's event
    // is tied to procedure 3.
    AtProcedure(4);
    SendTextL(NM_GAME_PATCH_TOTAL, "200");
    view.ClearLog();
    SendTextL(NM_GAME_PATCH_DONE_BYTES, "150");
    EXPECT_EQ(view.barPositions, std::vector<int>{75});
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"75.00%");
    EXPECT_TRUE(Events().empty());
}

TEST_F(FlowTest, NumberTextsThatAreNotNumbersReadAsZero) {
    AtProcedure(3);
    SendTextL(NM_GAME_PATCH_TOTAL, "garbage");
    // The total is 0 after the unreadable text, so any amount reads as 0.00 %.
    SendTextL(NM_GAME_PATCH_DONE_BYTES, "  12.5");
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"0.00%");
    // Leading spaces and a plus sign are accepted: 12.5 of 25 is 50 %.
    SendTextL(NM_GAME_PATCH_TOTAL, " +25");
    SendTextL(NM_GAME_PATCH_DONE_BYTES, "12.5");
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"50.00%");
    // A null pointer counts as 0 and must not be read.
    Send(NM_GAME_PATCH_DONE_BYTES, 0, 0);
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"0.00%");
    // "nan" is a text that number parsers commonly accept. It has to be turned into 0, or it would
    // spread into the percentage and the bar position.
    SendTextL(NM_GAME_PATCH_DONE_BYTES, "nan");
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"0.00%");
}

TEST_F(FlowTest, GamePatchPackageCounts) {
    Send(NM_GAME_PATCH_FILE_COUNT, 0, 5);
    EXPECT_EQ(L(IDC_COUNT_CAPTION), L"下載檔案:");
    EXPECT_EQ(L(IDC_COUNT), L"1/5");
    Send(NM_GAME_PATCH_FILE_INDEX, 0, 4);
    EXPECT_EQ(L(IDC_COUNT), L"4/5");
    Send(NM_GAME_PATCH_START);
    EXPECT_EQ(L(IDC_STATUS), L"開始檢測遊戲更新......");
    Send(NM_GAME_PATCH_RUNNING);
    EXPECT_EQ(L(IDC_STATUS), L"正在進行遊戲更新......");
    // Of these messages only NM_GAME_PATCH_START is reported. The package counts and the running
    // line are for the window alone.
    EXPECT_EQ(Events(), (EventList{{L"LE_GameCheckUpdate", L""}}));
}

// ---------------------------------------------------------------------------
// Full install progress, remaining time and the timer

TEST_F(FlowTest, InstallProgressStepShowsBytesAndReportsEveryTenPoints) {
    AtProcedure(1);
    Send(NM_INSTALL_START);
    EXPECT_EQ(L(IDC_STATUS), L"下載器啟動中.......");
    SendTextL(NM_INSTALL_TOTAL, "1048576.000000");
    EXPECT_EQ(L(IDC_STATUS), L"正在下載遊戲包體中.......");
    // The install writes the byte amounts behind the percentage, in units of 1024: 1048576 bytes
    // are 1.0MB.
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"0.00%(0B/1.0MB)");
    EXPECT_EQ(view.barPercents, std::vector<int>{0});
    Send(NM_INSTALL_PAGE_COUNT, 0, 2);
    EXPECT_EQ(L(IDC_COUNT_CAPTION), L"下載檔案:");
    EXPECT_EQ(L(IDC_COUNT), L"1/2");
    Send(NM_INSTALL_PAGE_INDEX, 0, 2);
    EXPECT_EQ(L(IDC_COUNT), L"1/2");

    // No speed yet: the remaining time is emptied.
    view.SetLabelText(IDC_COUNT, L"00:00:09");
    SendTextL(NM_INSTALL_DONE_BYTES, "262144.000000");
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"25.00%(256.0KB/1.0MB)");
    EXPECT_EQ(L(IDC_COUNT_CAPTION), L"預計時間");
    EXPECT_EQ(L(IDC_COUNT), L"");

    // With a speed the remaining seconds are kept for the timer; nothing is shown.
    Send(NM_DOWNLOAD_SPEED, 1024, reinterpret_cast<LPARAM>("1.0K"));
    view.SetLabelText(IDC_COUNT, L"keep");
    // Half of the total is left: 524288 bytes at 1024 a second are 512 seconds. The label keeps
    // its text because the timer's tick is what writes the time.
    SendTextL(NM_INSTALL_DONE_BYTES, "524288.000000");
    EXPECT_EQ(L(IDC_COUNT), L"keep");
    EXPECT_DOUBLE_EQ(flow.RemainSeconds(), 512);

    SendTextL(NM_INSTALL_DONE_BYTES, "1048576.000000"); // nothing left: emptied
    EXPECT_EQ(L(IDC_COUNT), L"");
    // The bar shows the percentage of the text, not one step more.
    EXPECT_EQ(view.barPercents, (std::vector<int>{0, 25, 50, 100}));
    // The install moves the bar through ShowProgressPercent alone, without the position and step
    // calls the patch engine's progress uses.
    EXPECT_TRUE(view.barPositions.empty());
    EXPECT_EQ(view.steps, 0);
    // 25, 50 and 100 are each at least ten points above the last report, so all three go out. The
    // first event comes from the start message.
    EXPECT_EQ(Events(), (EventList{{L"LE_StartCPInstall", L""},
                                   {L"LE_CPDownPage", L"25.00"},
                                   {L"LE_CPDownPage", L"50.00"},
                                   {L"LE_CPDownPage", L"100.00"}}));
}

TEST_F(FlowTest, InstallProgressEventIgnoresTheProcedureValue) {
    AtProcedure(5);
    SendTextL(NM_INSTALL_TOTAL, "100");
    // 12 of 100 bytes is 12 %, past the first threshold of 10. The report is kept in entry 2
    // whatever the procedure number says.
    SendTextL(NM_INSTALL_DONE_BYTES, "12");
    EXPECT_EQ(Events(), (EventList{{L"LE_CPDownPage", L"12.00"}}));
    EXPECT_EQ(flow.LastReport(2), 12);
}

TEST_F(FlowTest, InstallTimerStartsOnceAndTicksShowTheRemainingTime) {
    Send(NM_INSTALL_TIMER);
    Send(NM_INSTALL_TIMER);
    Send(NM_INSTALL_TIMER);
    // The message may come again for later packages, as it does in the run further below, and must
    // not start a second timer.
    EXPECT_EQ(view.timersStarted, (std::vector<std::pair<unsigned, unsigned>>{{LauncherFlow::kProgressTimerId, 1000}}));
    EXPECT_TRUE(flow.TimerStarted());

    // Speed 0: the tick changes nothing on screen and skips the normal handling.
    SendTextL(NM_INSTALL_TOTAL, "2000000");
    view.ClearLog();
    EXPECT_FALSE(flow.OnTimer(LauncherFlow::kProgressTimerId));
    EXPECT_TRUE(view.calls.empty());

    // 90 061 seconds left: whole days dropped.
    SendTextL(NM_INSTALL_TOTAL, "90071");
    Send(NM_DOWNLOAD_SPEED, 1, reinterpret_cast<LPARAM>("1"));
    // 90071 - 10 = 90061 bytes at 1 byte a second are one day and 3661 seconds; the day is dropped
    // and 01:01:01 stays. The percentage uses the install's total, 90071, and not the 100 sent
    // here, which would give 10 %.
    Send(NM_DOWNLOAD_PROGRESS, 10, 100);
    EXPECT_TRUE(flow.OnTimer(LauncherFlow::kProgressTimerId));
    EXPECT_EQ(L(IDC_COUNT_CAPTION), L"預計時間");
    EXPECT_EQ(L(IDC_COUNT), L"01:01:01");
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"0.01%(10B/88.0KB)");
    // The tick moves the bar with the text.
    Send(NM_DOWNLOAD_PROGRESS, 45000, 90071);
    view.ClearLog();
    EXPECT_TRUE(flow.OnTimer(LauncherFlow::kProgressTimerId));
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"49.96%(43.9KB/88.0KB)");
    EXPECT_EQ(view.barPercents, std::vector<int>{49});
    EXPECT_EQ(view.steps, 0);

    // Nothing left: the tick ends early.
    Send(NM_DOWNLOAD_PROGRESS, 90071, 90071);
    view.ClearLog();
    EXPECT_FALSE(flow.OnTimer(LauncherFlow::kProgressTimerId));
    EXPECT_TRUE(view.calls.empty());

    // Another timer is not the flow's.
    EXPECT_TRUE(flow.OnTimer(7));
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(FlowTest, InstallFailuresAreEventsOnlyAndStopTheTimerWhereTheyShould) {
    struct Case {
        UINT msg;
        const wchar_t* word;
        std::vector<std::string> calls;
    };
    // The last column is the complete list of window calls expected, so any label change would
    // fail as well. The words are compared letter by letter, exactly as the reports carry them.
    const std::vector<Case> cases = {
        {NM_INSTALL_FAILED_DOWN_PAGE, L"down page", {"stop timer"}},
        {NM_INSTALL_CANCELLED, L"user cancel", {}},
        {NM_INSTALL_FAILED + 0, L"down Verion", {}},
        {NM_INSTALL_FAILED + 1, L"read Verion", {}},
        {NM_INSTALL_FAILED + 2, L"Create Dir", {"stop timer"}},
        {NM_INSTALL_FAILED + 3, L"down ini", {"stop timer"}},
        {NM_INSTALL_FAILED + 4, L"get filesize", {"stop timer"}},
        {NM_INSTALL_FAILED + 5, L"anayl info", {"stop timer"}},
        {NM_INSTALL_FAILED + 6, L"unzip page", {}},
    };
    for (const Case& c : cases) {
        AtProcedure(1);
        analytics.Clear();
        // Clears the calls of the case before, so that one message alone accounts for the list
        // compared below.
        view.ClearLog();
        Send(c.msg);
        EXPECT_EQ(Events(), (EventList{{L"LE_InstallByCPFail", c.word}})) << c.msg;
        EXPECT_EQ(view.calls, c.calls) << c.msg;
        // The flow stays at the install: the failure itself brings no box, no launch and no end of
        // the window.
        EXPECT_EQ(flow.CurProcedure(), 1);
    }
    EXPECT_TRUE(procedures.launches.empty());
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(view.Ended(), 0);
}

// The order within one notification: the events go into the window's call list.
TEST_F(FlowTest, InstallFailuresStopTheTimerBeforeOrAfterTheirEvent) {
    const struct {
        unsigned step;
        std::vector<std::string> calls;
    } cases[] = {
        {1, {"event read Verion"}},
        {2, {"event Create Dir", "stop timer"}},
        {4, {"event get filesize", "stop timer"}},
        {5, {"stop timer", "event anayl info"}},
    };
    for (const auto& c : cases) {
        RecordingView stepView;
        LauncherFlow stepFlow(stepView, procedures, [&](const std::wstring&, const std::wstring& value) {
            // The sink runs inside HandleMessage on this thread, so it can add to the view's list
            // directly. Copying wide characters one by one into a narrow string works because
            // these words are plain ASCII.
            stepView.calls.push_back("event " + std::string(value.begin(), value.end()));
        });
        stepFlow.HandleMessage(NM_INSTALL_FAILED + c.step, 0, 0);
        EXPECT_EQ(stepView.calls, c.calls) << c.step;
    }
}

TEST_F(FlowTest, ServerGoneMidInstallLeavesTheWindowWithItsLastTexts) {
    flow.BeginProcedureFlow();
    Send(NM_SELF_PATCH_START);
    Send(NM_SELF_PATCH_NONEED); // no game yet: install
    ASSERT_EQ(flow.CurProcedure(), 1);
    Send(NM_INSTALL_START);
    SendTextW(NM_VERSION_NEW, "1.2");
    SendTextL(NM_INSTALL_TOTAL, "4096");
    Send(NM_INSTALL_PAGE_COUNT, 0, 2);
    Send(NM_INSTALL_TIMER);
    Send(NM_DOWNLOAD_SPEED, 512, reinterpret_cast<LPARAM>("512"));
    SendTextL(NM_INSTALL_DONE_BYTES, "2048");
    Send(NM_INSTALL_PAGE_INDEX, 0, 2);
    Send(NM_INSTALL_TIMER);
    // 2048 bytes are finished and 1024 of the current package have come, so the tick adds them:
    // 3072 of 4096 is 75.00 %, or 3.0KB of 4.0KB. The 1024 left at 512 a second make 00:00:02.
    Send(NM_DOWNLOAD_PROGRESS, 1024, 2048);
    EXPECT_TRUE(flow.OnTimer(LauncherFlow::kProgressTimerId));
    // A copy of all labels, to show afterwards that the failure changed none of them.
    auto before = view.labels;

    // The second package never arrives from any mirror.
    analytics.Clear();
    view.ClearLog();
    Send(NM_INSTALL_FAILED_DOWN_PAGE);
    EXPECT_EQ(Events(), (EventList{{L"LE_InstallByCPFail", L"down page"}}));
    EXPECT_EQ(view.calls, std::vector<std::string>{"stop timer"});
    EXPECT_EQ(view.labels, before);
    EXPECT_EQ(before[IDC_STATUS], L"正在下載遊戲包體中.......");
    EXPECT_EQ(before[IDC_COUNT], L"00:00:02");
    EXPECT_EQ(before[IDC_PROGRESS_PERCENT], L"75.00%(3.0KB/4.0KB)");
    EXPECT_EQ(flow.CurProcedure(), 1);
    EXPECT_EQ(view.Ended(), 0);
    EXPECT_EQ(procedures.launches,
              (std::vector<std::string>{"Init", "SelfPatch", "Install http://127.0.0.1:1/install"}));
    // The install's own success is never the signal: the patch engine's is.
    Send(NM_INSTALL_SUCCEEDED);
    // Still the three launches from before: this message does not start the patch.
    EXPECT_EQ(procedures.launches.size(), 3u);
}

// ---------------------------------------------------------------------------
// Self-update outcomes and the choice that follows

TEST_F(FlowTest, SelfUpdateStart) {
    // A text left from before shows that the start empties the version label.
    view.SetLabelText(IDC_CUR_VERSION, L"old");
    Send(NM_SELF_PATCH_START);
    EXPECT_EQ(Events(), (EventList{{L"LE_UpdateSelfStart", L""}}));
    EXPECT_EQ(L(IDC_CUR_VERSION), L"");
    EXPECT_EQ(L(IDC_STATUS), L"正在檢查版本更新.......");
}

TEST_F(FlowTest, SelfUpdateFailuresEndTheLauncherAfterTheBox) {
    // The order is that of the failure numbers: the word at index n belongs to
    // NM_SELF_PATCH_FAILED + n.
    const std::vector<std::wstring> ordered = {L"down version",   L"read version",    L"down gameinfo",
                                               L"cmp gameinfo",   L"create dir",      L"down rpfile",
                                               L"replace rpfile", L"replace gameinfo"};
    for (int step = 0; step < 8; ++step) {
        RecordingView stepView;
        RecordingAnalytics stepEvents;
        LauncherFlow stepFlow(stepView, procedures, stepEvents.Sink());
        // The answers alternate between 2 and 1 from step to step, because the launcher must end
        // whatever the player presses. While this object lives it gets the boxes in place of the
        // fixture's.
        ScriptedBoxes stepBoxes({step % 2 ? 1 : 2});
        stepFlow.HandleMessage(NM_SELF_PATCH_FAILED + step, 0, 0);
        EXPECT_EQ(stepEvents.Events(), (EventList{{L"LE_UpdateSelfFail", ordered[step]}})) << step;
        EXPECT_EQ(stepView.Label(IDC_STATUS), L"檢查版本更新失敗！！！");
        auto shown = stepBoxes.Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, L"檢查版本更新失敗！！！請稍後重試");
        EXPECT_EQ(shown[0].title, kOkTitle);
        EXPECT_EQ(shown[0].form, 0);
        EXPECT_EQ(stepView.Ended(), 1);
    }
    EXPECT_TRUE(procedures.launches.empty());
}

TEST_F(FlowTest, UntrustedUpdatesAreToldAndAnInstalledGameCanStillStart) {
    const std::wstring untrusted = L"無法確認更新資訊是否可信，請稍後再試。";
    struct Case {
        const char* name;
        int procedure;
        UINT failure;
        bool game;
        int ended;
        int proc; // what the window follows afterwards
    };
    // After an untrusted update, an installed game makes the flow ready (5) with the start button
    // on. Without a game the failed self-update ends the launcher. The install keeps its window
    // open at procedure 1, but shows this box although its failures normally show none.
    const Case cases[] = {
        {"self-update with the game", 0, NM_SELF_PATCH_FAILED, true, 0, 5},
        {"self-update without the game", 0, NM_SELF_PATCH_FAILED, false, 1, 0},
        {"patch", 3, NM_GAME_PATCH_FAILED + 6, true, 0, 5},
        {"repair", 4, NM_REPAIR_FAILED, true, 0, 5},
        {"install", 1, NM_INSTALL_FAILED, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a manifest written for one does not count as an installed
        // game in the next. It must exist before the flow is used, because it becomes the current
        // folder.
        Installation place;
        if (c.game) Installation::Write(place.root / "GameInfo.ini", "[GameInfo]\n");
        RecordingView v;
        RecordingProcedures p;
        RecordingAnalytics events;
        LauncherFlow f(v, p, events.Sink());
        ScriptedBoxes shownBoxes({2});
        f.SetCurProcedure(c.procedure);
        // This message shows nothing by itself. It only marks the next failure, whose usual box is
        // then replaced by the notice, so one box is expected after both.
        f.HandleMessage(NM_UPDATE_UNTRUSTED, 0, 0);
        f.HandleMessage(c.failure, 0, 0);
        auto shown = shownBoxes.Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, untrusted);
        EXPECT_EQ(shown[0].title, kOkTitle);
        EXPECT_EQ(shown[0].form, 0);
        EXPECT_EQ(v.Ended(), c.ended);
        EXPECT_EQ(f.CurProcedure(), c.proc);
        EXPECT_EQ(v.startEnabled, c.proc == 5);
        EXPECT_TRUE(p.launches.empty());
        // The failure's own event still goes out.
        EXPECT_EQ(events.Events().size(), 1u);

        // The notice belongs to one failure: the next one is told as before.
        f.SetCurProcedure(4);
        f.HandleMessage(NM_REPAIR_FAILED, 0, 0);
        ASSERT_EQ(shownBoxes.Shown().size(), 2u);
        EXPECT_EQ(shownBoxes.Shown()[1].text, L"遊戲修復失敗！！！請稍後重試");
    }
    // A start between them forgets it as well.
    ScriptedBoxes laterBoxes;
    // A new ScriptedBoxes was needed above: those of the cases cleared the handler when they
    // ended, so the fixture's own would not see this box.
    Send(NM_UPDATE_UNTRUSTED);
    // The start of a procedure drops the mark set just before, so the failure below shows its
    // usual text.
    Send(NM_REPAIR_START);
    AtProcedure(4);
    Send(NM_REPAIR_FAILED);
    ASSERT_EQ(laterBoxes.Shown().size(), 1u);
    EXPECT_EQ(laterBoxes.Shown()[0].text, L"遊戲修復失敗！！！請稍後重試");
}

// A statement refused because it expired long before this computer's date: the box
// names the clock, in the same form, and only for that failure.
TEST_F(FlowTest, AnUpdateExpiredFarBehindTheClockNamesTheClock) {
    MakeGameManifest();
    ScriptedBoxes shown;
    AtProcedure(4);
    // wParam 1 picks the text about the computer's date, and 0 the general one.
    Send(NM_UPDATE_UNTRUSTED, 1);
    Send(NM_REPAIR_FAILED);
    // With the game installed the first failure left the flow at 5, so the repair is set again.
    // The second box also shows that the clock's text was not kept.
    AtProcedure(4);
    Send(NM_UPDATE_UNTRUSTED, 0);
    Send(NM_REPAIR_FAILED);
    ASSERT_EQ(shown.Shown().size(), 2u);
    EXPECT_EQ(shown.Shown()[0].text,
              L"您電腦的日期可能不正確，無法確認更新資訊是否可信。\r\n請校正電腦的日期與時間後再試。");
    EXPECT_EQ(shown.Shown()[0].form, 0);
    EXPECT_EQ(shown.Shown()[1].text, L"無法確認更新資訊是否可信，請稍後再試。");
}

TEST_F(FlowTest, LostSerialsAreReportedAsAnEvent) {
    Send(NM_UPDATE_SERIALS_LOST);
    EXPECT_EQ(Events(), (EventList{{L"LE_UpdateSerialsLost", L""}}));
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(FlowTest, SelfUpdateNoNeedWithoutTheGameInstallsEvenWithTheRepairSwitch) {
    // The switch is set but there is no manifest. The missing game decides first: no repair
    // question is asked and the install starts.
    flow.SetRepaire(true);
    Send(NM_SELF_PATCH_NONEED);
    EXPECT_EQ(Events(), (EventList{{L"LE_UpdateSelfNoNeed", L""}, {L"LE_InstallWithMode", L"compression"}}));
    EXPECT_EQ(flow.CurProcedure(), 1);
    EXPECT_EQ(procedures.launches, std::vector<std::string>{"Install http://127.0.0.1:1/install"});
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(FlowTest, SelfUpdateNoNeedWithTheGamePatchesIt) {
    // With the manifest there and no repair switch, the flow goes straight to the patch without
    // asking.
    MakeGameManifest();
    Send(NM_SELF_PATCH_NONEED);
    EXPECT_EQ(Events(), (EventList{{L"LE_UpdateSelfNoNeed", L""}}));
    EXPECT_EQ(flow.CurProcedure(), 3);
    EXPECT_EQ(L(IDC_STATUS), L"正在檢查版本更新.......");
    EXPECT_EQ(procedures.launches, std::vector<std::string>{"GamePatch http://127.0.0.1:1/patch"});
}

TEST_F(FlowTest, SelfUpdateNoNeedWithTheRepairSwitchAsksFirst) {
    MakeGameManifest();
    flow.SetRepaire(true);
    boxes.Answer(1);
    Send(NM_SELF_PATCH_NONEED);
    auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L"是否要進行遊戲修復");
    EXPECT_EQ(shown[0].title, kOkTitle);
    EXPECT_EQ(flow.CurProcedure(), 4);
    EXPECT_EQ(procedures.launches, std::vector<std::string>{"Repair http://127.0.0.1:1/repair"});

    // The switch is still set after the first round, so the question comes again. Refusing it ends
    // the launcher and does not fall back to the patch.
    boxes.Answer(2);
    Send(NM_SELF_PATCH_NONEED);
    EXPECT_EQ(view.Ended(), 1);
    EXPECT_EQ(procedures.launches.size(), 1u);
}

TEST_F(FlowTest, SelfUpdateDoneRestartsTheInstalledLauncher) {
    flow.SetRepaire(true);
    Send(NM_LAUNCHER_SELF_PATCH_DONE);
    EXPECT_EQ(Events(), (EventList{{L"LE_UpdateSelfSuccess", L""}}));
    EXPECT_EQ(view.barPositions, std::vector<int>{100});
    EXPECT_EQ(view.steps, 1);
    // The repair switch is handed on to the restarted launcher, so the player's request is not
    // lost by the self-update.
    EXPECT_EQ(view.restarts, std::vector<bool>{true});
    EXPECT_EQ(view.Ended(), 1);
    EXPECT_TRUE(procedures.launches.empty());
}

// ---------------------------------------------------------------------------
// Game patch outcomes

TEST_F(FlowTest, GamePatchFailuresAndWhatFollows) {
    struct Case {
        int step;
        const wchar_t* word;
        bool prompt;
    };
    // Steps 4, 5 and 6 are reported only. The others offer a repair, so a new step has to be put
    // on one side or the other here.
    const std::vector<Case> cases = {{0, L"check gameinfo", true},  {1, L"create dir", true},
                                     {2, L"patch file", true},      {3, L"analy file", true},
                                     {4, L"client version", false}, {5, L"game running", false},
                                     {6, L"down patchfile", false}, {7, L"file update", true}};
    for (const Case& c : cases) {
        // Each step runs with OK and with cancel. Where no box comes, the answer stays unused and
        // both runs must end alike.
        for (int answer : {1, 2}) {
            RecordingView stepView;
            RecordingProcedures stepProcedures;
            RecordingAnalytics stepEvents;
            LauncherFlow stepFlow(stepView, stepProcedures, stepEvents.Sink());
            stepFlow.SetCurProcedure(3);
            stepView.SetLabelText(IDC_STATUS, L"正在下載遊戲更新檔案...");
            ScriptedBoxes stepBoxes({answer});
            stepFlow.HandleMessage(NM_GAME_PATCH_FAILED + c.step, 0, 0);
            SCOPED_TRACE(testing::Message() << "step " << c.step << " answer " << answer);
            EXPECT_EQ(stepEvents.Events(), (EventList{{L"LE_GamePatchFail", c.word}}));
            auto shown = stepBoxes.Shown();
            if (!c.prompt) {
                // The event alone: the window keeps its last texts.
                EXPECT_TRUE(shown.empty());
                EXPECT_EQ(stepView.Label(IDC_STATUS), L"正在下載遊戲更新檔案...");
                EXPECT_EQ(stepView.Ended(), 0);
                EXPECT_TRUE(stepProcedures.launches.empty());
                EXPECT_EQ(stepFlow.CurProcedure(), 3);
                continue;
            }
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, L"遊戲更新失敗了，是否要進行遊戲修復");
            EXPECT_EQ(shown[0].title, kOkTitle);
            EXPECT_EQ(shown[0].form, 0);
            EXPECT_EQ(stepView.Label(IDC_STATUS), L"檢查版本更新失敗！！！");
            if (answer == 1) {
                EXPECT_EQ(stepFlow.CurProcedure(), 4);
                ASSERT_EQ(stepProcedures.launches.size(), 1u);
                // Only the start of the entry is compared: rfind from position 0 finds the word
                // there or not at all.
                EXPECT_EQ(stepProcedures.launches[0].rfind("Repair ", 0), 0u);
                EXPECT_EQ(stepView.Ended(), 0);
            } else {
                EXPECT_TRUE(stepProcedures.launches.empty());
                EXPECT_EQ(stepView.Ended(), 1);
            }
        }
    }
}

TEST_F(FlowTest, GamePatchCheckGameinfoShowsTheMissingGameFirst) {
    AtProcedure(3);
    // Cancel, so that no repair is launched after the prompt and the count of status writes covers
    // the failure alone.
    boxes.Answer(2);
    Send(NM_GAME_PATCH_FAILED);
    // The status line shows the missing game, then the prompt's own line.
    auto first = std::find(view.calls.begin(), view.calls.end(), "label 1021");
    ASSERT_NE(first, view.calls.end());
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "label 1021"), 2);
    EXPECT_EQ(L(IDC_STATUS), L"檢查版本更新失敗！！！");
}

TEST_F(FlowTest, GamePatchNoNeedAndDoneMakeTheGameReady) {
    // Both outcomes lead to the same ready state and send the same event name, so the reports do
    // not tell a finished patch from one that was not needed.
    for (UINT msg : {NM_GAME_PATCH_NONEED, NM_GAME_PATCH_DONE}) {
        RecordingView stepView;
        RecordingAnalytics stepEvents;
        LauncherFlow stepFlow(stepView, procedures, stepEvents.Sink());
        stepFlow.SetCurProcedure(3);
        stepView.SetLabelText(IDC_SPEED, L"1.0KB/s");
        stepView.SetLabelText(IDC_SPEED_CAPTION, L"下載速度:");
        stepFlow.HandleMessage(msg, 0, 0);
        EXPECT_EQ(stepEvents.Events(), (EventList{{L"LE_GamePatchNoNeed", L""}})) << msg;
        EXPECT_EQ(stepView.Label(IDC_STATUS), L"遊戲更新完成...啟動遊戲中");
        EXPECT_EQ(stepView.Label(IDC_SPEED), L"");
        EXPECT_EQ(stepView.Label(IDC_SPEED_CAPTION), L"");
        EXPECT_TRUE(stepView.startEnabled);
        EXPECT_EQ(stepFlow.CurProcedure(), 5);
    }
    EXPECT_TRUE(procedures.launches.empty());
}

// ---------------------------------------------------------------------------
// Repair outcomes

TEST_F(FlowTest, RepairStartByProcedure) {
    // Procedure 2 uses the repair procedure to install the game, so it shows the downloader's text
    // and sends the install event, not the repair one.
    AtProcedure(2);
    view.SetLabelText(IDC_NEW_VERSION, L"1.0");
    Send(NM_REPAIR_START);
    EXPECT_EQ(L(IDC_NEW_VERSION), L"");
    EXPECT_EQ(L(IDC_STATUS), L"下載器啟動中.......");
    EXPECT_EQ(Events(), (EventList{{L"LE_StartRPInstall", L""}}));

    analytics.Clear();
    // Switched on by hand so that the repair can be seen to switch it off: the game must not be
    // started while its files are being repaired.
    view.startEnabled = true;
    AtProcedure(4);
    Send(NM_REPAIR_START);
    EXPECT_FALSE(view.startEnabled);
    EXPECT_EQ(L(IDC_STATUS), L"正在修復遊戲版本.......");
    EXPECT_EQ(Events(), (EventList{{L"LE_StartRepire", L""}}));

    // Other values: the display is reset, nothing more.
    analytics.Clear();
    view.startEnabled = true;
    AtProcedure(3);
    view.SetLabelText(IDC_STATUS, L"x");
    Send(NM_REPAIR_START);
    EXPECT_EQ(L(IDC_STATUS), L"");
    EXPECT_TRUE(view.startEnabled);
    EXPECT_TRUE(Events().empty());
}

TEST_F(FlowTest, RepairFailuresShowTheBoxWhateverTheProcedure) {
    // The name ends in an underscore so as not to hide the fixture's procedures, which the flow
    // below is given. Procedure 3 has no event for a repair failure but still gets the box.
    const std::vector<std::pair<int, std::wstring>> procedures_ = {
        {2, L"LE_RPInstallFail"}, {4, L"LE_GameRepaireFail"}, {3, L""}};
    const std::vector<std::wstring> words = {L"down version", L"read version", L"down gameinfo",  L"cmp gameinfo",
                                             L"create dir",   L"down rpfile",  L"replace rpfile", L"replace gameinfo"};
    for (const auto& [procedure, event] : procedures_) {
        for (int step = 0; step < 8; ++step) {
            RecordingView stepView;
            RecordingAnalytics stepEvents;
            LauncherFlow stepFlow(stepView, procedures, stepEvents.Sink());
            stepFlow.SetCurProcedure(procedure);
            // Even OK ends the launcher: the box only informs the player.
            ScriptedBoxes stepBoxes({1});
            stepFlow.HandleMessage(NM_REPAIR_FAILED + step, 0, 0);
            EventList expected;
            if (!event.empty()) expected.emplace_back(event, words[step]);
            EXPECT_EQ(stepEvents.Events(), expected) << procedure << " " << step;
            auto shown = stepBoxes.Shown();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, L"遊戲修復失敗！！！請稍後重試");
            EXPECT_EQ(shown[0].title, kOkTitle);
            EXPECT_EQ(stepView.Label(IDC_STATUS), L"遊戲修復失敗！！！");
            EXPECT_EQ(stepView.Ended(), 1);
        }
    }
    EXPECT_TRUE(procedures.launches.empty());
}

TEST_F(FlowTest, RepairNoNeedMakesTheGameReadyWithoutTheStatusLine) {
    for (auto [procedure, event] : std::vector<std::pair<int, std::wstring>>{
             {2, L"LE_RPInstallNoneed"}, {4, L"LE_GameRepaireNoneed"}, {0, L""}}) {
        RecordingView stepView;
        RecordingAnalytics stepEvents;
        LauncherFlow stepFlow(stepView, procedures, stepEvents.Sink());
        stepFlow.SetCurProcedure(procedure);
        stepView.SetLabelText(IDC_STATUS, L"正在修復遊戲版本.......");
        stepFlow.HandleMessage(NM_REPAIR_NONEED, 0, 0);
        EventList expected;
        if (!event.empty()) expected.emplace_back(event, L"");
        EXPECT_EQ(stepEvents.Events(), expected);
        // The old text must stay, unlike after a patch, where the status line says that the update
        // is finished. The start button is switched on all the same.
        EXPECT_EQ(stepView.Label(IDC_STATUS), L"正在修復遊戲版本.......");
        EXPECT_TRUE(stepView.startEnabled);
        EXPECT_EQ(stepFlow.CurProcedure(), 5);
    }
}

TEST_F(FlowTest, RepairDoneStartsThePatchEvenForAnUnexpectedProcedure) {
    for (auto [procedure, event] : std::vector<std::pair<int, std::wstring>>{
             {2, L"LE_RPInstallSuccess"}, {4, L"LE_GameRepaireSuccess"}, {3, L""}}) {
        RecordingView stepView;
        RecordingProcedures stepProcedures;
        RecordingAnalytics stepEvents;
        LauncherFlow stepFlow(stepView, stepProcedures, stepEvents.Sink());
        stepFlow.SetCurProcedure(procedure);
        stepFlow.HandleMessage(NM_REPAIR_DONE, 0, 0);
        EventList expected;
        if (!event.empty()) expected.emplace_back(event, L"");
        EXPECT_EQ(stepEvents.Events(), expected);
        // A repaired game is patched next whatever the procedure was. Only the event depends on
        // the number, and for 3 there is none.
        EXPECT_EQ(stepProcedures.launches, std::vector<std::string>{"GamePatch http://127.0.0.1:1/patch"});
        EXPECT_EQ(stepFlow.CurProcedure(), 3);
    }
}

TEST_F(FlowTest, RepairDoneWritesTheSelfUpdateLogLine) {
    // The log may hold lines already, or may not exist and read as empty. Remembering its length
    // lets the test look only at what the message adds.
    const std::string before = Installation::Read(install.launcher / "Launch.log");
    AtProcedure(4);
    Send(NM_REPAIR_DONE);
    const std::string after = Installation::Read(install.launcher / "Launch.log");
    ASSERT_GT(after.size(), before.size());
    const std::string added = after.substr(before.size());
    // First, the plain line of the self-update's notification, without file and line.
    const std::size_t text = added.find("]: ");
    ASSERT_NE(text, std::string::npos) << added;
    // Compares from the end of the line's prefix up to and including the first line break. The
    // name logged for a finished repair is the self-update's, and this check pins it.
    EXPECT_EQ(added.substr(text, added.find('\n') + 1 - text), "]: NM_LAUNCHER_SELF_PATCH_DONE\n") << added;
}

// ---------------------------------------------------------------------------
// The repair button

TEST_F(FlowTest, RepairButtonIsRefusedDuringAnInstall) {
    // In both procedures the game is still being fetched, so there is nothing to repair yet.
    for (int procedure : {1, 2}) {
        AtProcedure(procedure);
        boxes.Answer(1);
        flow.OnRepairButton();
        EXPECT_EQ(flow.CurProcedure(), procedure);
    }
    auto shown = boxes.Shown();
    // One box for each press: the refusal takes the place of the repair question, and the queued
    // OK must not launch anything.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, L"當前正在下載客戶端，無法使用修復功能，請下載完成後使用");
    EXPECT_EQ(shown[0].title, L"修復提示");
    EXPECT_EQ(shown[0].form, 0);
    EXPECT_TRUE(procedures.launches.empty());
}

TEST_F(FlowTest, RepairButtonStartsARepairOnOk) {
    for (int procedure : {0, 3, 4, 5}) {
        AtProcedure(procedure);
        procedures.launches.clear();
        // Cancel first: the number and the launches stay as they were. Then the same button with
        // OK moves the flow to 4 from whichever procedure it was in.
        boxes.Answer(2);
        flow.OnRepairButton();
        EXPECT_TRUE(procedures.launches.empty());
        EXPECT_EQ(flow.CurProcedure(), procedure);

        boxes.Answer(1);
        flow.OnRepairButton();
        EXPECT_EQ(flow.CurProcedure(), 4);
        EXPECT_EQ(procedures.launches, std::vector<std::string>{"Repair http://127.0.0.1:1/repair"});
    }
    auto shown = boxes.Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].text, L"您可以通過下面的“確定”按鈕嘗試解決客戶端錯誤。\r\n客戶端恢復可能需要一段時間，請稍候。");
    EXPECT_EQ(shown[0].title, L"修復提示");
    // The question has another form than the plain notices, which use 0, since it offers a choice.
    EXPECT_EQ(shown[0].form, 3);
    EXPECT_EQ(view.Ended(), 0);
}

TEST_F(FlowTest, DeclinedRepairLaunchKeepsTheNewValueAndShowsNothing) {
    AtProcedure(5);
    // No answer is queued, so the question is answered with OK and the launch is tried. The
    // manager then declines it because the player keeps the game.
    procedures.repairAccepted = false;
    view.ClearLog();
    flow.OnRepairButton();
    // A declined launch does not put the old number back. This differs from a busy manager, tested
    // below, where the number is kept.
    EXPECT_EQ(flow.CurProcedure(), 4);
    EXPECT_TRUE(view.calls.empty());
}

// The manager refuses a launch while another procedure runs (the repair button during
// the self-update or a patch): the flow keeps its procedure number and progress
// reports, and the player is told in a box to try again later.
TEST_F(FlowTest, LaunchRefusedWhileAnUpdateRunsChangesNothingAndTellsThePlayer) {
    struct Case {
        const char* name;
        int procedure;
        std::function<void(LauncherFlow&)> act;
    };
    const Case cases[] = {
        {"repair button during the self-update", 0, [](LauncherFlow& f) { f.OnRepairButton(); }},
        {"repair button during a patch", 3, [](LauncherFlow& f) { f.OnRepairButton(); }},
        {"patch-failed prompt", 3, [this](LauncherFlow&) { Send(NM_GAME_PATCH_FAILED); }},
        {"patch", 4, [](LauncherFlow& f) { f.StartGamePatch(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtProcedure(c.procedure);
        // A progress report already went out at 30 %.
        Send(NM_REPAIR_FILE_COUNT, 1);
        Send(NM_REPAIR_FILE_STEP, 1, 1);
        Send(NM_REPAIR_FILE_STEP, 2, 1);
        // Picks the report entry of the case: 0 for the self-update, 3 for the patch, and 4 for
        // the remaining case, the repair.
        const int reported = flow.LastReport(c.procedure == 0 ? 0 : c.procedure == 3 ? 3 : 4);
        // Set only after the progress messages. From here on each launch is refused, also in the
        // cases that follow.
        procedures.result = LaunchResult::Busy;
        view.ClearLog();
        // No answers are queued, so a question on the way is answered with OK and the flow does
        // reach the launch that is refused.
        c.act(flow);
        EXPECT_EQ(flow.CurProcedure(), c.procedure);
        EXPECT_EQ(flow.LastReport(c.procedure == 0 ? 0 : c.procedure == 3 ? 3 : 4), reported);
        auto shown = boxes.Shown();
        ASSERT_FALSE(shown.empty());
        // The last box is the one that counts: the button and the failed patch ask their question
        // first, while the direct patch start shows this notice alone.
        EXPECT_EQ(shown.back().text, L"目前正在進行更新，請在更新完成後再試。");
        EXPECT_EQ(shown.back().title, L"提示");
        EXPECT_EQ(shown.back().form, 0);
        EXPECT_EQ(view.Ended(), 0);
        EXPECT_FALSE(view.startEnabled);
    }
}

// ---------------------------------------------------------------------------
// A whole run as the procedures report it

TEST_F(FlowTest, WholeRunFromSelfUpdateToReady) {
    // Without the manifest the self-update's "no need" would lead to an install and not to the
    // patch this run follows.
    MakeGameManifest();
    flow.BeginProcedureFlow();
    Send(NM_SELF_PATCH_START);
    SendTextW(NM_VERSION_LOCAL, "1.0.0");
    SendTextW(NM_VERSION_NEW, "1.0.0");
    Send(NM_REPAIR_FILE_COUNT, 2);
    // Two entries of four steps make eight steps of 12.5 points. Each is ten or more above the
    // last whole percent, for example 37.50 against 25 and 62.50 against 50, so all eight are
    // reported.
    for (int i = 1; i <= 2; ++i)
        for (int s = 1; s <= 4; ++s) Send(NM_REPAIR_FILE_STEP, s, i);
    Send(NM_SELF_PATCH_NONEED);
    Send(NM_GAME_PATCH_START);
    SendTextW(NM_VERSION_LOCAL, "1.0");
    SendTextW(NM_VERSION_NEW, "1.2");
    Send(NM_GAME_PATCH_RUNNING);
    Send(NM_GAME_PATCH_STEP);
    SendTextL(NM_GAME_PATCH_TOTAL, "100");
    Send(NM_GAME_PATCH_FILE_COUNT, 0, 1);
    // The whole amount in one message gives a single event at 100.00, however many steps of ten
    // points were passed.
    SendTextL(NM_GAME_PATCH_DONE_BYTES, "100");
    Send(NM_PATCH_BEGIN);
    SendCounts(NM_PATCH_FILE_COUNT, 2);
    Send(NM_PATCH_FILE_INDEX, 0, 1);
    Send(NM_PATCH_FILE_INDEX, 0, 2);
    Send(NM_PATCH_CLEANUP, 1);
    Send(NM_GAME_PATCH_DONE);

    EXPECT_EQ(procedures.launches,
              (std::vector<std::string>{"Init", "SelfPatch", "GamePatch http://127.0.0.1:1/patch"}));
    // The full list in order. The version is reported once per procedure, under the name of the
    // one that was current, and the patch engine's messages add nothing between the last download
    // report and the end.
    EventList expected = {
        {L"LE_UpdateSelfStart", L""},      {L"LE_UpdateSelfVersion", L"1.0.0"}, {L"LE_UpdateSelfDown", L"12.50"},
        {L"LE_UpdateSelfDown", L"25.00"},  {L"LE_UpdateSelfDown", L"37.50"},    {L"LE_UpdateSelfDown", L"50.00"},
        {L"LE_UpdateSelfDown", L"62.50"},  {L"LE_UpdateSelfDown", L"75.00"},    {L"LE_UpdateSelfDown", L"87.50"},
        {L"LE_UpdateSelfDown", L"100.00"}, {L"LE_UpdateSelfNoNeed", L""},       {L"LE_GameCheckUpdate", L""},
        {L"LE_GamePatchVersion", L"1.2"},  {L"LE_StartGamePatch", L""},         {L"LE_GamePatchDown", L"100.00"},
        {L"LE_GamePatchNoNeed", L""}};
    EXPECT_EQ(Events(), expected);
    EXPECT_EQ(flow.CurProcedure(), 5);
    EXPECT_TRUE(view.startEnabled);
    EXPECT_EQ(L(IDC_STATUS), L"遊戲更新完成...啟動遊戲中");
    // The patch's versions have replaced the self-update's 1.0.0 in both labels.
    EXPECT_EQ(L(IDC_CUR_VERSION), L"1.0");
    EXPECT_EQ(L(IDC_NEW_VERSION), L"1.2");
    // The count and the percentage come from the patch engine's last index, 2 of 2. Making the
    // game ready does not clear them, while the speed labels are cleared.
    EXPECT_EQ(L(IDC_COUNT), L"2/2");
    EXPECT_EQ(L(IDC_PROGRESS_PERCENT), L"100.00%");
}

} // namespace
