#include "patch/VqVersionRepairInfo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "patch/UnCypt.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/ServerLimits.h"
#include "util/StringUtil.h"

namespace {

// The decrypted copy is made from a file below the limit of the unscrambler.
constexpr std::size_t kManifestLimit = kServerFileLimit;

// atoi's reading (leading blanks, sign, digits) without its undefined behaviour on
// numbers out of range: those are clamped, as the INI reader's ReadInt does.
std::int32_t ToInt32(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<long long>(INT32_MAX) + 1) break;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// The index i of a key "File<i>" exactly as "File%d" prints it, or -1.
long long FileKeyIndex(std::string_view key) {
    if (key.size() < 5 || key.size() > 4 + 10 || key.compare(0, 4, "File") != 0) return -1;
    if (key[4] == '0' && key.size() != 5) return -1; // "%d" never prints leading zeros
    long long value = 0;
    for (std::size_t i = 4; i < key.size(); ++i) {
        char c = key[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// What the reader needs of a manifest's INI text.
struct ManifestText {
    bool hasVersion = false;
    std::string_view version;
    std::string_view fileCount;
    bool hasFileCount = false;
    bool hasFileList = false;
    // (index, value) of every "File<i>" item of [FileList], in file order.
    std::vector<std::pair<long long, std::string_view>> files;
};

// Scans the INI text by the rules of the launcher's INI reader (IniDocument with
// the comment marker "#"): lines end at LF and are trimmed; a line that begins
// with "#" is a comment; elsewhere "#" ends the content; "[name]" opens a section,
// "key=value" adds an item; a section line without "]", an empty "[]", a section
// name seen before (the unnamed first section included) or an item line without
// "=" ends the reading, keeping what came before; the first item of a key wins.
// Only the values the manifest needs are kept, as views into text: a manifest of
// 100,000 files is read without building a document of 100,000 items.
void ScanManifest(std::string_view text, ManifestText& out) {
    enum class In { Other, Version, FileList };
    In current = In::Other;
    std::vector<std::string_view> seen{std::string_view()}; // the unnamed first section
    // One item per line at most: reserving once spares the copies of a growing list.
    out.files.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::string_view line = NextTrimmedLine(text, pos);
        if (line.empty() || line[0] == '#') continue;
        std::string_view content = line;
        if (std::size_t at = line.find('#'); at != std::string_view::npos) content = TrimBlanks(line.substr(0, at));

        if (content[0] == '[') {
            std::size_t close = content.find(']');
            if (close == std::string_view::npos || close == 1) return;
            std::string_view name = TrimBlanks(content.substr(1, close - 1));
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) return;
            seen.push_back(name);
            current = name == "Version" ? In::Version : name == "FileList" ? In::FileList : In::Other;
            if (current == In::FileList) out.hasFileList = true;
            continue;
        }
        std::size_t eq = content.find('=');
        if (eq == std::string_view::npos) return;
        if (current == In::Other) continue;
        std::string_view key = TrimBlanks(content.substr(0, eq));
        std::string_view value = TrimBlanks(content.substr(eq + 1));
        if (current == In::Version) {
            if (key == "Version" && !out.hasVersion) {
                out.hasVersion = true;
                out.version = value;
            }
        } else if (key == "FileCount") {
            if (!out.hasFileCount) {
                out.hasFileCount = true;
                out.fileCount = value;
            }
        } else if (long long index = FileKeyIndex(key); index >= 0) {
            out.files.emplace_back(index, value);
        }
    }
}

// Splits at commas, dropping empty pieces; true when there are exactly five.
bool SplitFive(std::string_view text, std::string_view (&fields)[5]) {
    int n = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        if (comma > pos) {
            if (n == 5) return false;
            fields[n++] = text.substr(pos, comma - pos);
        }
        pos = comma + 1;
    }
    return n == 5;
}

// The manifest's bytes, read in memory: every reader has its own, so no other
// launcher can take them away or change them between a write and a read. False when
// the file is missing, unreadable or too large.
bool ReadManifestBytes(const std::string& path, std::string& bytes) {
    bytes.clear();
    return !path.empty() && ReadFileLimited(path, kManifestLimit - 1, bytes);
}

} // namespace

VqVersionRepairInfo::VqVersionRepairInfo(WindowHandle window) : m_hWnd(window) {}

VqVersionRepairInfo::~VqVersionRepairInfo() = default;

bool VqVersionRepairInfo::InputVerRepairInfoFile(const std::string& path) {
    m_strVersion.clear();
    m_entries.clear();
    std::string bytes;
    if (!ReadManifestBytes(path, bytes)) return false;
    return InputVerRepairInfoBytes(std::move(bytes), path);
}

bool VqVersionRepairInfo::InputVerRepairInfoBytes(std::string bytes, const std::string& name) {
    m_strVersion.clear();
    m_entries.clear();
    if (!UnCyptBytes(BuildCryptKey(), bytes)) return false;
    ReadPlainText(bytes, name);
    return true;
}

void VqVersionRepairInfo::ReadPlainText(const std::string& text, const std::string& name) {
    ManifestText manifest;
    ScanManifest(text, manifest);
    // Paths and versions of manifests made on Chinese Windows are code page 936.
    if (manifest.hasVersion) m_strVersion = ServerTextToUtf8(std::string(manifest.version));
    const long long count = manifest.hasFileCount ? ToInt32(manifest.fileCount) : 0;
    if (count <= 0) return;

    // Looking up "File0" .. "File<FileCount-1>" one by one, each finding its first
    // item, is the same as taking the first item of each index below FileCount in
    // index order; without walking FileCount indexes that have no key.
    auto& files = manifest.files;
    files.erase(std::remove_if(files.begin(), files.end(), [count](const auto& f) { return f.first >= count; }),
                files.end());
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    m_entries.reserve(std::min<std::size_t>(files.size(), kMaxServerRecords));
    std::string_view fields[5];
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0 && files[i].first == files[i - 1].first) continue;
        if (m_entries.size() >= static_cast<std::size_t>(kMaxServerRecords)) {
            VQ_LOG("FileCount=%lld too large, read %d ,gameInfo=%s", count, static_cast<int>(m_entries.size()),
                   name.c_str());
            break;
        }
        if (!SplitFive(files[i].second, fields)) continue;
        VqVersionRepairEntry& entry = m_entries.emplace_back();
        entry.m_strPath = ServerTextToUtf8(std::string(fields[0]));
        entry.m_strMd5.assign(fields[1]);
        entry.m_strCrc.assign(fields[2]);
        entry.m_nSize = ToInt32(fields[3]);
        entry.m_nCheck = ToInt32(fields[4]);
    }
}

bool VqVersionRepairInfo::InputVerRepairVersion(const std::string& path) {
    m_strVersion.clear();
    std::string bytes;
    if (!ReadManifestBytes(path, bytes) || !UnCyptBytes(BuildCryptKey(), bytes)) return false;
    ManifestText manifest;
    ScanManifest(bytes, manifest);
    if (manifest.hasVersion) m_strVersion = ServerTextToUtf8(std::string(manifest.version));
    return true;
}
