// Hashing ahead of the repair's loop on real files in a temporary folder: what the
// loop is handed, how far the thread runs ahead, and how it ends on a cancel. The
// repair's own run with and without it: RepairEndToEnd.HashAheadSendsAndLogsWhatTheLoopAloneDoes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "checksum/VqChecksum.h"
#include "procedure/HashAhead.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMiB = std::int64_t(1) << 20;

// The CRC-32 texts of files by Python's zlib, in order: the value's bytes, least
// significant first, as the manifest writes them.
std::vector<std::string> ReferenceCrcs(const std::vector<std::string>& paths) {
    std::vector<std::string> argv = {kHostPython, "-c",
                                     "import sys,zlib\n"
                                     "for p in sys.argv[1:]:\n"
                                     " c=0\n"
                                     " with open(p,'rb') as f:\n"
                                     "  for b in iter(lambda: f.read(1<<20), b''): c=zlib.crc32(b,c)\n"
                                     " print(c.to_bytes(4,'little').hex().upper())"};
    for (const auto& p : paths) argv.push_back(HostPath(p));
    std::string text;
    std::vector<std::string> out;
    if (RunHostProgram(argv, &text) != 0) return out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out.push_back(line.substr(0, 8));
    return out;
}

// A file of size bytes that are all zero, without writing them (a hole where the
// file system has them).
bool MakeSparse(const std::string& path, std::int64_t size) {
    if (!WriteTestFile(path, "")) return false;
    std::error_code ec;
    fs::resize_file(Utf8Path(path), static_cast<std::uintmax_t>(size), ec);
    return !ec;
}

class HashAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("vqhashahead-");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { RemoveTree(m_dir); }

    // Files f<k> of the given contents as jobs with indexes 1, 2, ...
    std::vector<HashAhead::Job> SmallJobs(int count, std::size_t bytes) {
        std::vector<HashAhead::Job> jobs;
        for (int k = 1; k <= count; ++k) {
            std::string path = m_dir + "/f" + std::to_string(k);
            EXPECT_TRUE(WriteTestFile(path, std::string(bytes, static_cast<char>('a' + k % 26)) + std::to_string(k)));
            jobs.push_back({k, path, static_cast<std::int64_t>(fs::file_size(path))});
        }
        return jobs;
    }

    static std::vector<std::string> Paths(const std::vector<HashAhead::Job>& jobs) {
        std::vector<std::string> paths;
        for (const auto& job : jobs) paths.push_back(job.path);
        return paths;
    }

    std::string m_dir;
};

} // namespace

// The loop is handed each job's CRC text in order, whether the thread or the loop's
// own thread hashed it; what the thread cannot vouch for is left to the loop.
TEST_F(HashAheadTest, HandsOverTheCrcOfEachUnchangedFileInOrder) {
    std::vector<HashAhead::Job> jobs = SmallJobs(60, 3000);
    // Index 4 is not a job; of the jobs, the 7th has a manifest size other than its
    // file's, the 9th's file is missing, the 12th is replaced (a new file of the same
    // size) after it was hashed, and the loop passes the 20th without asking.
    for (auto& job : jobs) job.index = job.index >= 4 ? job.index + 1 : job.index;
    jobs[6].size += 1;
    fs::remove(jobs[8].path);
    std::vector<std::string> present = Paths(jobs);
    present.erase(present.begin() + 8);
    std::vector<std::string> expected = ReferenceCrcs(present);
    ASSERT_EQ(expected.size(), jobs.size() - 1);
    expected.insert(expected.begin() + 8, "");

    HashAhead ahead(jobs, [] { return false; });
    ASSERT_TRUE(ahead.Start());
    // The thread claims the first kMaxJobsAhead jobs before the loop asks for any;
    // the 12th is hashed once it has begun the 14th.
    ASSERT_TRUE(WaitUntil([&] { return ahead.StartedAheadCount() >= 14; }, 10000));
    const std::string replaced = jobs[11].path + ".new";
    ASSERT_TRUE(WriteTestFile(replaced, std::string(static_cast<std::size_t>(jobs[11].size), 'Z')));
    fs::rename(replaced, jobs[11].path);
    ASSERT_TRUE(WaitUntil([&] { return ahead.StartedAheadCount() >= HashAhead::kMaxJobsAhead; }, 10000));

    std::string text;
    int handedCount = 0;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        SCOPED_TRACE(jobs[k].index);
        if (jobs[k].index == 5) {
            EXPECT_FALSE(ahead.Take(4, text));
        }
        if (k == 19) continue;
        text = "unchanged";
        const bool handed = ahead.Take(jobs[k].index, text);
        handedCount += handed ? 1 : 0;
        if (k == 6 || k == 8 || k == 11) {
            EXPECT_FALSE(handed);
            EXPECT_EQ(text, "unchanged");
        } else if (handed) {
            EXPECT_EQ(text, expected[k]);
        } else {
            // Only a job the thread had not claimed yet is left to the loop.
            EXPECT_GE(k, static_cast<std::size_t>(HashAhead::kMaxJobsAhead));
            EXPECT_EQ(text, "unchanged");
        }
    }
    // All of the first kMaxJobsAhead but the three it cannot vouch for and the one passed.
    EXPECT_GE(handedCount, HashAhead::kMaxJobsAhead - 4);
    EXPECT_TRUE(WaitUntil([&] { return !ahead.IsRunning(); }, 5000));
}

