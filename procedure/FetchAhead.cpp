#include "procedure/FetchAhead.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "download/KeptDownloads.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"
#include "procedure/IDownloader.h"
#include "util/FileUtil.h"
#include "util/GuardedThread.h"
#include "util/Log.h"

namespace {

// Where the lanes' engines keep their temporary files (their names: IsLaneTempName).
constexpr const char* kLaneTempFolder = "temp_d";

// The folders that earlier versions fetched ahead into, below the download folders of
// the procedures (the install's and the patch step's one level further down).
constexpr const char* kOldRepairFolders[] = {"temp_game/game/~ahead", "temp_launcher/launcher/~ahead"};
constexpr const char* kOldPackageRoots[] = {"temp_game_install", "temp_patch"};
constexpr const char* kOldFolderName = "~ahead";

// Digits, then the end or a dot: the name of a lane's file ("<item>" or "<item>.<name>").
bool IsLaneFileName(const std::string& name, std::size_t from) {
    std::size_t k = from;
    while (k < name.size() && std::isdigit(static_cast<unsigned char>(name[k]))) ++k;
    return k > from && (k == name.size() || name[k] == '.');
}

// The entry of folder, not followed when it is a link.
PathInfo Entry(const std::string& path) {
    return QueryPath(path, false);
}

bool IsOld(const PathInfo& info, std::time_t now) {
    return now - info.modifiedSeconds > FetchAhead::kLeftoverAgeSeconds;
}

bool IsPlainFile(const PathInfo& info) {
    return info.IsFile() && !info.link;
}

// Whether path ('/' separated) and every folder on the way to it are folders, none
// of them a link.
bool IsRealFolder(const std::string& path) {
    for (std::size_t cut = path.find('/', 1);; cut = path.find('/', cut + 1)) {
        const PathInfo info = Entry(path.substr(0, cut));
        if (!info.IsFolder() || info.link) return false;
        if (cut == std::string::npos) return true;
    }
}

// The names in folder (a real folder, see IsRealFolder); empty otherwise.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (IsRealFolder(folder)) ListFolder(folder, names);
    return names;
}

// Removes the old regular files of folder whose names match, then the folder itself
// when nothing else is in it and nobody has touched it for the age either.
void SweepLaneFolder(const std::string& folder, std::time_t now) {
    if (!IsRealFolder(folder)) return;
    const bool folderOld = IsOld(Entry(folder), now);
    for (const std::string& name : NamesIn(folder)) {
        const std::string path = folder + "/" + name;
        const PathInfo file = Entry(path);
        if (IsLaneFileName(name, 0) && IsPlainFile(file) && IsOld(file, now)) DeleteExistingFile(path);
    }
    if (folderOld) RemoveEmptyFolder(folder); // only when empty
}

} // namespace

std::string FetchAhead::LaneFolder() {
    return std::string(kLaneTempFolder) + "\\~Vq.fetched";
}

void FetchAhead::SweepLeftovers() {
    const std::time_t now = std::time(nullptr);
    const std::string temp = ToNativePath(kLaneTempFolder);
    for (const std::string& name : NamesIn(temp)) {
        if (!IsLaneTempName(name)) continue;
        const std::string path = temp + "/" + name;
        const PathInfo info = Entry(path);
        if (IsPlainFile(info) && IsOld(info, now)) DeleteExistingFile(path);
    }
    SweepLaneFolder(ToNativePath(LaneFolder()), now);
    for (const char* folder : kOldRepairFolders) SweepLaneFolder(ToNativePath(folder), now);
    for (const char* root : kOldPackageRoots) {
        const std::string native = ToNativePath(root);
        for (const std::string& name : NamesIn(native))
            SweepLaneFolder(native + "/" + name + "/" + kOldFolderName, now);
    }
}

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
                if (!m_hooks.needs(item, m_stop))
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

bool FetchAhead::Take(int item, bool* failed) {
    if (failed) *failed = false;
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
    if (failed) *failed = state == State::Failed;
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
    RemoveEmptyFolder(ToNativePath(m_folder)); // only when empty: nothing of the loop's is lost
}
