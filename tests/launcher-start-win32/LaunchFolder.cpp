#include "LaunchFolder.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Text.h"
#include "platform/win32/WidePath.h"

namespace {

constexpr UINT kKilledExitCode = 137;

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring ImageOf(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return {};
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    const bool ok = QueryFullProcessImageNameW(process, 0, image.data(), &size);
    CloseHandle(process);
    image.resize(ok ? size : 0);
    return image;
}

std::vector<DWORD> AllProcesses() {
    std::vector<DWORD> pids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return pids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        pids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return pids;
}

} // namespace

LaunchFolder::LaunchFolder(const wchar_t* name, const char* source, const wchar_t* suffix) {
    static std::atomic<unsigned> serial{0};
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    path = std::wstring(temp) + L"vqstart-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(serial++) + suffix;
    CreateDirectoryW(path.c_str(), nullptr);
    Install(source != nullptr ? source : VQ_LAUNCHER_UNDER_TEST, name);
    // Every server a real launcher would reach is a closed port on this machine.
    std::string ini;
    for (const char* entry :
         {"[launcher]", "launcherUrl=", "launcherback1Url=", "launcherback2Url=", "[update]", "updateUrl=", "[repaire]",
          "repaireUrl=", "[install]", "installUrl=", "[game]", "gameUrl="}) {
        ini += entry;
        if (entry[0] != '[') ini += "http://127.0.0.1:9/REZUZI";
        ini += "\r\n";
    }
    Write(L"launcher.ini", ini);
}

LaunchFolder::~LaunchFolder() {
    for (DWORD pid : AllProcesses()) {
        const std::wstring image = ImageOf(pid);
        const std::size_t slash = image.find_last_of(L'\\');
        if (slash == std::wstring::npos || !SamePath(image.substr(0, slash), path)) continue;
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
            TerminateProcess(process, kKilledExitCode);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
    std::error_code ec;
    for (int attempt = 0; attempt < 20 && std::filesystem::exists(path, ec); ++attempt) {
        std::filesystem::remove_all(path, ec);
        if (ec) Sleep(100);
    }
}

std::string LaunchFolder::Read(const wchar_t* name) const {
    std::ifstream in(std::filesystem::path(File(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void LaunchFolder::Write(const wchar_t* name, const std::string& bytes) const {
    std::ofstream out(std::filesystem::path(File(name)), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool LaunchFolder::Install(const char* source, const wchar_t* name) const {
    return CopyFileW(Utf8ToWide(source).c_str(), File(name).c_str(), FALSE) != FALSE;
}

std::vector<DWORD> ProcessesRunning(const std::wstring& file) {
    std::vector<DWORD> pids;
    for (DWORD pid : AllProcesses()) {
        const std::wstring image = ImageOf(pid);
        if (!image.empty() && SamePath(image, file)) pids.push_back(pid);
    }
    return pids;
}

std::wstring CommandLineOf(DWORD pid) {
    using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    static const Query query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr || query == nullptr) return {};
    std::wstring line;
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    SIZE_T got = 0;
    if (query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) == 0 &&
        ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &got) &&
        ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, &got)) {
        line.resize(parameters.CommandLine.Length / sizeof(wchar_t));
        if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length,
                               &got))
            line.clear();
    }
    CloseHandle(process);
    return line;
}

namespace {

std::vector<HWND> TopLevelWindowsOf(DWORD pid, bool owned) {
    struct Search {
        DWORD pid;
        bool owned;
        std::vector<HWND> found;
    } search{pid, owned, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner == s->pid && IsWindowVisible(hwnd) && (s->owned || GetWindow(hwnd, GW_OWNER) == nullptr))
                s->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

std::vector<HWND> WindowsOf(DWORD pid) {
    return TopLevelWindowsOf(pid, false);
}

std::string DescribeWindows(DWORD pid) {
    std::string text;
    for (HWND hwnd : TopLevelWindowsOf(pid, true)) {
        wchar_t name[256] = {}, title[256] = {};
        GetClassNameW(hwnd, name, 256);
        GetWindowTextW(hwnd, title, 256);
        text +=
            WideToUtf8(name) + " \"" + WideToUtf8(title) + "\"" + (GetWindow(hwnd, GW_OWNER) ? " (owned)" : "") + "; ";
    }
    return text;
}

HANDLE StartLauncher(const LaunchFolder& folder, const wchar_t* name, const std::wstring& args, int exitAfterMs,
                     const wchar_t* workDir) {
    SetEnvironmentVariableW(L"VQ_LAUNCHER_EXIT_AFTER_MS", std::to_wstring(exitAfterMs).c_str());
    SetEnvironmentVariableW(L"VQ_ANALYTICS_BASE_URL", L"http://127.0.0.1:9");
    SetEnvironmentVariableW(L"VQ_REGISTRY_FILE", folder.File(L"registry.store").c_str());
    std::wstring commandLine = L"\"" + folder.File(name) + L"\"";
    if (!args.empty()) commandLine += L" " + args;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(folder.File(name).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workDir != nullptr ? workDir : folder.path.c_str(), &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

RunResult RunLauncher(const LaunchFolder& folder, const wchar_t* name, const std::wstring& args, int exitAfterMs,
                      const wchar_t* workDir) {
    RunResult run;
    const DWORD start = GetTickCount();
    HANDLE process = StartLauncher(folder, name, args, exitAfterMs, workDir);
    if (process == nullptr) return run;
    if (WaitForSingleObject(process, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(process, kKilledExitCode);
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        run.exitCode = static_cast<int>(code);
        run.elapsedMs = GetTickCount() - start;
    }
    CloseHandle(process);
    return run;
}

DWORD WaitForCopyWindow(const LaunchFolder& folder, int timeoutMs, const std::vector<DWORD>& except) {
    const DWORD start = GetTickCount();
    do {
        for (DWORD pid : ProcessesRunning(folder.File(L"Launch.bin"))) {
            bool skip = false;
            for (DWORD other : except) skip = skip || other == pid;
            if (!skip && !WindowsOf(pid).empty()) return pid;
        }
        Sleep(20);
    } while (static_cast<int>(GetTickCount() - start) < timeoutMs);
    return 0;
}

bool WaitUntilNoneRuns(const std::wstring& file, int timeoutMs) {
    const DWORD start = GetTickCount();
    while (!ProcessesRunning(file).empty()) {
        if (static_cast<int>(GetTickCount() - start) > timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

std::string StartLine(int runbin) {
    return "-----------------------VqLauncher start! version: 1.0.0, runbin: " + std::to_string(runbin) +
           " ---------------------";
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::string_view line = NextTrimmedLine(text, pos);
        if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}
