// The game file manifest reader (patch/VqVersionRepairInfo.h), plain or scrambled.
// Its scan of the INI text follows the rules of the INI reader (IniDocument with the
// marker "#"), so both must find the same version and entries: the entries are
// worked out here from an IniDocument of the same text. The decrypted copy it makes
// in the temporary folder must be gone afterwards (InputCheck).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "patch/UnCypt.h"
#include "patch/VqVersionRepairInfo.h"
#include "platform/FileSystem.h"
#include "util/IniDocument.h"
#include "util/Log.h"
#include "util/ServerLimits.h"
#include "util/StringUtil.h"

namespace {
const char kPath[] = "GameInfo.ini";

std::int32_t Clamped(const std::string& text) {
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

bool Same(const VqVersionRepairEntry& a, const VqVersionRepairEntry& b) {
    return a.m_strPath == b.m_strPath && a.m_strMd5 == b.m_strMd5 && a.m_strCrc == b.m_strCrc &&
           a.m_nSize == b.m_nSize && a.m_nCheck == b.m_nCheck;
}

std::string Describe(const VqVersionRepairEntry& e) {
    return e.m_strPath + "|" + e.m_strMd5 + "|" + e.m_strCrc + "|" + std::to_string(e.m_nSize) + "|" +
           std::to_string(e.m_nCheck);
}

// The entries of a manifest as the INI reader sees it: for each index i below
// FileCount, in order (up to the records bound), the first item "File<i>" (as "File%d" prints i) of
// [FileList] whose value has exactly five non-empty comma-separated fields.
std::vector<VqVersionRepairEntry> ExpectedEntries(const IniDocument& doc) {
    std::vector<VqVersionRepairEntry> entries;
    int count = 0;
    doc.ReadInt("FileList", "FileCount", count);
    const IniDocument::Section* list = doc.FindSection("FileList");
    if (list == nullptr || count <= 0) return entries;
    std::map<long, std::string> byIndex;
    for (const auto& item : list->items) {
        if (item.key.compare(0, 4, "File") != 0 || item.key.size() < 5) continue;
        char* end = nullptr;
        errno = 0;
        long index = std::strtol(item.key.c_str() + 4, &end, 10);
        if (errno != 0 || index < 0 || index >= count) continue;
        // "File%d" prints the index in its shortest decimal form: no sign, blank or
        // leading zero.
        if (item.key.compare(4, std::string::npos, std::to_string(index)) != 0) continue;
        byIndex.emplace(index, item.value);
    }
    std::vector<std::string> fields;
    for (const auto& [index, value] : byIndex) {
        if (static_cast<std::int64_t>(entries.size()) >= kMaxServerRecords) break;
        if (SplitByComma(value, fields) != 5) continue;
        VqVersionRepairEntry& e = entries.emplace_back();
        e.m_strPath = ServerTextToUtf8(fields[0]);
        e.m_strMd5 = fields[1];
        e.m_strCrc = fields[2];
        e.m_nSize = Clamped(fields[3]);
        e.m_nCheck = Clamped(fields[4]);
    }
    return entries;
}
std::string DescribeAll(const VqVersionRepairInfo& info) {
    std::string all = info.GetVersion() + "\n";
    for (const auto& e : info.Entries()) all += Describe(e) + "\n";
    return all;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool files = fuzz::ThroughFiles(data, size);
    fuzz::InputCheck check(files ? fuzz::Writes::Files : fuzz::Writes::Nothing);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    VqVersionRepairInfo info;
    const bool read = info.InputVerRepairInfoBytes(bytes, kPath);

    // The reference unscrambling writes no log line: the reader's own call has
    // written the line a failure gives.
    std::string plainText = bytes;
    SetLogTarget(LogTarget::Nowhere);
    const bool plain = UnCyptBytes(BuildCryptKey(), plainText);
    SetLogTarget(LogTarget::LaunchLog);
    if (read != plain) fuzz::Fail("the manifest reader and the unscrambler disagree on the bytes");
    if (plain) {
        IniDocument doc;
        doc.LoadText(plainText);
        std::string version, comment;
        doc.ReadString("Version", "Version", version, comment);
        version = ServerTextToUtf8(version);
        if (info.GetVersion() != version)
            fuzz::Fail("the manifest's version differs from the INI reader's", info.GetVersion() + " / " + version);
        const std::vector<VqVersionRepairEntry> expected = ExpectedEntries(doc);
        const auto& entries = info.Entries();
        if (entries.size() != expected.size())
            fuzz::Fail("the manifest's entries differ from the INI reader's in number",
                       std::to_string(entries.size()) + " / " + std::to_string(expected.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!Same(entries[i], expected[i]))
                fuzz::Fail("a manifest entry differs from the INI reader's",
                           Describe(entries[i]) + " / " + Describe(expected[i]));
        }
    }
    if (!files) return 0;

    // The file entries, read from the file.
    fuzz::WriteInput(kPath, data, size);
    VqVersionRepairInfo fromFile;
    if (fromFile.InputVerRepairInfoFile(kPath) != read || DescribeAll(fromFile) != DescribeAll(info))
        fuzz::Fail("the manifest file reads otherwise than its bytes");
    VqVersionRepairInfo versionOnly;
    versionOnly.InputVerRepairVersion(kPath);
    if (versionOnly.GetVersion() != info.GetVersion()) fuzz::Fail("the version alone reads otherwise");
    std::remove(kPath);
    return 0;
}
