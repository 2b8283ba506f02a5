#include "procedure/PatchHistory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>

#include "platform/Profile.h"
#include "util/Log.h"
#include "util/ServerLimits.h"
#include "util/StringUtil.h"

namespace {
constexpr std::size_t kValueCapacity = 260;

std::string ReadHistoryString(const ProfileFile& history, const char* section, const char* key) {
    char value[kValueCapacity] = {};
    std::size_t n = history.ReadString(section, key, "", value, sizeof value);
    // Versions of a history made on Chinese Windows are code page 936.
    return ServerTextToUtf8(std::string(value, n));
}

// The index i of a section named as "Patch_%d" prints it (the name matched without
// regard to case, as every lookup is), or -1.
long long PatchSectionIndex(const std::string& name) {
    static const char kPrefix[] = "patch_";
    const std::size_t prefix = sizeof kPrefix - 1;
    if (name.size() <= prefix || name.size() > prefix + 10) return -1;
    for (std::size_t i = 0; i < prefix; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != kPrefix[i]) return -1;
    if (name[prefix] == '0' && name.size() != prefix + 1) return -1; // "%d" never prints leading zeros
    long long value = 0;
    for (std::size_t i = prefix; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

// The indexes below patchCount of the "Patch_<i>" sections the history holds, in
// ascending order: the same sections that looking up "Patch_0" to
// "Patch_<patchCount - 1>" one by one finds, without walking the indexes that the
// file does not have. At most kMaxServerRecords of them, the lowest.
std::vector<int> PatchSectionIndexes(const ProfileFile& history, const std::string& path, int patchCount) {
    std::vector<int> indexes;
    for (const std::string& name : history.SectionNames()) {
        const long long index = PatchSectionIndex(name);
        if (index >= 0 && index < patchCount) indexes.push_back(static_cast<int>(index));
    }
    std::sort(indexes.begin(), indexes.end());
    if (indexes.size() > static_cast<std::size_t>(kMaxServerRecords)) {
        VQ_LOG("PatchNum=%d too large, read %d ,patchFile=%s", patchCount, static_cast<int>(kMaxServerRecords),
               path.c_str());
        indexes.resize(static_cast<std::size_t>(kMaxServerRecords));
    }
    return indexes;
}

// The history read once, as a file or as text: every lookup goes to the same parse.
bool ReadHistory(const ProfileFile& history, const std::string& path, std::string& nowVersion,
                 std::map<std::string, std::string>& steps) {
    const int patchCount = history.ReadInt("PatchHistory", "PatchNum", 0);
    nowVersion = ReadHistoryString(history, "PatchHistory", "VersionNow");
    if (patchCount <= 0 || nowVersion.empty()) {
        VQ_LOG("patchCount <= 0 || m_strNowVersion.empty()");
        return false;
    }
    // The sections present drive the reading, not the count the server claims: a
    // PatchNum of two billion would otherwise mean two billion lookups.
    for (int i : PatchSectionIndexes(history, path, patchCount)) {
        char section[32];
        std::snprintf(section, sizeof section, "Patch_%d", i);
        std::string from = ReadHistoryString(history, section, "VersionFrom");
        std::string to = ReadHistoryString(history, section, "VersionTo");
        if (from.empty() || to.empty()) continue;
        steps[from] = to;
    }
    return true;
}
} // namespace

bool ReadPatchHistory(const std::string& path, std::string& nowVersion, std::map<std::string, std::string>& steps) {
    return ReadHistory(ProfileFile(path.c_str()), path, nowVersion, steps);
}

bool ReadPatchHistoryText(const std::string& text, const std::string& name, std::string& nowVersion,
                          std::map<std::string, std::string>& steps) {
    return ReadHistory(ProfileFile::FromText(text), name, nowVersion, steps);
}

std::vector<std::pair<std::string, std::string>> PatchChainFrom(const std::map<std::string, std::string>& steps,
                                                                const std::string& version) {
    std::map<std::string, std::string> left = steps;
    std::vector<std::pair<std::string, std::string>> chain;
    std::string current = version;
    for (auto it = left.find(current); it != left.end(); it = left.find(current)) {
        chain.emplace_back(it->first, it->second);
        current = it->second;
        left.erase(it);
    }
    return chain;
}

std::map<std::string, std::string> PatchChainEnds(const std::map<std::string, std::string>& steps) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // The versions as numbers, and the target of the step that leaves each (kNone: none).
    std::vector<const std::string*> names;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::size_t> next;
    auto id = [&](const std::string& version) {
        auto [it, added] = index.emplace(version, names.size());
        if (added) {
            names.push_back(&it->first);
            next.push_back(kNone);
        }
        return it->second;
    };
    for (const auto& [from, to] : steps) {
        const std::size_t a = id(from);
        const std::size_t b = id(to);
        next[a] = b;
    }

    // Each version is walked onto once: the walk from a version not yet known stops
    // at a version that is known, that no step leaves, or that the walk itself has
    // passed (a cycle, whose versions each end at themselves); then the versions of
    // the walk take, from the last back to the first, the end of their step's target.
    constexpr std::size_t kOnWalk = kNone - 1;
    std::vector<std::size_t> end(names.size(), kNone);
    std::vector<std::size_t> walk;
    for (std::size_t start = 0; start < names.size(); ++start) {
        if (end[start] != kNone) continue;
        walk.clear();
        std::size_t v = start;
        while (end[v] == kNone && next[v] != kNone) {
            end[v] = kOnWalk;
            walk.push_back(v);
            v = next[v];
        }
        if (end[v] == kNone) {
            end[v] = v; // no step leaves it
        } else if (end[v] == kOnWalk) {
            // v begins a cycle: it and every version after it on the walk lie on it.
            const auto first = std::find(walk.begin(), walk.end(), v);
            for (auto it = first; it != walk.end(); ++it) end[*it] = *it;
            walk.erase(first, walk.end());
        }
        for (auto it = walk.rbegin(); it != walk.rend(); ++it) end[*it] = end[next[*it]];
    }

    std::map<std::string, std::string> ends;
    for (std::size_t v = 0; v < names.size(); ++v) ends.emplace(*names[v], *names[end[v]]);
    return ends;
}

std::vector<std::pair<std::string, std::string>> PatchChainsNotReaching(const std::map<std::string, std::string>& steps,
                                                                        std::vector<std::string> versions,
                                                                        const std::string& nowVersion) {
    for (const auto& [from, to] : steps) {
        versions.push_back(from);
        versions.push_back(to);
    }
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    const std::map<std::string, std::string> ends = PatchChainEnds(steps);
    std::vector<std::pair<std::string, std::string>> broken;
    for (const std::string& version : versions) {
        if (version.empty()) continue;
        const auto it = ends.find(version);
        const std::string& end = it == ends.end() ? version : it->second;
        if (end != nowVersion) broken.emplace_back(version, end);
    }
    return broken;
}
