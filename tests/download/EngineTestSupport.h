#pragma once
// What the tests of both download engines share: a window that records what an
// engine sends it, a fixture in a temporary current folder with "temp_d" and "out",
// one attempt in the download step's calling order, and a byte pattern.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "download/CAutoDownload.h"
#include "download/CurlGlobal.h"
#include "platform/FileSystem.h"
#include "platform/MessageLoopThread.h"
#include "platform/Window.h"
#include "support/TestServers.h"

using Clock = std::chrono::steady_clock;

struct Message {
    UINT msg;
    WPARAM wParam;
    std::uint32_t status;
    bool hasProgress;
    std::int64_t total;
    std::int64_t downloaded;
    Clock::time_point when;
};

// A window on its own thread that records what the engine sends it, reading the
// engine back through lParam as the real receiver does.
class RecordingWindow {
public:
    RecordingWindow()
        : m_window(m_loop, [this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
              auto* engine = reinterpret_cast<CAutoDownload*>(l);
              Message m{msg, w, engine->GetStatus(), false, 0, 0, Clock::now()};
              m.hasProgress = engine->GetProgress(m.total, m.downloaded);
              if (m_onMessage) m_onMessage(engine, m);
              std::lock_guard<std::mutex> lock(m_mutex);
              m_messages.push_back(m);
              return 1;
          }) {}
    WindowHandle Handle() { return &m_window; }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    std::vector<std::uint32_t> Statuses() {
        std::vector<std::uint32_t> s;
        for (const Message& m : Messages())
            if (m.msg == WM_DOWNLOAD_STATUS) s.push_back(m.status);
        return s;
    }
    std::function<void(CAutoDownload*, const Message&)> m_onMessage;

private:
    MessageLoopThread m_loop;
    Window m_window;
    std::mutex m_mutex;
    std::vector<Message> m_messages;
};

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CurlGlobalInit(); }
    static void TearDownTestSuite() { CurlGlobalCleanup(); }

    void SetUp() override {
        ASSERT_TRUE(m_dir.Enter("vqdl-"));
        ASSERT_TRUE(MakeFolder("temp_d"));
        ASSERT_TRUE(MakeFolder("out"));
    }
    void TearDown() override {
        if (!m_dir.Leave()) ADD_FAILURE() << "cannot return to " << m_dir.Previous();
    }

    // One attempt in the order the download step uses.
    std::uint32_t Download(CAutoDownload& engine, const std::string& url, const std::string& local,
                           WindowHandle window = nullptr, int id = 3) {
        if (!engine.Prepare(url, local, window, id)) return engine.GetStatus();
        engine.Run();
        engine.Wait(true);
        std::uint32_t status = engine.GetStatus();
        engine.Reset();
        return status;
    }

    static bool Exists(const std::string& path) { return PathExists(path); }

    TempCurrentDir m_dir;
};

inline std::string Pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}
