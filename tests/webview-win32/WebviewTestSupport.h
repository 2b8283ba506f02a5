#pragma once
// What the tests of the HTML view on Windows share: a log folder, script values, a
// parent window and whether the system has an HTML engine.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestServers.h"

namespace webviewtest {

namespace fs = std::filesystem;

// The system's HTML engine's document class (mshtml's), which the import libraries
// do not carry.
inline const CLSID kHtmlDocumentClass = {0x25336920, 0x03f9, 0x11cf, {0x8f, 0xd0, 0x00, 0xaa, 0x00, 0x68, 0x6f, 0x13}};

// A fresh temporary folder as the current one, where the log goes.
class LogFolder {
public:
    LogFolder() : m_old(fs::current_path()), m_folder(Utf8Path(MakeTempDir("webview."))) { fs::current_path(m_folder); }
    ~LogFolder() {
        std::error_code ec;
        fs::current_path(m_old, ec);
        fs::remove_all(m_folder, ec);
    }
    std::vector<std::string> Lines() const {
        std::ifstream in(m_folder / "Launch.log", std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    fs::path m_old;
    fs::path m_folder;
};

class Bstr {
public:
    explicit Bstr(const wchar_t* text) : m_text(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR Get() const { return m_text; }

private:
    BSTR m_text;
};

inline VARIANT TextArgument(const Bstr& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text.Get();
    return v;
}

// A window for the view to live in, destroyed at the end: a top-level one, or one
// for messages only (which needs no display).
class ParentWindow {
public:
    explicit ParentWindow(bool messagesOnly) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VqWebviewTestParent";
        RegisterClassExW(&windowClass);
        m_hwnd =
            CreateWindowExW(0, L"VqWebviewTestParent", L"parent", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1280,
                            720, messagesOnly ? HWND_MESSAGE : nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~ParentWindow() {
        if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
    }
    HWND Get() const { return m_hwnd; }
    int Children() const {
        int count = 0;
        EnumChildWindows(
            m_hwnd,
            [](HWND, LPARAM counter) {
                ++*reinterpret_cast<int*>(counter);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&count));
        return count;
    }

private:
    HWND m_hwnd = nullptr;
};

inline bool SystemHasHtmlEngine() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IUnknown* engine = nullptr;
    const HRESULT hr = CoCreateInstance(kHtmlDocumentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&engine));
    if (engine != nullptr) engine->Release();
    if (SUCCEEDED(com)) CoUninitialize();
    return SUCCEEDED(hr);
}

} // namespace webviewtest
