// Launches, worker threads, outcome notifications and the game-process check.
#include <chrono>
#include <filesystem>

#include "ProcedureTestSupport.h"
#include "download/CAutoDownload.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "procedure/GameProcess.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ServerConfig.h"

namespace {

// Borrowed pointers to the fakes of one manager. A test that tears its manager down and builds
// another has to take a fresh set from RegisterAll, as the hand-over test does in each round.
struct Registered {
    FakeProcedure* self = nullptr;
    FakeProcedure* repair = nullptr;
    FakeProcedure* patch = nullptr;
    FakeProcedure* install = nullptr;
};

} // namespace

class ManagerTest : public ProcedureTest {
protected:
    // The fakes are registered inside CreateManager's callback rather than after it: by the time
    // it returns, each has been initialised exactly once, which the first test checks.
    Registered RegisterAll() {
        Registered r;
        CreateManager([&](ProcedureManager&) {
            r.self = Register(PROCEDURE_KEY_SELF_PATCH, PROCEDURE_TYPE_SELF_PATCH);
            r.repair = Register(PROCEDURE_KEY_GAME_REPAIR, PROCEDURE_TYPE_GAME_REPAIR);
            r.patch = Register(PROCEDURE_KEY_GAME_PATCH, PROCEDURE_TYPE_GAME_PATCH);
            r.install = Register(PROCEDURE_KEY_GAME_INSTALL, PROCEDURE_TYPE_GAME_INSTALL);
        });
        return r;
    }
    // Goes through OnWindow, the way the tests make a launch that does not come from a
    // notification. The self-update takes no URL, so url is ignored for it. Keys other than the
    // three named fall through to the install. The fakes' tests look at the URL again just as the
    // front part of GetVersionUrl.
    bool Launch(int key, const std::string& url = "http://127.0.0.1:9/REZUZI") {
        return OnWindow([&] {
            switch (key) {
            case PROCEDURE_KEY_SELF_PATCH: return m_manager->LaunchSelfPatch();
            case PROCEDURE_KEY_GAME_REPAIR: return m_manager->LaunchGameRepair(url);
            case PROCEDURE_KEY_GAME_PATCH: return m_manager->LaunchGamePatch(url);
            default: return m_manager->LaunchGameInstall(url);
            }
        });
    }
};

TEST_F(ManagerTest, InitHandsEveryProcedureTheWindowConfigAndCancelEvent) {
    Registered r = RegisterAll();
    for (FakeProcedure* p : {r.self, r.repair, r.patch, r.install}) {
        EXPECT_EQ(p->inits.load(), 1);
        // A relative path, so the settings come from the working directory. That is why tests can
        // switch behaviour by writing launcher.ini there.
        EXPECT_EQ(p->m_configPath, ".\\launcher.ini");
        EXPECT_FALSE(p->IsCancelled());
        EXPECT_EQ(p->GetManager(), m_manager.get());
    }
    EXPECT_EQ(m_manager->GetMainWindow(), m_window.Handle());
    EXPECT_NE(m_downloads->GetCommandWindow(), nullptr);
    EXPECT_NE(m_downloads->GetDownloadEngine(), nullptr);
    // The engine for the command window and the pool engines below differ in kind, 2 against 0, so
    // one cannot stand in for the other.
    EXPECT_EQ(m_downloads->GetDownloadEngine()->GetKind(), 2);
    // Beside it, two worker-pool engines, idle and ready for an owner of their own.
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(m_downloads->GetPoolEngine(i), nullptr) << i;
        EXPECT_EQ(m_downloads->GetPoolEngine(i)->GetKind(), 0);
        EXPECT_EQ(m_downloads->GetPoolEngine(i)->GetStatus(), AD_IDLE);
    }
    EXPECT_NE(m_downloads->GetPoolEngine(0), m_downloads->GetPoolEngine(1));
    // Index 2 is one past the two pool engines: the getter answers null there, so a caller can
    // probe an index without knowing the count.
    EXPECT_EQ(m_downloads->GetPoolEngine(2), nullptr);
    // The registry of a normal build holds a procedure under every key.
    for (int key = 1; key <= 5; ++key) EXPECT_NE(m_manager->GetProcedure(key), nullptr) << key;
}

