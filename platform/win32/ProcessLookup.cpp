// Finding processes by name and reading the own process's identity.
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Process.h"
#include "platform/win32/WidePath.h"

#include <tlhelp32.h>

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::unique_ptr<ProcessHandle> FindProcessByNamePrefix(const std::string& prefix) {
    if (prefix.empty()) return nullptr;
    // (pid, parent pid) of each process whose executable's name matches.
    std::vector<std::pair<DWORD, DWORD>> matches;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // The snapshot names each process by its executable's file name, in full.
        if (entry.th32ProcessID != 0 && StartsWith(WideToUtf8(entry.szExeFile), prefix))
            matches.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    }
    CloseHandle(snapshot);
    std::sort(matches.begin(), matches.end());
    for (const auto& [pid, parent] : matches) {
        auto handle = std::make_unique<ProcessHandle>(static_cast<int>(pid));
        handle->m_child = parent == GetCurrentProcessId();
        if (handle->Wait(0)) continue; // ended meanwhile
        return handle;
    }
    return nullptr;
}

std::string GetOwnExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A path cut to the buffer fills it whole.
        if (n < buffer.size()) return WideToUtf8(std::wstring_view(buffer.data(), n));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string GetOwnCommandLine() {
    std::string line = WideToUtf8(GetCommandLineW());
    // As the system passed it; only the blanks some starters leave at its end go.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}
