#include "patch/VqVersionRepairInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "patch/UnCypt.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "util/FileUtil.h"
#include "util/IniDocument.h"
#include "util/StringUtil.h"

namespace {
// The index i of a key "File<i>" exactly as "File%d" prints it, or -1.
long long FileKeyIndex(const std::string& key) {
    if (key.size() < 5 || key.compare(0, 4, "File") != 0) return -1;
    if (key.size() > 4 + 10) return -1;
    if (key[4] == '0' && key.size() != 5) return -1; // "%d" never prints leading zeros
    long long value = 0;
    for (std::size_t i = 4; i < key.size(); ++i) {
        char c = key[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// atoi's reading (leading blanks, sign, digits) without its undefined behaviour on
// numbers out of range: those are clamped.
std::int32_t ToInt32(const std::string& text) {
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Makes the decrypted copy of a manifest, or returns empty. A manifest that does not
// exist never reaches the copy, so a copy left over from an earlier read cannot be
// mistaken for it.
std::string DecryptedCopyOf(const std::string& path) {
    if (path.empty() || !FileExist(path)) return {};
    return MakeDecryptedCopy(path);
}
} // namespace

VqVersionRepairInfo::VqVersionRepairInfo(HWND window) : m_hWnd(window) {}

VqVersionRepairInfo::~VqVersionRepairInfo() = default;

bool VqVersionRepairInfo::InputVerRepairInfoFile(const std::string& path) {
    m_strVersion.clear();
    m_entries.clear();

    std::string copy = DecryptedCopyOf(path);
    if (copy.empty()) return false;

    IniDocument doc;
    doc.SetCommentMarker("#");
    // A load that stops half way still serves what it read before the bad line.
    doc.LoadFile(copy);
    std::remove(ToNativePath(copy).c_str());

    std::string comment;
    doc.ReadString("Version", "Version", m_strVersion, comment);
    int count = 0;
    doc.ReadInt("FileList", "FileCount", count);

    const IniDocument::Section* list = doc.FindSection("FileList");
    if (!list || count <= 0) return true;

    // One pass over the section instead of a search per index: the first item of
    // each key "File<i>" with 0 <= i < FileCount, taken in index order. This is what
    // looking up "File0" .. "File<FileCount-1>" one by one gives, without walking
    // FileCount indexes that have no key.
    std::vector<std::pair<long long, std::size_t>> found;
    std::unordered_map<long long, bool> seen;
    found.reserve(list->items.size());
    seen.reserve(list->items.size());
    for (std::size_t i = 0; i < list->items.size(); ++i) {
        long long index = FileKeyIndex(list->items[i].key);
        if (index < 0 || index >= count) continue;
        if (!seen.emplace(index, true).second) continue;
        found.emplace_back(index, i);
    }
    std::sort(found.begin(), found.end());

    std::vector<std::string> fields;
    m_entries.reserve(found.size());
    for (const auto& [index, item] : found) {
        if (SplitByComma(list->items[item].value, fields) != 5) continue;
        VqVersionRepairEntry entry;
        entry.m_strPath = std::move(fields[0]);
        entry.m_strMd5 = std::move(fields[1]);
        entry.m_strCrc = std::move(fields[2]);
        entry.m_nSize = ToInt32(fields[3]);
        entry.m_nCheck = ToInt32(fields[4]);
        m_entries.push_back(std::move(entry));
    }
    return true;
}

bool VqVersionRepairInfo::InputVerRepairVersion(const std::string& path) {
    m_strVersion.clear();
    std::string copy = DecryptedCopyOf(path);
    if (copy.empty()) return false;
    char buffer[260] = {};
    ReadProfileString("Version", "Version", "", buffer, sizeof buffer, copy.c_str());
    m_strVersion = buffer;
    std::remove(ToNativePath(copy).c_str());
    return true;
}
