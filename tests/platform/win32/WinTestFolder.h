#pragma once
// A folder of one test below the user's temporary folder, removed with everything in
// it afterwards, and raw reads and writes of files that do not go through the code
// under test. Paths are UTF-8 with backslashes, as the launcher passes them.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wintest {

inline std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

inline std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

// The long form of an absolute drive path, written out here rather than taken from
// the code under test.
inline std::wstring Long(const std::string& absolute) {
    return L"\\\\?\\" + Wide(absolute);
}

inline bool Exists(const std::string& path) {
    return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool WriteRaw(const std::string& path, const std::string& content) {
    HANDLE h =
        CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
    CloseHandle(h);
    return ok;
}

inline std::string ReadRaw(const std::string& path) {
    HANDLE h = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(h);
    return content;
}

// Removes path and everything below it; read-only files and links (never followed)
// too.
inline void RemoveTree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW entry{};
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

class TestFolder {
public:
    TestFolder() {
        wchar_t base[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, base);
        std::wstring folder(base, n);
        if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
        LARGE_INTEGER tick{};
        QueryPerformanceCounter(&tick);
        folder += L"\\vqwin32-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(tick.QuadPart);
        if (CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) m_path = Narrow(folder);
    }
    ~TestFolder() {
        if (!m_path.empty()) RemoveTree(Long(m_path));
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "\\" + name; }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = *this / name;
        return WriteRaw(path, content) ? path : std::string();
    }

private:
    std::string m_path;
};

// Sets an environment variable for one scope, for the system's and the C runtime's
// readers alike.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
        Set(value);
    }
    ~ScopedEnvironment() { Set(m_had ? m_old.c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void Set(const char* value) {
        // _putenv_s with an empty value removes the variable, from both.
        _putenv_s(m_name.c_str(), value != nullptr ? value : "");
        SetEnvironmentVariableW(Wide(m_name).c_str(), value != nullptr ? Wide(value).c_str() : nullptr);
    }
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

} // namespace wintest
