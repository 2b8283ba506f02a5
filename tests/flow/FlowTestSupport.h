/*
 * Lets a test drive the launcher's flow in its own process and read back what the flow asked for.
 * The window and analytics doubles record calls under a lock; a condition variable tells a waiting
 * test that the dialog ended or an event came. The procedure double answers a launch with a preset
 * result and starts nothing, so a test sends the later notifications itself. ScriptedBoxes and
 * Installation change state the whole process shares (the box handler, the current folder,
 * environment variables), so where they are nested the inner one must end first.
 */
#pragma once
// Recording doubles of the main window, the procedure manager and the analytics
// reporter, scripted message boxes, and a temporary installation folder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/flow/FlowServices.h"
#include "app/flow/ILauncherView.h"
#include "app/flow/IProcedureLauncher.h"
#include "platform/MessageBox.h"
#include "support/TestServers.h"

namespace flowtest {

namespace fs = std::filesystem;

// The main window as the flow sees it. Calls may come from a loop thread while the
// test thread looks, so everything is under one lock.
class RecordingView : public ILauncherView {
public:
    void SetLabelText(int id, const std::wstring& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        labels[id] = text;
        // The call list keeps the label's id but not its text. It serves for order and counts,
        // such as "label 1021" being written twice by one notification.
        calls.push_back("label " + std::to_string(id));
    }
    void InvalidateLabel(int id) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        invalidated.push_back(id);
        calls.push_back("invalidate " + std::to_string(id));
    }
    void SetProgressPos(int position) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        barPositions.push_back(position);
        calls.push_back("pos " + std::to_string(position));
    }
    void ShowProgressPercent(int percent) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        barPercents.push_back(percent);
        calls.push_back("percent " + std::to_string(percent));
    }
    void StepProgress() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++steps;
        calls.push_back("step");
    }
    void EnableStartButton(bool enable) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        startEnabled = enable;
        calls.push_back(enable ? "enable start" : "disable start");
    }
    void StartTimer(unsigned id, unsigned periodMs) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        timersStarted.push_back({id, periodMs});
        calls.push_back("start timer");
    }
    void StopTimer(unsigned id) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        timersStopped.push_back(id);
        calls.push_back("stop timer");
    }
    void EndDialog() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++ended;
            calls.push_back("end");
        }
        // Signalled after the inner block has released the lock, so a thread woken in WaitEnded
        // can take the mutex at once.
        m_changed.notify_all();
    }
    void RestartInstalledLauncher(bool repaire) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        restarts.push_back(repaire);
        calls.push_back("restart");
    }
    WindowHandle GetWindowHandle() const override { return window; }

    std::wstring Label(int id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Looked up with find, not with [], because [] would add an empty entry for an unset id
        // and so change the labels map, which a test compares as a whole.
        auto it = labels.find(id);
        return it == labels.end() ? std::wstring() : it->second;
    }
    int Ended() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return ended;
    }
    bool WaitEnded(int milliseconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before waiting, so an EndDialog that came earlier returns true
        // at once. False means the time ran out.
        return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return ended > 0; });
    }
    // Forgets what was recorded so far (the labels' texts stay).
    void ClearLog() {
        // The start button's state, the number of ends and the restarts also stay, so those checks
        // still cover the whole life of the view.
        std::lock_guard<std::mutex> lock(m_mutex);
        calls.clear();
        barPositions.clear();
        barPercents.clear();
        steps = 0;
        invalidated.clear();
        timersStarted.clear();
        timersStopped.clear();
    }

    // Tests read these fields directly, without the lock. Do that only when no other thread can be
    // calling the view; Label, Ended and WaitEnded take the lock.
    WindowHandle window = nullptr;
    std::map<int, std::wstring> labels;
    std::vector<std::string> calls;
    std::vector<int> barPositions;
    std::vector<int> barPercents;
    int steps = 0;
    std::vector<int> invalidated;
    bool startEnabled = false;
    std::vector<std::pair<unsigned, unsigned>> timersStarted;
    std::vector<unsigned> timersStopped;
    int ended = 0;
    std::vector<bool> restarts;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The procedure manager's launches, recorded as "Init", "SelfPatch",
// "GamePatch <url>", "Repair <url>", "Install <url>".
class RecordingProcedures : public IProcedureLauncher {
public:
    void Init(WindowHandle mainWindow) override {
        initWindow = mainWindow;
        launches.push_back("Init");
    }
    LaunchResult LaunchSelfPatch() override {
        launches.push_back("SelfPatch");
        return result;
    }
    LaunchResult LaunchGamePatch(const std::string& baseUrl) override {
        launches.push_back("GamePatch " + baseUrl);
        return result;
    }
    LaunchResult LaunchGameRepair(const std::string& baseUrl) override {
        // Recorded before the answer is chosen, so a declined repair shows in the launches too.
        // With repairAccepted false, result is not looked at.
        launches.push_back("Repair " + baseUrl);
        return repairAccepted ? result : LaunchResult::Declined;
    }
    LaunchResult LaunchGameInstall(const std::string& baseUrl) override {
        launches.push_back("Install " + baseUrl);
        return result;
    }

