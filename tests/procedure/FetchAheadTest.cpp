// The downloads ahead of a procedure's loop (FetchAhead) on the manager's lanes,
// against the scripted server: the bound on what runs ahead, the order in which the
// loop takes files, what is discarded, and how a stop or a cancel ends the transfers.
#include <algorithm>
#include <map>
#include <set>

#include "ProcedureTestSupport.h"
#include "platform/FileSystem.h"
#include "procedure/FetchAhead.h"
#include "util/FileUtil.h"

namespace {

class FetchAheadTest : public ProcedureTest {
protected:
    // A manager with two lanes ahead, and hooks that fetch item i from the server
    // into ahead\<i>.
    void SetUpLanes(const std::string& routes) {
        ASSERT_TRUE(WriteTestFile("launcher.ini", "[download]\nparallel=2\n"));
        ASSERT_TRUE(m_server.Start(routes));
        CreateManager();
        ASSERT_EQ(m_downloads->GetAheadLanes(), 2);
        m_hooks.needs = [this](int i, const std::atomic<bool>&) { return m_needs.count(i) > 0; };
        m_hooks.fetch = [this](int i, int lane, const std::atomic<bool>& stop) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                EXPECT_TRUE(m_lanesBusy.insert(lane).second) << "lane " << lane << " used twice at once";
                m_maxBusy = std::max<int>(m_maxBusy, static_cast<int>(m_lanesBusy.size()));
            }
            const bool ok = m_downloads->DownloadAhead(lane, m_server.BaseUrl() + "\\f" + std::to_string(i), Path(i), 2,
                                                       1 << 20, CacheUse::Fresh, stop);
            std::lock_guard<std::mutex> guard(m_lock);
            m_lanesBusy.erase(lane);
            return ok;
        };
        m_hooks.discard = [this](int i) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_discarded.push_back(i);
            DeleteFileEntry(Path(i));
        };
    }

    static std::string Path(int i) { return "ahead\\" + std::to_string(i); }

    std::vector<std::string> TempFiles() {
        std::vector<std::string> found;
        for (const std::string& f : FilesBelow("temp_d"))
            if (f.find("~Vq.") != std::string::npos) found.push_back(f);
        return found;
    }

    ScriptedServer m_server;
    FetchAhead::Hooks m_hooks;
    std::set<int> m_needs;
    std::mutex m_lock;
    std::set<int> m_lanesBusy;
    int m_maxBusy = 0;
    std::vector<int> m_discarded;
};

} // namespace

TEST_F(FetchAheadTest, TheLoopTakesReadyFilesInOrderAndWhatItSkipsIsDiscarded) {
    SetUpLanes(R"({"*": {"body_size": 3000, "delay": 0.02}})");
    for (int i = 0; i < 30; ++i)
        if (i % 3 != 0) m_needs.insert(i);
    // The loop passes item 7 by (as a loop does with a file that turned out current).
    const int skipped = 7;
    std::vector<int> ready, own;
    {
        FetchAhead ahead(m_downloads, m_manager->GetCancelEvent(), 0, 29, "ahead", m_hooks);
        EXPECT_FALSE(ahead.Take(1)); // nothing runs before Start
        for (int i = 1; i < 30; ++i) {
            if (!m_needs.count(i) || i == skipped) continue;
            ahead.Start(i + 1);
            if (ahead.Take(i)) {
                EXPECT_EQ(GetFileLength(Path(i)), 3000) << i;
                DeleteFileEntry(Path(i));
                ready.push_back(i);
            } else {
                // The loop's own download, as long as one from the server takes.
                EXPECT_TRUE(
                    m_downloads->DownloadFile(m_server.BaseUrl() + "\\f" + std::to_string(i), "own", 2, 1 << 20));
                own.push_back(i);
            }
            // What runs ahead never passes the lanes.
            EXPECT_LE(static_cast<int>(FilesBelow("ahead").size()), 2);
        }
        EXPECT_TRUE(FileExistsForTest("ahead"));
    }
    // Item 1 started the lanes; later the loop fetches only what no lane had begun
    // when it came (it takes a ready file at once, so it may catch up with them).
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.front(), 1);
    EXPECT_EQ(ready.size() + own.size(), m_needs.size() - 1);
    EXPECT_GT(ready.size(), own.size());
    EXPECT_EQ(m_discarded, std::vector<int>{skipped});
    EXPECT_EQ(m_maxBusy, 2);
    EXPECT_FALSE(FileExistsForTest("ahead"));
    EXPECT_TRUE(TempFiles().empty());
    // Each item needed fetched once, by a lane or by the loop; none that needs nothing.
    std::map<int, int> requests;
    for (const auto& r : m_server.Requests()) ++requests[std::stoi(r.path.substr(2))];
    for (int i : m_needs) EXPECT_EQ(requests[i], 1) << i;
    EXPECT_EQ(requests.size(), m_needs.size());
    m_server.Stop();
}

TEST_F(FetchAheadTest, AStopOrACancelEndsEveryTransferWithinASecond) {
    SetUpLanes(R"({"*": {"body_size": 3000, "delay": 30}})");
    for (int i = 0; i < 10; ++i) m_needs.insert(i);
    for (const bool byCancel : {false, true}) {
        SCOPED_TRACE(byCancel ? "cancel" : "stop");
        m_server.ClearRequests();
        m_manager->GetCancelEvent()->Reset();
        FetchAhead ahead(m_downloads, m_manager->GetCancelEvent(), 0, 9, "ahead", m_hooks);
        ahead.Start(1);
        ASSERT_TRUE(m_server.WaitForRequests(2, 10000));
        for (int k = 0; k < 200 && TempFiles().size() < 2; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(TempFiles().size(), 2u);
        const auto start = std::chrono::steady_clock::now();
        if (byCancel) {
            m_manager->GetCancelEvent()->Set();
            while (!TempFiles().empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The loop that reaches an item fetched ahead then fetches it itself.
            EXPECT_FALSE(ahead.Take(1));
        } else {
            ahead.Stop();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
        EXPECT_TRUE(TempFiles().empty());
        ahead.Stop();
        EXPECT_FALSE(FileExistsForTest("ahead"));
        // Nothing was started after the stop.
        EXPECT_EQ(m_server.Requests().size(), 2u);
    }
    m_manager->GetCancelEvent()->Reset();
    m_server.Stop();
}
