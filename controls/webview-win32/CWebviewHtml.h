#pragma once
// The HTML view of the launcher's window on Windows: the system's browser control in
// a child window, at a fixed size at the view's top-left corner. The control is silent
// (no script error or other dialog reaches the player), opens no new window, and stays
// on the web (http and https; any other address a page goes to is cancelled). The
// scripts of a web page can ask for a web address to be opened in the player's default
// browser through window.external.CallOpenURL(address).
//
// The view and its control belong to the thread that creates them, which must run a
// message loop; the control needs OLE, which Create starts on that thread.
#include <windows.h>

#include <exdisp.h>

#include <functional>
#include <string>

#include "controls/webview-win32/ComRef.h"

class BrowserSite;

class CWebviewHtml {
public:
    // The browser's size, whatever the view's size.
    static constexpr int BROWSER_WIDTH = 962;
    static constexpr int BROWSER_HEIGHT = 632;
    // The control id of the browser's window, a child of the view.
    static constexpr int BROWSER_CONTROL_ID = 0xE900;

    // A view without a window: nothing of the browser is loaded until Create.
    CWebviewHtml();
    ~CWebviewHtml();
    CWebviewHtml(const CWebviewHtml&) = delete;
    CWebviewHtml& operator=(const CWebviewHtml&) = delete;

    // Creates the view's window (style | WS_CHILD when parent is given) at rect in
    // parent with controlId, and in it the browser control at its fixed size. False
    // when the view has a window already, or when the view or its control cannot be
    // made (one log line; no window is left, the view stays empty and a later Create
    // may try again).
    bool Create(HWND parent, const RECT& rect, int controlId, DWORD style = WS_CHILD | WS_VISIBLE);
    // Destroys the window and the control (also done by the destructor and when the
    // parent goes).
    void Destroy();

    // Loads the page (any address the caller chooses; the page's own navigations stay
    // on the web). False without a browser or when the control refuses.
    bool Navigate(const std::wstring& url);

    HWND Hwnd() const { return m_hWnd; }
    // The browser's automation interface; null without a browser.
    IWebBrowser2* Browser() const { return m_browser.Get(); }

    // Replaces what opens a web address that a page asked for (the default browser,
    // OpenUrlInBrowser, when none is set). The address is checked before the call.
    void SetUrlOpener(std::function<bool(const std::string&)> opener);
    // What the pages get as window.external (an object of the view's own, also
    // without a browser).
    IDispatch* External() const { return m_external.Get(); }
    // What window.external.CallOpenURL does with its argument: a text holding a web
    // address is opened; anything else is ignored with one log line. True when opened.
    bool CallOpenURL(const VARIANT& argument);

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool StartEngine();
    bool CreateBrowser();
    void PlaceBrowser();
    void ReleaseBrowser();

    HWND m_hWnd = nullptr;
    HWND m_hHost = nullptr; // the control's window, BROWSER_CONTROL_ID
    bool m_bOleStarted = false;
    std::wstring m_strOwnPage;
    std::function<bool(const std::string&)> m_opener;
    ComRef<IDispatch> m_external;
    BrowserSite* m_pSite = nullptr; // one reference, the view's
    ComRef<IOleObject> m_oleObject;
    ComRef<IWebBrowser2> m_browser;
    DWORD m_dwEventCookie = 0;
};