    WindowHandle initWindow = nullptr;
    // What every launch answers; repairAccepted false: the player keeps the game.
    LaunchResult result = LaunchResult::Started;
    bool repairAccepted = true;
    std::vector<std::string> launches;
};

using EventList = std::vector<std::pair<std::wstring, std::wstring>>;

// Analytics events as they are handed over (from any thread).
class RecordingAnalytics {
public:
    AnalyticsSink Sink() {
        // The sink holds a plain pointer to this object, so the recorder must outlive whatever was
        // given the sink.
        return [this](const std::wstring& name, const std::wstring& value) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_events.emplace_back(name, value);
            }
            m_changed.notify_all();
        };
    }
    EventList Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }
    bool WaitCount(std::size_t count, int milliseconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counts the events since the last Clear and returns at once when there are enough
        // already.
        return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [&] { return m_events.size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    EventList m_events;
};

// One message box as the handler received it, recorded before its answer is taken from the script.
struct BoxShown {
    std::wstring text;
    std::wstring title;
    WindowHandle parent;
    int form;
};

// Answers the launcher's boxes from a script (1 OK when the script runs out) and
// records each one. Restores the default handler when it goes.
class ScriptedBoxes {
public:
    explicit ScriptedBoxes(std::deque<int> answers = {}) : m_answers(std::move(answers)) {
        // The handler refers to this object, and installing it replaces the handler set before:
        // while a nested ScriptedBoxes lives, it gets the boxes and the outer one records nothing.
        SetMessageBoxHandler(
            [this](const std::wstring& text, const std::wstring& title, WindowHandle parent, int form) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_shown.push_back({text, title, parent, form});
                if (m_answers.empty()) return 1;
                int answer = m_answers.front();
                m_answers.pop_front();
                return answer;
            });
    }
    // Sets an empty handler and not the one that was there before. After a nested ScriptedBoxes
    // ends, the outer one gets no more boxes, so a test that needs them makes a new one.
    ~ScriptedBoxes() { SetMessageBoxHandler({}); }
    void Answer(int answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(answer);
    }
    std::vector<BoxShown> Shown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }

private:
    std::mutex m_mutex;
    std::deque<int> m_answers;
    std::vector<BoxShown> m_shown;
};

// An installation laid out in a fresh temporary folder: root/launcher (made the
// current folder while the object lives) beside root/client. The registry store and
// the temporary folder of the launcher are moved into it as well.
class Installation {
public:
    Installation() {
        const std::string made = MakeTempDir("flowtest.");
        // Thrown before the current folder or the environment is touched; the destructor does not
        // run for a constructor that throws, so nothing would undo those changes.
        if (made.empty()) throw std::runtime_error("no temporary folder");
        root = Utf8Path(made);
        launcher = root / "launcher";
        client = root / "client";
        // The launcher's private temporary and cache folders.
        temp = root / "run" / "quorventide";
        // Only a path, like temp: neither folder is created here, just the "run" folder above
        // temp.
        cache = root / "cache" / "quorventide";
        fs::create_directories(launcher);
        fs::create_directories(client);
        fs::create_directories(root / "run");
        m_oldCwd = fs::current_path();
        fs::current_path(launcher);
        // The old values must be saved before the SetTestEnv calls below, or the destructor would
        // put the test's own values back. TMPDIR is not set here, only saved and restored.
        Remember("TMPDIR");
        Remember("XDG_RUNTIME_DIR");
        Remember("XDG_CACHE_HOME");
        Remember("VQ_REGISTRY_FILE");
        SetTestEnv("XDG_RUNTIME_DIR", PathUtf8(root / "run"));
        SetTestEnv("XDG_CACHE_HOME", PathUtf8(root / "cache"));
        SetTestEnv("VQ_REGISTRY_FILE", PathUtf8(root / "registry.store"));
    }
    ~Installation() {
        std::error_code ec;
        // The process leaves the folder before it is removed. The error code forms keep the
        // destructor from throwing.
        fs::current_path(m_oldCwd, ec);
        for (auto& [name, value] : m_oldEnv) {
            // A variable that was not set is removed again, which differs from setting it to an
            // empty text.
            if (value.first)
                SetTestEnv(name, value.second);
            else
                UnsetTestEnv(name);
        }
        fs::remove_all(root, ec);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    static void Write(const fs::path& path, const std::string& content) {
        // Replaces a file that is already there. The folder must exist, as it is not created here.
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    static std::string Read(const fs::path& path) {
        // A file that cannot be opened reads as an empty text, so a log that does not exist yet
        // can be read for a "before" state.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path root, launcher, client, temp, cache;

private:
    void Remember(const char* name) {
        // The text is copied at once, because the pointer getenv returns may not survive a later
        // change of the environment.
        const char* value = std::getenv(name);
        m_oldEnv[name] = {value != nullptr, value ? value : ""};
    }
    fs::path m_oldCwd;
    std::map<std::string, std::pair<bool, std::string>> m_oldEnv;
};

} // namespace flowtest
