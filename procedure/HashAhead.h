#pragma once
// Hashing ahead of the repair's loop: while the loop handles one entry, a second
// thread computes the CRC-32 text of the entries that follow, so that the check of
// an up-to-date folder runs on two cores. The loop asks for the entries in list
// order and decides, notifies and logs exactly as when it hashes them itself; a
// result is handed over only while the file is unchanged since it was hashed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ThreadHandle;
class VqChecksum_CRC;

class HashAhead {
public:
    // One file to hash: the entry's number in the loop, its path in the launcher's
    // form and the size the manifest gives it (a file of another size is not hashed).
    struct Job {
        int index = 0;
        std::string path;
        std::int64_t size = 0;
    };

    // How far ahead of the entry the loop waits for the thread may claim files: at
    // most this many jobs and, together with that entry, this many bytes (the entry
    // the loop waits for is always allowed, whatever its size).
    static constexpr int kMaxJobsAhead = 32;
    static constexpr std::int64_t kMaxBytesAhead = std::int64_t(256) << 20;

    // jobs in ascending index order. cancelled is asked (from either thread) before
    // each file that is hashed ahead and between its blocks: once it returns true,
    // nothing more is hashed ahead and the thread ends.
    HashAhead(std::vector<Job> jobs, std::function<bool()> cancelled);
    // Stop().
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // Starts the thread; false when it could not be started (Take then leaves every
    // entry to the caller).
    bool Start();
    // Makes the thread leave the file it reads and waits until it has ended.
    void Stop();

    // The CRC-32 text of entry index as its file is now, into text (replacing it):
    // true when a hash of it was made ahead (by the thread, or by the calling thread
    // while it waited for the thread) and the file is unchanged since. False when the
    // caller must hash the file itself: not a job, another size, unreadable, changed,
    // cancelled, or not reached yet. Indexes are asked in ascending order; the jobs
    // before index are dropped.
    bool Take(int index, std::string& text);

    // What Share found for an entry.
    enum class Shared {
        Hashed, // text holds the CRC-32 text of the file as it is now
        Passed, // the loop has checked the entry itself: nobody needs its hash any more
        Unknown // the caller hashes the file itself (not a job, unreadable, changed, stopped)
    };
    // For another thread that needs the hash of entry index before the loop reaches
    // it (the downloads ahead): the hash made ahead, or, when nobody has begun it, the
    // hash made here with checksum, recorded for the loop's Take as if the thread had
    // made it. Waits for a hash of it under way. stop is asked between blocks and
    // while waiting. Any order of indexes; the result stays for the loop.
    Shared Share(int index, std::string& text, VqChecksum_CRC& checksum, const std::function<bool()>& stop);

    // The files the thread has begun to hash (tests).
    int StartedAheadCount() const;
    // Whether the thread still runs.
    bool IsRunning() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::shared_ptr<ThreadHandle> m_thread;
};
