#pragma once
// The game file manifest "GameInfo.ini": the version of an installation and, per
// file, its relative path, MD5, CRC-32, size and check flag. Plain or scrambled.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

struct VqVersionRepairEntry {
    std::string m_strPath; // relative, backslash-separated, as the manifest gives it
    std::int32_t m_nSize = 0;
    std::string m_strMd5; // upper-case hex text, compared byte for byte
    std::string m_strCrc; // upper-case hex text, compared byte for byte
    std::int32_t m_nCheck = 0;
};

class VqVersionRepairInfo {
public:
    // window: where notifications would go; the launcher passes none.
    explicit VqVersionRepairInfo(WindowHandle window = nullptr);
    virtual ~VqVersionRepairInfo();

    // Reads version and entries from the file's bytes in memory (no decrypted copy on
    // disk that another reader could change or remove). True when the file was
    // read, also when lines were skipped; false when it is missing, unreadable or
    // fails the unscrambling check. Earlier content is discarded first. At most
    // kMaxServerRecords entries are taken; a manifest with more is cut there (logged).
    bool InputVerRepairInfoFile(const std::string& path);
    // The same on the manifest's bytes in memory, plain or scrambled; name stands for
    // the file in log lines. False when the unscrambling check fails.
    bool InputVerRepairInfoBytes(std::string bytes, const std::string& name);
    // Reads only the version, the same way. True/false as above.
    bool InputVerRepairVersion(const std::string& path);

    std::string GetVersion() const { return m_strVersion; }
    std::vector<VqVersionRepairEntry> GetEntries() const { return m_entries; }
    // The entries without a copy, in the order of their keys.
    const std::vector<VqVersionRepairEntry>& Entries() const { return m_entries; }

private:
    // Version and entries from the manifest's plain INI text.
    void ReadPlainText(const std::string& text, const std::string& name);

    WindowHandle m_hWnd;
    std::string m_strVersion;
    std::vector<VqVersionRepairEntry> m_entries;
};
