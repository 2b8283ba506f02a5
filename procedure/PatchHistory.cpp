#include "procedure/PatchHistory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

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
