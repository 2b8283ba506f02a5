#pragma once
// Helpers of the repair tests: running vqpublish and other programs, folder
// snapshots, a window that records notifications, the fixture of the end-to-end
// runs in this process, and a process-wide TMPDIR of
// our own (so that the shared "GameInfo.ini.UnCypt" never meets another test
// program's).
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/MessageLoopThread.h"
#include "platform/Window.h"
#include "procedure/ProcedureManager.h"
#include "signature/UpdateSignature.h"
#include "support/EndToEndTest.h"
#include "support/TestDownloads.h"

struct ProgramResult {
    int exitCode = -1;
    std::string out, err;
};

// Runs a program of this system with args (no shell), waits at most timeoutMs;
// exitCode -1 when it could not start or was killed after the time-out, 128 + the
// signal for a program that a signal ended (Windows: one terminated with that code).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 120000);
// Whether this build knows a publishing tool: the Linux build's own; in the Windows
// build the Linux one named by VQ_HOST_PUBLISH_EXE, run through the host's bridge.
bool PublishAvailable();
// Skips the running test when there is no publishing tool to run.
#define VQ_SKIP_WITHOUT_PUBLISH()                                                                                      \
    if (!PublishAvailable()) GTEST_SKIP() << "no publishing tool: configure with VQ_HOST_PUBLISH_EXE"
// vqpublish with args (a path of the test's in an argument is handed to the host's
// tool by its host path).
ProgramResult RunPublish(const std::vector<std::string>& args);
// The host's python3 -c code args...; its standard output.
std::string RunPython(const std::string& code, const std::vector<std::string>& args = {});

// Copies a folder tree (files and folders) into target, creating it; files there are
// replaced.
void CopyTree(const std::string& source, const std::string& target);
// Copies the file source over target (made with its folders when missing). False when
// source is no file or target cannot be written.
bool ReplaceWithCopy(const std::string& source, const std::string& target);
// Every file below root (relative path -> content), skipping the relative
// folders named in skip (exact first component).
std::map<std::string, std::string> Snapshot(const std::string& root, const std::vector<std::string>& skip = {});
bool Exists(const std::string& path);
bool IsDir(const std::string& path);
// Number of times needle occurs in text.
int CountOf(const std::string& text, const std::string& needle);

// Publishes source as one version of a server tree below mirrorRoot:
//   mirrorRoot/<tree>/version and mirrorRoot/<tree>/<folderPrefix><version>/...
// (tree "LauncherVersion" with prefix "Launcher_", or "GameVersion" with "Game_").
// extra: more options for "vqpublish manifest" (--scramble, --sign KEY, ...);
// signKey: also signs the version file. Fails the calling test on a tool error.
void PublishTree(const std::string& mirrorRoot, const std::string& tree, const std::string& folderPrefix,
                 const std::string& version, const std::string& source, const std::vector<std::string>& extra = {},
                 const std::string& signKey = "");

struct Notice {
    unsigned msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::string text; // copied text payload for the messages that carry one
};

// A window on its own loop thread that records every notification it receives.
class RecorderWindow {
public:
    RecorderWindow();
    ~RecorderWindow();
    WindowHandle Handle() { return m_window.get(); }
    std::vector<Notice> Notices() const;
    // The notices with this message number.
    std::vector<Notice> Of(unsigned msg) const;
    // Waits (bounded) until a notice with one of these numbers has arrived.
    bool WaitFor(const std::vector<unsigned>& msgs, int timeoutMs) const;
    void Clear();
    // Called on the window's thread with each notice once it is recorded, before the
    // sender's call returns (set it before anything is sent).
    void OnNotice(std::function<void(const Notice&)> onNotice) { m_onNotice = std::move(onNotice); }

private:
    MessageLoopThread m_loop;
    std::unique_ptr<Window> m_window;
    mutable std::mutex m_mutex;
    std::vector<Notice> m_notices;
    std::function<void(const Notice&)> m_onNotice;
};

// What the window was told, one line per notice ("msg wParam lParam text", with a
// pointer to a text or to counts left out), without the download progress and speed,
// which depend on timing.
std::vector<std::string> ProtocolOf(const RecorderWindow& window);

// The outcome code that a worker's final notification stands for, -1 when none came:
// a failure notification (one number per failure, from failedFirst on) stands for
// firstFailedCode plus its offset; then the "no need" and "done" notifications.
struct FinalNotifications {
    unsigned failedFirst;
    int firstFailedCode;
    unsigned noNeed;
    int noNeedCode;
    unsigned done;
    int doneCode;
};
int FinalOutcome(const RecorderWindow& window, const FinalNotifications& final);
// The outcome code of each procedure's run, from its final notification; -1 when
// none came.
int RepairOutcome(const RecorderWindow& window);
int SelfPatchOutcome(const RecorderWindow& window);
int PatchOutcome(const RecorderWindow& window);
int InstallOutcome(const RecorderWindow& window);

// Changes the current folder for a scope and restores it afterwards.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::string& dir);
    ~ScopedCurrentDir();

private:
    std::string m_old;
};

// An end-to-end test that runs the procedures in this process: the launcher's folder
// is the current one, every volume has room (m_downloadSettings), message boxes are counted and answered
// with m_boxAnswer, and the update key is none again afterwards.
class InProcessEndToEnd : public EndToEndTest {
protected:
    using EndToEndTest::EndToEndTest;

    void SetUp() override {
        EndToEndTest::SetUp();
        if (HasFatalFailure()) return;
        VQ_SKIP_WITHOUT_PUBLISH();
        m_cwd = std::make_unique<ScopedCurrentDir>(m_launcher);
        // Each test its own settings store: the releases one test's signed trees leave
        // taken must not meet another test's trees published in the same second.
        if (const char* store = std::getenv("VQ_REGISTRY_FILE")) m_programStore = store;
        SetTestEnv("VQ_REGISTRY_FILE", m_root + "/registry.store");
        SetMessageBoxHandler([this](const std::wstring&, const std::wstring&, WindowHandle, int) {
            ++m_boxes;
            return m_boxAnswer;
        });
    }

    void TearDown() override {
        m_cwd.reset();
        SetMessageBoxHandler({});
        SetUpdatePublicKeyForTesting("");
        if (m_programStore.empty()) {
            UnsetTestEnv("VQ_REGISTRY_FILE");
        } else {
            SetTestEnv("VQ_REGISTRY_FILE", m_programStore);
        }
        EndToEndTest::TearDown();
    }

    // What every manager of these tests builds its download service with: downloads
    // go to a real folder whatever volume it is on.
    DownloadSettings m_downloadSettings = LargeVolumeDownloads();
    std::unique_ptr<ScopedCurrentDir> m_cwd;
    std::string m_programStore;
    int m_boxes = 0;
    int m_boxAnswer = 1;
};
