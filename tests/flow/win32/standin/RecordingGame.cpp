// Stands in for the game and for its runtime installer in the Windows start tests.
// Run as "vcredist.exe" it writes "vcredist_ran.txt" into its working folder, sleeps
// for the seconds of FAKE_INSTALLER_SECONDS (1 without it) and then adds the line
// "ended". Under any other name it writes "started.txt" into its working folder.
// Each file holds, one per line: the command line as the system gave it, the working
// folder, the start-up flags and show command, and for the game
// whether the installer beside the launcher ("..\launcher\vcredist_ran.txt") had
// ended when the game started.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring OwnName() {
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    std::wstring full(path, n);
    const std::size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

std::wstring CurrentFolder() {
    wchar_t folder[MAX_PATH * 4] = {};
    const DWORD n = GetCurrentDirectoryW(sizeof folder / sizeof folder[0], folder);
    return std::wstring(folder, n);
}

bool InstallerEnded() {
    std::ifstream in("..\\launcher\\vcredist_ran.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("\nended\n") != std::string::npos;
}

} // namespace

int main() {
    const bool installer = _wcsicmp(OwnName().c_str(), L"vcredist.exe") == 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);

    std::ostringstream record;
    record << Utf8(GetCommandLineW()) << "\n"
           << Utf8(CurrentFolder()) << "\n"
           << "flags " << startup.dwFlags << " show " << startup.wShowWindow << "\n";
    if (!installer) record << "installer ended " << (InstallerEnded() ? "yes" : "no") << "\n";
    const char* file = installer ? "vcredist_ran.txt" : "started.txt";
    {
        std::ofstream out(file, std::ios::binary);
        out << record.str();
        if (!out) return 4;
    }
    if (installer) {
        const char* seconds = std::getenv("FAKE_INSTALLER_SECONDS");
        Sleep(static_cast<DWORD>((seconds != nullptr ? std::atoi(seconds) : 1) * 1000));
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << "ended\n";
    }
    return 0;
}
