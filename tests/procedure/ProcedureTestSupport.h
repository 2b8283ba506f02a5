#pragma once
// Helpers of the procedure tests: a main window on its own thread that records the
// notifications it gets, a stand-in procedure, and a fixture that runs each test in
// a fresh current folder (the launcher's folder) with a manager on that window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/CAutoDownload.h"
#include "platform/Event.h"
#include "platform/MessageLoopThread.h"
#include "platform/Window.h"
#include "procedure/DownloadService.h"
#include "procedure/Notifications.h"
#include "procedure/ProcedureBase.h"
#include "procedure/ProcedureManager.h"
#include "support/TestServers.h"

inline bool FileExistsForTest(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(Utf8Path(path), ec);
}

// Removes a file when it is there.
inline void RemoveFileForTest(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(Utf8Path(path), ec);
}

inline bool CreateDirRecursiveForTest(const std::string& path) {
    return WriteTestFile(path + "/.keep", "");
}

struct Notice {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::string text; // the lParam text of NM_DOWNLOAD_SPEED
    std::chrono::steady_clock::time_point when;
};

class MainWindow {
public:
    MainWindow()
        : m_window(m_loop, [this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
              Notice n{msg, w, l, {}, std::chrono::steady_clock::now()};
              if (msg == NM_DOWNLOAD_SPEED && l) n.text = reinterpret_cast<const char*>(l);
              {
                  std::lock_guard<std::mutex> lock(m_mutex);
                  m_notices.push_back(n);
              }
              if (m_onNotice) m_onNotice(n);
              return 1;
          }) {}
    WindowHandle Handle() { return &m_window; }
    MessageLoopThread& Loop() { return m_loop; }
    std::vector<Notice> Notices() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices;
    }
    // The numbers of the notifications, leaving out download progress and speed.
    std::vector<UINT> Sequence() {
        std::vector<UINT> s;
        for (const Notice& n : Notices())
            if (n.msg != NM_DOWNLOAD_PROGRESS && n.msg != NM_DOWNLOAD_SPEED) s.push_back(n.msg);
        return s;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.clear();
    }
    // Runs on the window's thread for every notification (set before launching).
    std::function<void(const Notice&)> m_onNotice;

private:
    MessageLoopThread m_loop;
    Window m_window;
    std::mutex m_mutex;
    std::vector<Notice> m_notices;
};

// A procedure that returns a chosen code, optionally holding its Execute until
// released, and exposes the download helpers of the base.
class FakeProcedure : public ProcedureBase {
public:
    explicit FakeProcedure(int type) : ProcedureBase("\\V\\version", "\\V\\F_"), m_type(type) {}
    int GetType() override { return m_type; }
    void Init(WindowHandle window, const std::string& configPath, Event* cancelEvent) override {
        m_hWnd = window;
        m_hCancelEvent = cancelEvent;
        m_configPath = configPath;
        ++inits;
    }
    int Execute() override {
        running = true;
        ++executes;
        began = ++Clock();
        struct Ended {
            FakeProcedure& p;
            ~Ended() {
                p.ended = ++Clock();
                p.running = false;
            }
        } ended{*this};
        if (during) during(*this);
        if (hold) release.Wait(20000);
        return code;
    }
    // A count shared by all fakes: when each Execute began and ended, in order.
    static std::atomic<int>& Clock() {
        static std::atomic<int> clock{0};
        return clock;
    }
    void MirrorClientFolder() override { ++mirrors; }

    using ProcedureBase::DownloadFromFolders;
    using ProcedureBase::DownloadVersionFile;
    using ProcedureBase::IsCancelled;
    using ProcedureBase::SendNotify;

    std::atomic<int> code{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> running{false};
    std::atomic<int> inits{0};
    std::atomic<int> executes{0};
    std::atomic<int> mirrors{0};
    std::atomic<int> began{0};
    std::atomic<int> ended{0};
    // Runs inside Execute on the worker (before the hold): a notification, a throw.
    std::function<void(FakeProcedure&)> during;
    Event release{true, false};
    std::string m_configPath;

private:
    int m_type;
};

class ProcedureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_cwd.Enter("vqproc-"));
        m_dir = m_cwd.Path();
    }
    void TearDown() override {
        DestroyManager();
        const std::string previous = m_cwd.Previous();
        if (!m_cwd.Leave()) ADD_FAILURE() << "cannot return to " << previous;
    }

    // Creates the manager with a download service of m_downloadSettings, lets
    // prepare() register procedures, then Init on the window's thread, as the window
    // does at the end of its initialisation.
    void CreateManager(const std::function<void(ProcedureManager&)>& prepare = {}) {
        m_window.Loop().Call([&] {
            BuildManager();
            if (prepare) prepare(*m_manager);
            m_manager->Init(m_window.Handle());
        });
    }
    // The manager alone, on the calling thread: neither registered nor initialised.
    void BuildManager() {
        auto downloads = std::make_unique<DownloadService>(m_downloadSettings);
        m_downloads = downloads.get();
        m_manager = std::make_unique<ProcedureManager>(std::move(downloads));
    }
    void DestroyManager() {
        if (!m_manager) return;
        EXPECT_TRUE(m_manager->WaitForWorker(20000));
        m_window.Loop().Call([&] { m_manager.reset(); });
        m_downloads = nullptr;
    }
    FakeProcedure* Register(int key, int type) {
        auto p = std::make_unique<FakeProcedure>(type);
        FakeProcedure* raw = p.get();
        m_manager->RegisterProcedure(key, std::move(p));
        return raw;
    }
    template <typename F>
    auto OnWindow(F&& fn) {
        return m_window.Loop().Call(std::forward<F>(fn));
    }
    std::string Log() { return ReadTestFile("Launch.log"); }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    TempCurrentDir m_cwd;
    std::string m_dir;
    MainWindow m_window;
    std::unique_ptr<ProcedureManager> m_manager;
    // What the next CreateManager builds its download service with.
    DownloadSettings m_downloadSettings;
    // The download service of m_manager (owned by it).
    DownloadService* m_downloads = nullptr;
};
