#include "procedure/HashAhead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "checksum/VqChecksum.h"
#include "platform/FileStamp.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"
#include "util/GuardedThread.h"

namespace {

// A file's stamp tells it apart from its later self; false when no regular file is there.
bool StampOf(const std::string& path, FileStamp& stamp) {
    stamp = StampOfFile(ToNativePath(path));
    return stamp.exists;
}

enum class JobState { Pending, Claimed, Hashed, Unavailable };

// How often a thread that waits for room asks whether the run was cancelled.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

} // namespace

struct HashAhead::State {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    State(std::vector<Job> list, std::function<bool()> isCancelled)
        : jobs(std::move(list)), cancelled(std::move(isCancelled)), status(jobs.size(), JobState::Pending),
          crc(jobs.size()), stamps(jobs.size()), bytesBefore(jobs.size() + 1, 0) {
        for (std::size_t k = 0; k < jobs.size(); ++k) bytesBefore[k + 1] = bytesBefore[k] + jobs[k].size;
    }

    const std::vector<Job> jobs; // never changed: read without the lock
    const std::function<bool()> cancelled;
    // Each thread hashes with an instance of its own.
    VqChecksum_CRC crcAhead, crcLoop;
    std::atomic<bool> stopped{false};

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<JobState> status;
    std::vector<std::string> crc;
    std::vector<FileStamp> stamps;
    std::vector<std::int64_t> bytesBefore; // bytesBefore[k]: the sizes of jobs 0..k-1
    std::size_t loopAt = 0;                // the job the loop asks for next (or later)
    std::size_t nextClaim = 0;             // the first job no thread has claimed
    std::size_t aheadJob = kNone;          // the job the thread hashes now
    int startedAhead = 0;

    bool ShouldStop() const { return stopped.load() || (cancelled && cancelled()); }

    // Under the lock: whether job k lies within the bounds ahead of the loop.
    bool MayClaim(std::size_t k) const {
        if (k >= jobs.size()) return false;
        if (k <= loopAt) return true;
        return k - loopAt < static_cast<std::size_t>(kMaxJobsAhead) &&
               bytesBefore[k + 1] - bytesBefore[loopAt] <= kMaxBytesAhead;
    }

    // Under the lock: moves nextClaim past the jobs another thread has claimed already.
    void SkipClaimed() {
        while (nextClaim < jobs.size() && status[nextClaim] != JobState::Pending) ++nextClaim;
    }

