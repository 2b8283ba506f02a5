#include "procedure/FetchAhead.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"
#include "procedure/IDownloader.h"
#include "util/FileUtil.h"
#include "util/GuardedThread.h"
#include "util/Log.h"

FetchAhead::FetchAhead(IDownloader* downloader, Event* cancel, int first, int last, std::string folder, Hooks hooks)
    : m_downloader(downloader), m_cancel(cancel), m_first(first), m_last(last), m_folder(std::move(folder)),
      m_hooks(std::move(hooks)) {
    m_lanes = m_downloader ? std::max(0, m_downloader->GetAheadLanes()) : 0;
    m_window = std::max(kMinWindow, kWindowPerLane * m_lanes);
}

FetchAhead::~FetchAhead() {
    try {
        Stop();
    } catch (...) {
        VQ_LOG("%s", "fetch ahead: stop error");
    }
}

void FetchAhead::Start(int from) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_started || m_lanes == 0 || m_stop) return;
    m_started = true;
    CreateFileDir(m_folder, false);
    m_next = std::max(from, m_first);
    m_taken = m_next - 1;
    for (int lane = 0; lane < m_lanes; ++lane) {
        if (auto thread = StartGuardedThread("fetch ahead", [this, lane] { RunLane(lane); }))
            m_threads.push_back(std::move(thread));
    }
    if (m_cancel) {
        if (auto thread = StartGuardedThread("fetch ahead watch", [this] { Watch(); }))
            m_threads.push_back(std::move(thread));
    }
}

void FetchAhead::RunLane(int lane) {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_changed.wait(guard,
                       [&] { return m_stop || m_next > m_last || (m_held < m_lanes && m_next <= m_taken + m_window); });
        if (m_stop || m_next > m_last) return;
        const int item = m_next++;
        m_items[item] = State::Working;
        ++m_held;
        ++m_working;
        guard.unlock();

        State result = State::Failed;
        try {
            if (!(m_cancel && m_cancel->Wait(0))) {
                if (!m_hooks.needs(item))
                    result = State::NotNeeded;
                else if (m_hooks.fetch(item, lane, m_stop))
                    result = State::Ready;
            }
        } catch (const std::exception& e) {
            VQ_LOG("fetch ahead error: %s", e.what());
        } catch (...) {
            VQ_LOG("%s", "fetch ahead error");
        }

        guard.lock();
        --m_working;
        if (result != State::Ready) --m_held;
        if (item < m_taken) {
            // The loop went past the item meanwhile: it will never take the file.
            m_items.erase(item);
            if (result == State::Ready) {
                --m_held;
                m_hooks.discard(item);
            }
        } else {
            m_items[item] = result;
        }
        m_changed.notify_all();
    }
}

void FetchAhead::Watch() {
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_stop) {
        m_changed.wait_for(guard, std::chrono::milliseconds(100));
        if (m_stop || !m_cancel->Wait(0)) continue;
        m_stop = true;
        m_changed.notify_all();
        guard.unlock();
        StopTransfers();
        return;
    }
}

void FetchAhead::StopTransfers() {
    // A stop that comes between a lane's Prepare and its transfer's start is not seen
    // by the transfer: ask again until every lane has left its hook.
    for (;;) {
        for (int lane = 0; lane < m_lanes; ++lane) m_downloader->StopAhead(lane);
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_changed.wait_for(guard, std::chrono::milliseconds(20), [&] { return m_working == 0; })) return;
    }
}

void FetchAhead::DropBefore(int item, std::unique_lock<std::mutex>&) {
    for (auto it = m_items.begin(); it != m_items.end() && it->first < item;) {
        if (it->second == State::Working) {
            ++it; // its lane drops it when done
            continue;
        }
        if (it->second == State::Ready) {
            --m_held;
            m_hooks.discard(it->first);
        }
        it = m_items.erase(it);
    }
}

bool FetchAhead::Take(int item) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_started) return false;
    m_taken = std::max(m_taken, item);
    m_next = std::max(m_next, item + 1);
    DropBefore(item, guard);
    m_changed.notify_all();
    auto it = m_items.find(item);
    if (it == m_items.end()) return false;
    m_changed.wait(guard, [&] { return m_items[item] != State::Working; });
    const State state = m_items[item];
    m_items.erase(item);
    if (state != State::Ready) return false;
    --m_held;
    m_changed.notify_all();
    return true;
}

void FetchAhead::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_started) return;
        m_stop = true;
        m_changed.notify_all();
    }
    StopTransfers();
    for (const auto& thread : m_threads) thread->Wait(-1);
    m_threads.clear();
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [item, state] : m_items)
        if (state == State::Ready) m_hooks.discard(item);
    m_items.clear();
    m_held = 0;
    ::rmdir(ToNativePath(m_folder).c_str()); // only when empty: nothing of the loop's is lost
}