// The thread claims files only while it is at most kMaxJobsAhead jobs and
// kMaxBytesAhead bytes ahead of the loop (the job the loop waits for always), and
// goes on as the loop takes its results.
TEST_F(HashAheadTest, StaysWithinItsBoundsAheadOfTheLoop) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> sizes; // sparse files
        int claimedAtFirst;              // before the loop takes anything
        int claimedAfterOneTake;
    };
    const std::vector<Case> cases = {
        {"many small files", std::vector<std::int64_t>(40, 4096), HashAhead::kMaxJobsAhead,
         HashAhead::kMaxJobsAhead + 1},
        {"100 MiB files", {100 * kMiB, 100 * kMiB, 100 * kMiB, 100 * kMiB, 10}, 2, 3},
        {"a first file beyond the byte bound", {300 * kMiB, 10, 10}, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HashAhead::Job> jobs;
        for (std::size_t k = 0; k < c.sizes.size(); ++k) {
            std::string path = m_dir + "/s" + std::to_string(k);
            ASSERT_TRUE(MakeSparse(path, c.sizes[k]));
            jobs.push_back({static_cast<int>(k + 1), path, c.sizes[k]});
        }
        HashAhead ahead(jobs, [] { return false; });
        ASSERT_TRUE(ahead.Start());
        ASSERT_TRUE(WaitUntil([&] { return ahead.StartedAheadCount() >= c.claimedAtFirst; }, 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ahead.StartedAheadCount(), c.claimedAtFirst);

        std::string text;
        EXPECT_TRUE(ahead.Take(1, text));
        ASSERT_TRUE(WaitUntil([&] { return ahead.StartedAheadCount() >= c.claimedAfterOneTake; }, 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ahead.StartedAheadCount(), c.claimedAfterOneTake);
        // Stopping a thread that waits for room ends it at once.
        auto before = std::chrono::steady_clock::now();
        ahead.Stop();
        EXPECT_FALSE(ahead.IsRunning());
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        for (const auto& job : jobs) fs::remove(job.path);
    }
}

// Once the run is cancelled no further file is begun, the file being read is left
// between two blocks, the thread ends on its own within a second, and the loop is
// handed nothing that was not finished before the cancel.
TEST_F(HashAheadTest, ACancelEndsTheThreadAndHashesNothingMore) {
    struct Case {
        std::string name;
        int cancelAtAsk; // the cancel shows from this question on (1: before anything)
        int started;     // files the thread began
    };
    // The thread asks once before claiming a file and once before each 1 MiB block:
    // question 4 is the third block of the first (64 MiB) file.
    const std::vector<Case> cases = {
        {"before the first file", 1, 0},
        {"within the first file", 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HashAhead::Job> jobs = {{1, m_dir + "/big", 64 * kMiB}};
        ASSERT_TRUE(MakeSparse(jobs[0].path, jobs[0].size));
        for (const auto& job : SmallJobs(10, 100)) jobs.push_back({job.index + 1, job.path, job.size});

        std::atomic<int> asked{0};
        std::atomic<long long> cancelledAtNs{0};
        HashAhead ahead(jobs, [&] {
            if (++asked < c.cancelAtAsk) return false;
            long long expected = 0;
            cancelledAtNs.compare_exchange_strong(expected,
                                                  std::chrono::steady_clock::now().time_since_epoch().count());
            return true;
        });
        ASSERT_TRUE(ahead.Start());
        ASSERT_TRUE(WaitUntil([&] { return !ahead.IsRunning(); }, 5000));
        ASSERT_NE(cancelledAtNs.load(), 0);
        EXPECT_LT(std::chrono::steady_clock::now().time_since_epoch().count() - cancelledAtNs.load(),
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(1)).count());
        EXPECT_EQ(ahead.StartedAheadCount(), c.started);

        // The big file was left unfinished: the loop hashes every entry itself.
        std::string text;
        for (const auto& job : jobs) EXPECT_FALSE(ahead.Take(job.index, text)) << job.index;
        EXPECT_EQ(ahead.StartedAheadCount(), c.started);
        ahead.Stop();
        RemoveTree(m_dir);
        fs::create_directories(m_dir);
    }
}

// Another thread's Share hashes a job nobody has begun and leaves the hash to the
// loop's Take; a job the loop has passed needs no hash any more; a change after the
// hash, a stop or an index that is no job leave the hashing to the caller.
TEST_F(HashAheadTest, ShareHashesOnceForTheOtherThreadAndTheLoop) {
    std::vector<HashAhead::Job> jobs = SmallJobs(5, 2000);
    const std::vector<std::string> expected = ReferenceCrcs(Paths(jobs));
    ASSERT_EQ(expected.size(), jobs.size());
    // Not started: only Share and the loop hash.
    HashAhead ahead(jobs, [] { return false; });
    VqChecksum_CRC crc;
    const auto never = [] { return false; };
    std::string text;

    EXPECT_EQ(ahead.Share(3, text, crc, never), HashAhead::Shared::Hashed);
    EXPECT_EQ(text, expected[2]);
    EXPECT_EQ(ahead.Share(3, text, crc, never), HashAhead::Shared::Hashed); // kept for the loop
    EXPECT_EQ(ahead.Share(4, text, crc, never), HashAhead::Shared::Hashed);
    EXPECT_EQ(ahead.Share(5, text, crc, [] { return true; }), HashAhead::Shared::Unknown);
    EXPECT_EQ(ahead.Share(9, text, crc, never), HashAhead::Shared::Unknown);
    // The 4th file is rewritten in place (same size) after its hash.
    ASSERT_TRUE(WriteTestFile(jobs[3].path, std::string(static_cast<std::size_t>(jobs[3].size), 'Q')));

    int digests = 0;
    SetCrcFileObserverForTesting([&](const std::string&) { ++digests; });
    EXPECT_FALSE(ahead.Take(2, text)); // nobody hashed it: the loop does
    EXPECT_EQ(ahead.Share(1, text, crc, never), HashAhead::Shared::Passed);
    EXPECT_EQ(ahead.Share(2, text, crc, never), HashAhead::Shared::Passed);
    text.clear();
    EXPECT_TRUE(ahead.Take(3, text));
    EXPECT_EQ(text, expected[2]);
    EXPECT_FALSE(ahead.Take(4, text)); // changed since
    EXPECT_FALSE(ahead.Take(5, text)); // the stopped Share left it to the loop
    SetCrcFileObserverForTesting({});
    EXPECT_EQ(digests, 0);
    EXPECT_EQ(ahead.StartedAheadCount(), 0);
}
