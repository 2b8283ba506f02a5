#include "platform/Shell.h"

#include "platform/win32/WidePath.h"

#include <objbase.h>
#include <shellapi.h>

bool OpenUrlInBrowser(const std::string& url) {
    if (!IsWebAddress(url)) return false;
    // The shell may hand the address to handlers that need COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring address = Utf8ToWide(url);
    // The address is the one thing opened, never a command line.
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    return result > 32; // the shell's own rule: larger than 32 is success
}
