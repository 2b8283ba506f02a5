#pragma once
// Downloads ahead of a procedure's loop: while the loop works through a list in
// order, lanes of the downloader (each with its own connection) look at the items
// after it and fetch those that need it into paths of their own. The loop takes a
// fetched file when it reaches its item, or fetches the item itself as before when
// none is ready, so that what it sends and returns does not change.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Event;
class IDownloader;
class ThreadHandle;

class FetchAhead {
public:
    struct Hooks {
        // On a lane: whether the item needs its file fetched (it may read the disk;
        // once stop is set it should give up soon, its answer no longer counts).
        std::function<bool(int item, const std::atomic<bool>& stop)> needs;
        // On a lane: fetches the item into its own path over lane; true when the file
        // is there and verified. A failure leaves nothing behind.
        std::function<bool(int item, int lane, const std::atomic<bool>& stop)> fetch;
        // Removes the fetched file of an item that the loop will not take.
        std::function<void(int item)> discard;
    };

    // Items first..last (inclusive) of a list. Nothing runs before Start, and
    // nothing at all when the downloader (may be null) has no lanes. cancel (may be
    // null): once set, every transfer stops within a second and no item starts.
    // folder: where the hooks put what they fetch; made by Start, removed by Stop
    // when empty.
    FetchAhead(IDownloader* downloader, Event* cancel, int first, int last, std::string folder, Hooks hooks);
    // Stop.
    ~FetchAhead();
    FetchAhead(const FetchAhead&) = delete;
    FetchAhead& operator=(const FetchAhead&) = delete;

    // Starts the lanes at item from, once (later calls do nothing). They keep at
    // most one item per lane checked, fetching or fetched and not yet taken, and look
    // at most a window of items beyond the last one taken.
    void Start(int from);
    // The loop has reached item and needs its file: waits for a fetch of it under
    // way; true when its file is ready (the caller owns it from then on). Fetched
    // files of earlier items are discarded, and no lane starts this item any more.
    // failed (may be null): set to whether a lane tried the item and gave up.
    bool Take(int item, bool* failed = nullptr);
    // Stops every transfer, waits for the lanes, and discards every fetched file not
    // taken. Called on the loop's thread.
    void Stop();

    // The folder where the procedures' lanes put what they fetch: in the launcher's
    // own temporary folder, beside the engines' temporary files, where no path of a
    // manifest or a description joined to a download folder can lead. One procedure
    // runs at a time, so one folder serves them all.
    static std::string LaneFolder();
    // Removes what lanes of runs that ended without cleaning up left behind: the
    // lanes' engines' temporary files and the files in LaneFolder() (and the folders
    // of earlier versions, "<download folder>\~ahead"), when older than an hour:
    // another copy of the launcher may be running a procedure (no lock keeps two
    // from running). Links are never followed; only those exact names are touched.
    static void SweepLeftovers();
    static constexpr int kLeftoverAgeSeconds = 3600;

    // How far beyond the last item taken the lanes look.
    static constexpr int kWindowPerLane = 8;
    static constexpr int kMinWindow = 32;

private:
    enum class State { Working, Ready, Failed, NotNeeded };

    void RunLane(int lane);
    void Watch();
    // Asks the downloader to end every lane's transfer until no lane works.
    void StopTransfers();
    // Items before item: removed, the files of those fetched discarded.
    void DropBefore(int item, std::unique_lock<std::mutex>& guard);

    IDownloader* m_downloader;
    Event* m_cancel;
    const int m_first, m_last;
    const std::string m_folder;
    Hooks m_hooks;
    int m_lanes = 0;
    int m_window = 0;

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_started = false;
    std::atomic<bool> m_stop{false};
    int m_next = 0;    // the next item a lane looks at
    int m_taken = 0;   // the last item the loop reached
    int m_held = 0;    // items checking, fetching or fetched and not taken
    int m_working = 0; // lanes inside a hook
    std::map<int, State> m_items;
    std::vector<std::shared_ptr<ThreadHandle>> m_threads;
};