// Each procedure starts by sweeping the download engine's kept files that no attempt
// came back for within a week.
TEST_F(ManagerTest, AProcedureStartsBySweepingOldKeptDownloads) {
    Registered r = RegisterAll();
    ASSERT_TRUE(WriteTestFile("temp_d/~Vq.temp.skipped", "x"));
    ASSERT_TRUE(WriteTestFile("temp_d/~Vq.temp.recent", "x"));
    std::error_code ec;
    // Back-dates one file by 8 * 24 = 192 hours, a day past the week's 168. The other file keeps
    // the write time of its creation a moment ago and so must survive the sweep.
    std::filesystem::last_write_time("temp_d/~Vq.temp.skipped",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(8 * 24), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::atomic<bool> sweptBeforeExecute{false};
    // The check is made from inside the patch's run, because looking after the worker has ended
    // could not tell a sweep before the run from one after it. The flag is atomic since the worker
    // writes it and the test thread reads it.
    r.patch->during = [&](FakeProcedure&) { sweptBeforeExecute = !FileExistsForTest("temp_d/~Vq.temp.skipped"); };
    ASSERT_TRUE(Launch(PROCEDURE_KEY_GAME_PATCH));
    ASSERT_TRUE(m_manager->WaitForWorker(10000));
    EXPECT_TRUE(sweptBeforeExecute.load());
    EXPECT_TRUE(FileExistsForTest("temp_d/~Vq.temp.recent"));
}

// Runs one launch per row and compares the complete list of notifications, so a missing, repeated
// or misplaced message fails as well as a wrong one.
TEST_F(ManagerTest, OutcomeCodesBecomeOneFinalNotification) {
    Registered r = RegisterAll();
    struct Case {
        int key;
        int code;
        UINT start;
        UINT final; // 0: none
    };
    // The same code means a different message under a different key: PRO_REPAIR_DOWN_VERSION_ERROR
    // gives 18733 for key 1 and 18761 for key 2. A cancel is silent for keys 1, 2 and 3, while the
    // install reports it with NM_INSTALL_CANCELLED. The last row shows an install code that yields
    // no final message at all. The failures are written as plain numbers so that a shift in the
    // constants shows up here.
    const Case cases[] = {
        {1, PRO_REPAIR_DOWN_VERSION_ERROR, NM_SELF_PATCH_START, 18733},
        {1, PRO_REPAIR_CMP_GAMEINFO_ERROR, NM_SELF_PATCH_START, 18736},
        {1, PRO_REPAIR_REPLACE_GAMEINFO_ERROR, NM_SELF_PATCH_START, 18740},
        {1, PRO_REPAIR_NO_NEED, NM_SELF_PATCH_START, NM_SELF_PATCH_NONEED},
        {1, PRO_REPAIR_SUCCESS, NM_SELF_PATCH_START, NM_LAUNCHER_SELF_PATCH_DONE},
        {1, PRO_REPAIR_CANCEL, NM_SELF_PATCH_START, 0},
        {3, PRO_GAME_PATCH_GAMEINFO_ERROR, NM_GAME_PATCH_START, 18750},
        {3, PRO_GAME_PATCH_DOWNLOAD_ERROR, NM_GAME_PATCH_START, 18752},
        {3, PRO_GAME_PATCH_ANALYSIS_ERROR, NM_GAME_PATCH_START, 18753},
        {3, PRO_GAME_PATCH_UPDATE_ERROR, NM_GAME_PATCH_START, 18757},
        {3, PRO_GAME_PATCH_NO_NEED, NM_GAME_PATCH_START, NM_GAME_PATCH_NONEED},
        {3, PRO_GAME_PATCH_SUCCESS, NM_GAME_PATCH_START, NM_GAME_PATCH_DONE},
        {3, PRO_GAME_PATCH_CANCEL, NM_GAME_PATCH_START, 0},
        {2, PRO_REPAIR_DOWN_VERSION_ERROR, NM_REPAIR_START, 18761},
        {2, PRO_REPAIR_REPLACE_GAMEINFO_ERROR, NM_REPAIR_START, 18768},
        {2, PRO_REPAIR_NO_NEED, NM_REPAIR_START, NM_REPAIR_NONEED},
        {2, PRO_REPAIR_SUCCESS, NM_REPAIR_START, NM_REPAIR_DONE},
        {2, PRO_REPAIR_CANCEL, NM_REPAIR_START, 0},
        {5, PRO_INSTALL_CANCEL, NM_INSTALL_START, NM_INSTALL_CANCELLED},
        {5, PRO_INSTALL_SUCCESS, NM_INSTALL_START, NM_INSTALL_SUCCEEDED},
        {5, PRO_INSTALL_DOWN_VERSION_ERROR, NM_INSTALL_START, 18779},
        {5, PRO_INSTALL_INFO_ERROR, NM_INSTALL_START, 18784},
        {5, PRO_INSTALL_DOWNLOAD_ERROR, NM_INSTALL_START, 18776},
        {5, PRO_INSTALL_UNZIP_ERROR, NM_INSTALL_START, 18785},
        {5, 10, NM_INSTALL_START, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " code " << c.code);
        FakeProcedure* p = c.key == 1 ? r.self : c.key == 2 ? r.repair : c.key == 3 ? r.patch : r.install;
        p->code = c.code;
        // The counter runs on over all rows of the table, so a row is judged by the difference it
        // makes and not by the total.
        int mirrorsBefore = r.self->mirrors;
        m_window.Clear();
        ASSERT_TRUE(Launch(c.key));
        ASSERT_TRUE(m_manager->WaitForWorker(10000));
        // For example, key 2 with PRO_REPAIR_SUCCESS expects NM_REPAIR_LAUNCHED, NM_REPAIR_START,
        // NM_REPAIR_DONE; with PRO_REPAIR_CANCEL the list ends after the first two.
        std::vector<UINT> expected;
        if (c.key == 2) expected.push_back(NM_REPAIR_LAUNCHED); // sent by the launch itself, first
        expected.push_back(c.start);
        if (c.final) expected.push_back(c.final);
        EXPECT_EQ(m_window.Sequence(), expected);
        // The self-update mirrors the client folder before its "no need" or "done".
        bool mirrored = c.key == 1 && (c.code == PRO_REPAIR_NO_NEED || c.code == PRO_REPAIR_SUCCESS);
        EXPECT_EQ(r.self->mirrors - mirrorsBefore, mirrored ? 1 : 0);
    }
}

TEST_F(ManagerTest, DebugSwitchSkipsTheSelfUpdate) {
    Registered r = RegisterAll();
    // A run of the fake would end in NM_LAUNCHER_SELF_PATCH_DONE with this code, so the
    // NM_SELF_PATCH_NONEED expected below can only come from the switch.
    r.self->code = PRO_REPAIR_SUCCESS;
    ASSERT_TRUE(WriteTestFile("launcher.ini", "[debug]\ndebug=1\n"));
    ASSERT_TRUE(Launch(PROCEDURE_KEY_SELF_PATCH));
    ASSERT_TRUE(m_manager->WaitForWorker(10000));
    EXPECT_EQ(m_window.Sequence(), (std::vector<UINT>{NM_SELF_PATCH_START, NM_SELF_PATCH_NONEED}));
    EXPECT_EQ(r.self->executes.load(), 0);
    EXPECT_EQ(r.self->mirrors.load(), 0);
    EXPECT_NE(Log().find("]: debug\n"), std::string::npos);

    // Any other value runs the self-update.
    m_window.Clear();
    // The file is rewritten under the same manager and the next launch behaves differently: the
    // switch is read per launch, not once at Init.
    ASSERT_TRUE(WriteTestFile("launcher.ini", "[debug]\ndebug=2\n"));
    ASSERT_TRUE(Launch(PROCEDURE_KEY_SELF_PATCH));
    ASSERT_TRUE(m_manager->WaitForWorker(10000));
    EXPECT_EQ(m_window.Sequence(), (std::vector<UINT>{NM_SELF_PATCH_START, NM_LAUNCHER_SELF_PATCH_DONE}));
    // The total over both launches is 1, which is the second one's run.
    EXPECT_EQ(r.self->executes.load(), 1);
}

TEST_F(ManagerTest, NoSecondExecuteWhileOneRuns) {
    Registered r = RegisterAll();
    // Keeps the self-update inside its run until release is set below, so the launches in between
    // are certain to meet a running procedure.
    r.self->hold = true;
    r.self->code = PRO_REPAIR_NO_NEED;
    ASSERT_TRUE(Launch(PROCEDURE_KEY_SELF_PATCH));
    // Waits up to about 5 s (500 times 10 ms) for the run to begin. Launch returns before that,
    // and the refusals below need the worker to be inside the fake.
    for (int i = 0; i < 500 && !r.self->running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(r.self->running);
    EXPECT_TRUE(m_manager->IsExecuting());

    // A repair (the window's repair button), a patch, an install, another self-update:
    // all refused; the player is not asked about the game.
    int boxes = 0;
    // The comma expression counts the box and then answers 1, the OK answer. If a refused launch
    // did ask, the count would show it and the test would not hang on a real box.
    SetMessageBoxHandler([&](const std::wstring&, const std::wstring&, WindowHandle, int) { return ++boxes, 1; });
    EXPECT_FALSE(Launch(PROCEDURE_KEY_GAME_REPAIR));
    EXPECT_FALSE(Launch(PROCEDURE_KEY_GAME_PATCH));
    EXPECT_FALSE(Launch(PROCEDURE_KEY_GAME_INSTALL));
    EXPECT_FALSE(Launch(PROCEDURE_KEY_SELF_PATCH));
    SetMessageBoxHandler(nullptr);
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(r.repair->executes + r.patch->executes + r.install->executes, 0);
    // One log line for each of the four refused launches, all naming the self-update, key 1, as
    // the procedure in the way.
    EXPECT_EQ(Count(Log(), "refused: procedure 1 is running"), 4);

    // From the final notification: the patch launch is accepted, the self-update
    // launch is not (its worker still waits in that send).
    std::atomic<int> patchLaunched{-1}, selfLaunched{-1};
    // The handler runs while the self-update's worker is still inside its final send. By then the
    // claim on execution has been given up, so another procedure may be launched, but the
    // self-update's own worker has not ended, so that one may not.
    m_window.m_onNotice = [&](const Notice& n) {
        if (n.msg == NM_SELF_PATCH_NONEED) {
            selfLaunched = m_manager->LaunchSelfPatch();
            patchLaunched = m_manager->LaunchGamePatch("http://127.0.0.1:9/REZUZI");
        }
    };
    r.patch->code = PRO_GAME_PATCH_NO_NEED;
    r.self->release.Set();
    // Waits for the patch to have begun before waiting for a worker. Otherwise WaitForWorker could
    // be satisfied by the self-update's worker alone, before the patch had run.
    for (int i = 0; i < 1000 && r.patch->executes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(m_manager->WaitForWorker(10000));
    // The handler holds references to locals of this test, so it is removed before they go out of
    // scope. The tests below do the same.
    m_window.m_onNotice = nullptr;
    EXPECT_EQ(selfLaunched.load(), 0);
    EXPECT_EQ(patchLaunched.load(), 1);
    EXPECT_EQ(r.patch->executes.load(), 1);
    EXPECT_EQ(m_window.Sequence(), (std::vector<UINT>{NM_SELF_PATCH_START, NM_SELF_PATCH_NONEED, NM_GAME_PATCH_START,
                                                      NM_GAME_PATCH_NONEED}));
    EXPECT_EQ(r.patch->GetVersionUrl(0), "http://127.0.0.1:9/REZUZI\\V\\version");
}

// The install hands the player over from inside its run: the patch after the patch
// engine's completion notice, the repair from the install-failed prompt. The launch
// is accepted, and its worker starts only once the install's worker has finished.
TEST_F(ManagerTest, LaunchFromARunningProceduresNotificationStartsAfterItsWorker) {
    struct Case {
        int key;
        UINT start;
        std::vector<UINT> launched; // sent by the launch when its worker starts
    };
    const Case cases[] = {
        {PROCEDURE_KEY_GAME_PATCH, NM_GAME_PATCH_START, {}},
        {PROCEDURE_KEY_GAME_REPAIR, NM_REPAIR_START, {NM_REPAIR_LAUNCHED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        m_window.Clear();
        // Builds a new manager with new fakes in each round, so counters and times start from
        // zero; the end of the loop body tears it down again.
        Registered r = RegisterAll();
        FakeProcedure* next = c.key == PROCEDURE_KEY_GAME_PATCH ? r.patch : r.repair;
        r.install->code = PRO_INSTALL_UNZIP_ERROR;
        next->code = c.key == PROCEDURE_KEY_GAME_PATCH ? PRO_GAME_PATCH_NO_NEED : PRO_REPAIR_NO_NEED;
        // The install sends a notification in the middle of its run (as the patch
        // engine does) and goes on for a while after it.
        r.install->during = [](FakeProcedure& p) {
            p.SendNotify(17687);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        };
        std::atomic<int> first{-1}, second{-1};
        m_window.m_onNotice = [&](const Notice& n) {
            // Lets the other notifications pass. Without this, the start and final messages of
            // both procedures would try further launches and overwrite the two results.
            if (n.msg != 17687) return;
            // The TryLaunch calls return a LaunchResult, which tells a queued launch from one
            // started at once; the Launch calls give just a yes or no.
            first = static_cast<int>(c.key == PROCEDURE_KEY_GAME_PATCH
                                         ? m_manager->TryLaunchGamePatch("http://127.0.0.1:9/NEXT")
                                         : m_manager->TryLaunchGameRepair("http://127.0.0.1:9/NEXT"));
            // One hand-over at a time.
            second = static_cast<int>(m_manager->TryLaunchGamePatch("http://127.0.0.1:9/OTHER"));
        };
        ASSERT_TRUE(Launch(PROCEDURE_KEY_GAME_INSTALL));
        // Waits for the end of the handed-over procedure first, since the install's worker
        // finishes earlier and its end proves nothing about the next one.
        for (int i = 0; i < 1000 && next->ended == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(m_manager->WaitForWorker(10000));
        m_window.m_onNotice = nullptr;
        EXPECT_EQ(first.load(), static_cast<int>(LaunchResult::Queued));
        EXPECT_EQ(second.load(), static_cast<int>(LaunchResult::Busy));
        ASSERT_EQ(next->executes.load(), 1);
        EXPECT_GT(next->began.load(), r.install->ended.load()) << "the next procedure ran alongside the install";
        EXPECT_EQ(next->GetVersionUrl(0), "http://127.0.0.1:9/NEXT\\V\\version");
        // PRO_INSTALL_UNZIP_ERROR is 18785 in the table above, which makes NM_INSTALL_FAILED
        // 18779. The launch's own messages come after this failure: a queued repair sends
        // NM_REPAIR_LAUNCHED when its worker starts, not when the launch is accepted.
        std::vector<UINT> expected{NM_INSTALL_START, 17687, NM_INSTALL_FAILED + 6};
        expected.insert(expected.end(), c.launched.begin(), c.launched.end());
        expected.push_back(c.start);
        expected.push_back(c.key == PROCEDURE_KEY_GAME_PATCH ? NM_GAME_PATCH_NONEED : NM_REPAIR_NONEED);
        EXPECT_EQ(m_window.Sequence(), expected);
        EXPECT_FALSE(m_manager->IsExecuting());
        // The manager goes at the end of the round, before RegisterAll creates the next one and
        // while the window still exists.
        DestroyManager();
        m_manager.reset();
    }
}

// The install's worker ends while the patch it handed over to runs: the patch keeps
// the guard, so the window's repair is refused until the patch has finished.
TEST_F(ManagerTest, TheWorkerThatEndsReleasesOnlyItsOwnClaim) {
    Registered r = RegisterAll();
    r.install->code = PRO_INSTALL_SUCCESS;
    // This notification is the trigger for the hand-over: the handler below launches the patch
    // while the install is still in its run.
    r.install->during = [](FakeProcedure& p) { p.SendNotify(17688); };
    r.patch->hold = true;
    r.patch->code = PRO_GAME_PATCH_SUCCESS;
    r.repair->code = PRO_REPAIR_NO_NEED;
    m_window.m_onNotice = [&](const Notice& n) {
        if (n.msg == 17688) m_manager->TryLaunchGamePatch("http://127.0.0.1:9/R");
    };
    ASSERT_TRUE(Launch(PROCEDURE_KEY_GAME_INSTALL));
    for (int i = 0; i < 1000 && !r.patch->running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(r.patch->running);
    // A non-zero time means the install's run is over, so the claim that still holds below can
    // only be the patch's.
    EXPECT_NE(r.install->ended.load(), 0);
    EXPECT_TRUE(m_manager->IsExecuting());
    // Busy and not Queued: this launch comes from the window on its own, not from a notification
    // that a running procedure is waiting in.
    EXPECT_EQ(OnWindow([&] { return m_manager->TryLaunchGameRepair("http://127.0.0.1:9/R"); }), LaunchResult::Busy);
    EXPECT_EQ(r.repair->executes.load(), 0);

    r.patch->release.Set();
    ASSERT_TRUE(m_manager->WaitForWorker(10000));
    m_window.m_onNotice = nullptr;
    EXPECT_FALSE(m_manager->IsExecuting());
    // The same call as before now gives Started, so the patch's end released the claim that its
    // predecessor's end had left alone.
    EXPECT_EQ(OnWindow([&] { return m_manager->TryLaunchGameRepair("http://127.0.0.1:9/R"); }), LaunchResult::Started);
    ASSERT_TRUE(m_manager->WaitForWorker(10000));
    EXPECT_EQ(r.repair->executes.load(), 1);
}

// A procedure that throws still sends an outcome: its family's first failure.
TEST_F(ManagerTest, AThrowingProcedureSendsAFailureOutcome) {
    Registered r = RegisterAll();
    const std::pair<int, UINT> cases[] = {
        {PROCEDURE_KEY_SELF_PATCH, NM_SELF_PATCH_FAILED},
        {PROCEDURE_KEY_GAME_PATCH, NM_GAME_PATCH_FAILED},
        {PROCEDURE_KEY_GAME_REPAIR, NM_REPAIR_FAILED},
        {PROCEDURE_KEY_GAME_INSTALL, NM_INSTALL_FAILED},
    };
    for (auto [key, failed] : cases) {
        SCOPED_TRACE(key);
        FakeProcedure* p = key == 1 ? r.self : key == 2 ? r.repair : key == 3 ? r.patch : r.install;
        // Thrown on the worker's side, so it has to be caught there: the launch has already
        // returned and has no way to receive it.
        p->during = [](FakeProcedure&) { throw std::bad_alloc(); };
        m_window.Clear();
        ASSERT_TRUE(Launch(key));
        ASSERT_TRUE(m_manager->WaitForWorker(10000));
        auto seq = m_window.Sequence();
        // Stops here on an empty list, because calling back() on it would be undefined. Only the
        // last message is compared, as the launch and the start have sent theirs before the throw.
        ASSERT_FALSE(seq.empty());
        EXPECT_EQ(seq.back(), failed);
        EXPECT_FALSE(m_manager->IsExecuting());
    }
    EXPECT_EQ(Count(Log(), "worker error: std::bad_alloc"), 4);
    // The guard was given back: the next launch runs.
    r.patch->during = nullptr;
    r.patch->code = PRO_GAME_PATCH_NO_NEED;
    ASSERT_TRUE(Launch(PROCEDURE_KEY_GAME_PATCH));
    ASSERT_TRUE(m_manager->WaitForWorker(10000));
    EXPECT_EQ(m_window.Sequence().back(), NM_GAME_PATCH_NONEED);
}

TEST_F(ManagerTest, LaunchesResetTheCancelEventAndToleratesMissingProcedures) {
    CreateManager([&](ProcedureManager& m) {
        // Registering null takes the place of the procedure a normal build has under this key,
        // which is how the test gets a missing one. The launch must then fail with a log line and
        // not dereference it.
        m.RegisterProcedure(PROCEDURE_KEY_GAME_PATCH, nullptr);
        Register(PROCEDURE_KEY_GAME_INSTALL, PROCEDURE_TYPE_GAME_INSTALL);
    });
    EXPECT_EQ(m_manager->GetProcedure(PROCEDURE_KEY_GAME_PATCH), nullptr);
    EXPECT_FALSE(Launch(PROCEDURE_KEY_GAME_PATCH));
    EXPECT_NE(Log().find("procedure 3 is not available"), std::string::npos);

    // The downcast holds because the callback above put a FakeProcedure under this key.
    auto* install = static_cast<FakeProcedure*>(m_manager->GetProcedure(PROCEDURE_KEY_GAME_INSTALL));
    // The procedure sees the manager's event directly, so a cancel left over from an earlier run
    // would end the next one at once if the launch did not reset it.
    m_manager->GetCancelEvent()->Set();
    EXPECT_TRUE(install->IsCancelled());
    ASSERT_TRUE(Launch(PROCEDURE_KEY_GAME_INSTALL));
    // Checked as soon as Launch has returned, so the reset belongs to the launch and not to the
    // end of the run.
    EXPECT_FALSE(install->IsCancelled());
    EXPECT_TRUE(m_manager->WaitForWorker(10000));
}

TEST_F(ManagerTest, WithoutAWindowNothingIsSent) {
    // Building and Init are separate steps here so that the fake can be registered in between and
    // Init be given a null window.
    BuildManager();
    FakeProcedure* p = Register(PROCEDURE_KEY_GAME_PATCH, PROCEDURE_TYPE_GAME_PATCH);
    m_manager->Init(nullptr);
    EXPECT_EQ(m_downloads->GetCommandWindow(), nullptr);
    p->code = PRO_GAME_PATCH_SUCCESS;
    // Without a window the send returns 0 straight away, so a procedure needs no check of its own
    // before it reports a step.
    EXPECT_EQ(p->SendNotify(NM_GAME_PATCH_STEP), 0);
    EXPECT_TRUE(m_manager->LaunchGamePatch("http://127.0.0.1:9/R"));
    EXPECT_TRUE(m_manager->WaitForWorker(10000));
    EXPECT_EQ(p->executes.load(), 1);
    // The test's window exists all the same, and must have received nothing: the manager sends to
    // the window given to Init, not to one it finds.
    EXPECT_TRUE(m_window.Notices().empty());
    m_manager.reset();
}

// ---------------------------------------------------------------- game process

class GameProcessTest : public ManagerTest {
protected:
    // Also runs after a failed assertion, so the game never outlives the test. The message box
    // handler is shared by the tests and refers to locals of the one that set it, so it is cleared
    // here. The base class comes last, once no process runs from the test's folder.
    void TearDown() override {
        StopGame();
        SetMessageBoxHandler(nullptr);
        ManagerTest::TearDown();
    }
    // Starts the stand-in game under the game's name, and waits until it runs.
    void StartGame() {
        std::error_code ec;
        std::filesystem::create_directories("client", ec);
        // Copied to a relative path but started below through m_dir, so this relies on m_dir being
        // the working directory.
        std::filesystem::copy_file(Utf8Path(VQ_STAND_IN_GAME), "client/QUORVENTIDE.exe",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << ec.message();
        int error = 0;
        m_game = StartProcess(m_dir + "/client/QUORVENTIDE.exe", {"60"}, "", &error);
        ASSERT_NE(m_game, nullptr) << "error " << error;
        // A started process need not be visible under its new name at once. Without this wait a
        // check could run too early, find no game and pass without asking.
        ASSERT_TRUE(WaitUntil([] { return FindProcessByNamePrefix("QUORVENTIDE.exe") != nullptr; }, 5000))
            << "the game process did not start";
    }
    // True when the game process was killed within the bound: the code of a kill, or
    // none where the check's own handle took it first.
    bool GameKilled() {
        // On a timeout the handle is kept, so that StopGame can still end the process. Once the
        // process has ended the handle is dropped, so a second call needs another StartGame first.
        if (!m_game->Wait(3000)) return false;
        const int code = m_game->ExitCode();
        m_game.reset();
        // 128 + 9 = 137 is the usual way to express an end by signal 9, SIGKILL. A game that ended
        // by itself with code 0 does not count as killed.
        return code == 128 + 9 || code == -1;
    }
    void StopGame() {
        // Does nothing when no game was started or GameKilled has already dropped the handle, so
        // TearDown can call it in every case.
        if (m_game) m_game->Terminate();
        m_game.reset();
    }
    std::unique_ptr<ProcessHandle> m_game;
};

TEST_F(GameProcessTest, CheckAsksThePlayerAndClosesTheGameOnOk) {
    int asked = 0;
    // The answers are the Windows button codes: 2 is Cancel, 1 is OK. The handler reads this
    // variable by reference, so assigning to it later changes the next answer.
    int answer = 2;
    std::wstring text, title;
    WindowHandle parent = nullptr;
    SetMessageBoxHandler([&](const std::wstring& t, const std::wstring& ti, WindowHandle p, int) {
        ++asked;
        text = t;
        title = ti;
        parent = p;
        return answer;
    });
    // No game: nothing asked.
    EXPECT_TRUE(CheckGameProcess(m_window.Handle()));
    EXPECT_EQ(asked, 0);

    // An ASSERT inside StartGame leaves just that helper. This wrapper makes the test stop too,
    // before it uses a null m_game.
    ASSERT_NO_FATAL_FAILURE(StartGame());
    EXPECT_FALSE(CheckGameProcess(m_window.Handle())); // the player cancels
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(text, L"遊戲主程式正在運行\r\n是否關閉遊戲主程式?");
    EXPECT_EQ(title, L"提示");
    EXPECT_EQ(parent, m_window.Handle());
    // A wait of 0 ms merely asks whether the process has ended; declining must leave the game
    // alone.
    EXPECT_FALSE(m_game->Wait(0)); // still running

    answer = 1;
    EXPECT_TRUE(CheckGameProcess(m_window.Handle()));
    // The count goes up by one per check, so the earlier refusal is not remembered and the player
    // is asked again.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(GameKilled());
}

TEST_F(GameProcessTest, RepairLaunchWaitsForThePlayersAnswer) {
    Registered r = RegisterAll();
    r.repair->code = PRO_REPAIR_NO_NEED;
    int answer = 2;
    SetMessageBoxHandler([&](const std::wstring&, const std::wstring&, WindowHandle, int) { return answer; });
    ASSERT_NO_FATAL_FAILURE(StartGame());
    // Declined: no worker, no notification.
    EXPECT_FALSE(Launch(PROCEDURE_KEY_GAME_REPAIR));
    EXPECT_FALSE(m_manager->IsWorkerRunning());
    // Not even NM_REPAIR_LAUNCHED may appear, so the question has to come before the launch's
    // first message.
    EXPECT_TRUE(m_window.Sequence().empty());
    EXPECT_EQ(r.repair->executes.load(), 0);

    // Accepted: the game is killed and the repair starts at once.
    answer = 1;
    EXPECT_TRUE(Launch(PROCEDURE_KEY_GAME_REPAIR, "http://127.0.0.1:9/REPAIR"));
    ASSERT_TRUE(m_manager->WaitForWorker(10000));
    EXPECT_TRUE(GameKilled());
    EXPECT_EQ(r.repair->executes.load(), 1);
    EXPECT_EQ(r.repair->GetVersionUrl(0), "http://127.0.0.1:9/REPAIR\\V\\version");
    EXPECT_EQ(m_window.Sequence(), (std::vector<UINT>{NM_REPAIR_LAUNCHED, NM_REPAIR_START, NM_REPAIR_NONEED}));
}
