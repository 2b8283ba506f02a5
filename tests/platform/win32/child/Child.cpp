// The child that the Win32 process tests start: it reports what it was given as its C
// runtime splits its command line, and plays the programs the tests need.
//
//   child echo-args FILE ARGS...  writes its folder and each argument (then "|") to
//                                 FILE as UTF-8, exits with 3
//   child streams CODE            "to-out" on its output, "to-err" on its errors
//   child flood BYTES             that many bytes on its errors
//   child sleep MS [early]        sleeps ("early" on its errors first)
//   child spawn-sleeper MS        starts "child sleep MS" that keeps its error stream,
//                                 writes "done" there and exits at once
//   child check-handle VALUE NAME exits with 1 when its handle of that value is one of
//                                 a file named NAME, else with 0
//   child exit CODE               exits with CODE
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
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

void Put(DWORD which, const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    const std::wstring command = argv[1];
    if (command == L"echo-args" && argc >= 3) {
        wchar_t folder[32768];
        const DWORD n = GetCurrentDirectoryW(32768, folder);
        std::string text = Utf8(std::wstring(folder, n)) + "\n";
        for (int i = 3; i < argc; ++i) text += Utf8(argv[i]) + "|";
        text += "\n";
        HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE) return 101;
        DWORD written = 0;
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(out);
        return 3;
    }
    if (command == L"streams" && argc >= 3) {
        Put(STD_OUTPUT_HANDLE, "to-out\n");
        Put(STD_ERROR_HANDLE, "to-err\n");
        return _wtoi(argv[2]);
    }
    if (command == L"flood" && argc >= 3) {
        std::string chunk(4096, 'x');
        for (long left = _wtol(argv[2]); left > 0; left -= static_cast<long>(chunk.size())) {
            if (left < static_cast<long>(chunk.size())) chunk.resize(static_cast<std::size_t>(left));
            Put(STD_ERROR_HANDLE, chunk);
        }
        return 0;
    }
    if (command == L"sleep" && argc >= 3) {
        if (argc >= 4 && std::wstring(argv[3]) == L"early") Put(STD_ERROR_HANDLE, "early\n");
        Sleep(static_cast<DWORD>(_wtol(argv[2])));
        return 0;
    }
    if (command == L"spawn-sleeper" && argc >= 3) {
        wchar_t self[32768];
        GetModuleFileNameW(nullptr, self, 32768);
        std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + argv[2];
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
            return 102;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        Put(STD_ERROR_HANDLE, "done\n");
        return 0;
    }
    if (command == L"check-handle" && argc >= 4) {
        // A handle of that value may be one of the child's own: only the file's name
        // tells whether it is the one the test holds.
        const auto value = static_cast<LONG_PTR>(_wtoi64(argv[2]));
        wchar_t path[32768];
        const DWORD n = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(value), path, 32768, 0);
        if (n == 0 || n >= 32768) return 0;
        const std::wstring held(path, n);
        const std::wstring name = argv[3];
        return held.size() >= name.size() && held.compare(held.size() - name.size(), name.size(), name) == 0 ? 1 : 0;
    }
    if (command == L"exit" && argc >= 3) return _wtoi(argv[2]);
    return 100;
}