    // Hashes claimed job k without the lock and records what came of it; also left
    // when stop (may be null or empty) returns true.
    void Hash(std::size_t k, VqChecksum_CRC& checksum, const std::function<bool()>* stop = nullptr) {
        const Job& job = jobs[k];
        FileStamp stamp;
        std::string text;
        bool ok = false;
        try {
            ok = StampOf(job.path, stamp) && stamp.size == job.size &&
                 checksum.HexDigestFileUnless(job.path, text,
                                              [&] { return ShouldStop() || (stop && *stop && (*stop)()); });
        } catch (...) {
            ok = false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        status[k] = ok ? JobState::Hashed : JobState::Unavailable;
        if (ok) {
            crc[k] = std::move(text);
            stamps[k] = stamp;
        }
        changed.notify_all();
    }

    void Run() {
        // However the thread ends, no job stays claimed by it: the loop would wait for it.
        struct Ended {
            State& s;
            ~Ended() {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (s.aheadJob != kNone && s.status[s.aheadJob] == JobState::Claimed)
                    s.status[s.aheadJob] = JobState::Unavailable;
                s.aheadJob = kNone;
                s.changed.notify_all();
            }
        } ended{*this};
        for (;;) {
            if (ShouldStop()) return;
            std::size_t k;
            {
                std::unique_lock<std::mutex> lock(mutex);
                SkipClaimed();
                if (nextClaim >= jobs.size()) return;
                if (!MayClaim(nextClaim)) {
                    changed.wait_for(lock, kCancelPoll);
                    continue;
                }
                k = nextClaim++;
                status[k] = JobState::Claimed;
                aheadJob = k;
                ++startedAhead;
            }
            Hash(k, crcAhead);
        }
    }
};

HashAhead::HashAhead(std::vector<Job> jobs, std::function<bool()> cancelled)
    : m_state(std::make_shared<State>(std::move(jobs), std::move(cancelled))) {}

HashAhead::~HashAhead() {
    Stop();
}

bool HashAhead::Start() {
    if (m_thread) return true;
    auto state = m_state;
    m_thread = StartGuardedThread("hash ahead", [state] { state->Run(); });
    return m_thread != nullptr;
}

void HashAhead::Stop() {
    m_state->stopped.store(true);
    {
        // Taken so that a thread between its test and its wait cannot miss the news.
        std::lock_guard<std::mutex> lock(m_state->mutex);
    }
    m_state->changed.notify_all();
    // The thread leaves a file between two blocks and a wait within kCancelPoll.
    if (m_thread) m_thread->Wait(-1);
    m_thread.reset();
}

bool HashAhead::Take(int index, std::string& text) {
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    const std::size_t count = s.jobs.size();
    while (s.loopAt < count && s.jobs[s.loopAt].index < index) ++s.loopAt;
    // The jobs the loop passed are no one's work any more.
    if (s.nextClaim < s.loopAt) s.nextClaim = s.loopAt;
    s.changed.notify_all();
    if (s.loopAt >= count || s.jobs[s.loopAt].index != index) return false;
    const std::size_t at = s.loopAt;
    // Not begun by anyone: the caller hashes it, the thread goes on after it.
    if (s.status[at] == JobState::Pending) s.status[at] = JobState::Unavailable;
    // While another thread reads this file, the calling thread hashes the next one
    // rather than wait idle.
    while (s.status[at] == JobState::Claimed) {
        s.SkipClaimed();
        if (s.MayClaim(s.nextClaim) && !s.stopped.load()) {
            const std::size_t k = s.nextClaim++;
            s.status[k] = JobState::Claimed;
            lock.unlock();
            s.Hash(k, s.crcLoop);
            lock.lock();
        } else {
            s.changed.wait_for(lock, kCancelPoll);
        }
    }
    const bool hashed = s.status[at] == JobState::Hashed;
    const FileStamp then = s.stamps[at];
    std::string result = std::move(s.crc[at]);
    // Handed over once; from here on the loop is busy with this entry, and the
    // bounds count from the next.
    s.status[at] = JobState::Unavailable;
    s.loopAt = at + 1;
    s.changed.notify_all();
    lock.unlock();
    FileStamp now;
    if (!hashed || !StampOf(s.jobs[at].path, now) || !(now == then)) return false;
    text = std::move(result);
    return true;
}

HashAhead::Shared HashAhead::Share(int index, std::string& text, VqChecksum_CRC& checksum,
                                   const std::function<bool()>& stop) {
    State& s = *m_state;
    auto found = std::lower_bound(s.jobs.begin(), s.jobs.end(), index,
                                  [](const Job& job, int wanted) { return job.index < wanted; });
    if (found == s.jobs.end() || found->index != index) return Shared::Unknown;
    const std::size_t k = static_cast<std::size_t>(found - s.jobs.begin());
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        if (k < s.loopAt) return Shared::Passed;
        if (s.ShouldStop() || (stop && stop())) return Shared::Unknown;
        switch (s.status[k]) {
        case JobState::Pending:
            s.status[k] = JobState::Claimed;
            lock.unlock();
            s.Hash(k, checksum, &stop);
            lock.lock();
            break;
        case JobState::Claimed: s.changed.wait_for(lock, kCancelPoll); break;
        case JobState::Hashed: {
            std::string result = s.crc[k]; // the loop's Take still hands it over
            const FileStamp then = s.stamps[k];
            lock.unlock();
            FileStamp now;
            if (!StampOf(found->path, now) || !(now == then)) return Shared::Unknown;
            text = std::move(result);
            return Shared::Hashed;
        }
        case JobState::Unavailable: return Shared::Unknown;
        }
    }
}

int HashAhead::StartedAheadCount() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->startedAhead;
}

bool HashAhead::IsRunning() const {
    return m_thread && m_thread->IsRunning();
}
