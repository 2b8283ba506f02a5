#include "platform/FileSystem.h"
#include "platform/win32/WidePath.h"

// After <windows.h> (through WidePath.h), whose types it uses.
#include <restartmanager.h>

#include <cerrno>
#include <string>
#include <vector>

bool IsFileInUse(int error) {
    // A sharing violation or lock, or a running program's file (access denied).
    return error == EBUSY || error == EACCES;
}

std::string FileHolders(const std::string& path) {
    // The restart manager tells which processes have a file open.
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return {};
    std::string names;
    const std::wstring file = FullWidePath(path);
    LPCWSTR files[] = {file.c_str()};
    if (!file.empty() && RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        UINT needed = 0, count = 0;
        DWORD reasons = 0;
        std::vector<RM_PROCESS_INFO> processes;
        DWORD result = RmGetList(session, &needed, &count, nullptr, &reasons);
        if (result == ERROR_MORE_DATA && needed > 0) {
            processes.resize(needed);
            count = needed;
            result = RmGetList(session, &needed, &count, processes.data(), &reasons);
        }
        if (result == ERROR_SUCCESS) {
            for (UINT i = 0; i < count && i < processes.size(); ++i) {
                if (!names.empty()) names += ", ";
                names += WideToUtf8(processes[i].strAppName) + " (pid " +
                         std::to_string(processes[i].Process.dwProcessId) + ")";
            }
        }
    }
    RmEndSession(session);
    return names;
}
