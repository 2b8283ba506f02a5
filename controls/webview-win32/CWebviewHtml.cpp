/*
 * Hosts the system's browser control in a window of the view and takes it down again. Create
 * starts OLE, probes for the HTML engine, makes the view's window and then a child window in which
 * the control is activated through a BrowserSite; when a step fails, what was set up before it is
 * released. From then on the site calls back into the view to approve navigations and to show the
 * window, while page scripts reach CallOpenURL through the window.external object. Teardown goes
 * through ReleaseBrowser, whether the view or its parent is destroyed, and leaves the view ready
 * for another Create.
 */
#include "controls/webview-win32/CWebviewHtml.h"

#include <ocidl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/webview-win32/BrowserSite.h"
#include "controls/webview-win32/WebExternal.h"
#include "util/Log.h"
#include "util/StringUtil.h"
#include "util/WebLink.h"

namespace {

// The system's HTML engine's document class (mshtml's), which the import libraries
// do not carry.
const CLSID kHtmlDocumentClass = {0x25336920, 0x03f9, 0x11cf, {0x8f, 0xd0, 0x00, 0xaa, 0x00, 0x68, 0x6f, 0x13}};

const wchar_t* const kViewClass = L"VqWebviewHtml";
const wchar_t* const kHostClass = L"VqWebviewHtmlBrowser";

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The browser covers its window: nothing to paint underneath.
    if (message == WM_ERASEBKGND) return 1;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A class stays registered for the life of the process, so a second view finds it there already;
// that error counts as success.
bool RegisterClassOnce(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // the arrow
    windowClass.lpszClassName = name;
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The kind of a script's value, for the log.
std::string KindOf(VARTYPE type) {
    // The mask drops the by-reference and array flags, so only the base type is named: 0x4003
    // (VT_BYREF with VT_I4) becomes 3, a number, and 0x2008 (an array of texts) becomes 8, "value
    // of type 8".
    switch (type & VT_TYPEMASK) {
    case VT_EMPTY: return "nothing";
    case VT_NULL: return "null";
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DECIMAL: return "number";
    case VT_BOOL: return "boolean";
    case VT_DISPATCH:
    case VT_UNKNOWN: return "object";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "value of type %u", static_cast<unsigned>(type));
        return text;
    }
    }
}

#ifdef VQ_TEST_SEAMS
// Set by the tests of the container itself: on a system whose browser control has no
// HTML engine behind it (wine without one) the control is made all the same, so that
// its embedding, its size and its navigation events can be tested.
bool EngineCheckSkipped() {
    const char* value = std::getenv("VQ_WEBVIEW_SKIP_ENGINE_CHECK");
    // Unset, empty and "0" all leave the check on; any other text skips it.
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}
#else
bool EngineCheckSkipped() {
    return false;
}
#endif

} // namespace

CWebviewHtml::CWebviewHtml()
    : m_external(CreateWebExternal([this](const VARIANT& argument) { CallOpenURL(argument); })) {}

CWebviewHtml::~CWebviewHtml() {
    Destroy();
}

// The window's size is the difference of the rect's edges: left 10 and right 110 give a width of
// 100. Without a parent there is no child window to number, so controlId is ignored and the menu
// argument stays null.
bool CWebviewHtml::Create(HWND parent, const RECT& rect, int controlId, DWORD style) {
    if (m_hWnd != nullptr) return false;
    // OLE and the HTML engine before any window: a system without the engine gets no
    // window at all. Each step that fails writes the one line of the failure.
    if (!StartEngine()) {
        ReleaseBrowser();
        return false;
    }
    if (!RegisterClassOnce(kViewClass, &CWebviewHtml::WindowProc) || !RegisterClassOnce(kHostClass, &HostProc)) {
        VQ_LOG("the web view's window classes cannot be registered (%lu)", static_cast<unsigned long>(GetLastError()));
        ReleaseBrowser();
        return false;
    }
    if (parent != nullptr) style |= WS_CHILD;
    HWND hwnd = CreateWindowExW(0, kViewClass, L"", style | WS_CLIPCHILDREN, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, parent,
                                parent != nullptr ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)) : nullptr,
                                GetModuleHandleW(nullptr), this);
    if (hwnd == nullptr) {
        VQ_LOG("the web view's window cannot be made (%lu)", static_cast<unsigned long>(GetLastError()));
        ReleaseBrowser();
        return false;
    }
    // The window exists by now, so the whole of Destroy is needed here, where the earlier failures
    // only had ReleaseBrowser to call.
    if (!CreateBrowser()) {
        Destroy();
        return false;
    }
    return true;
}

// DestroyWindow delivers WM_DESTROY before it returns, so the second release normally finds
// nothing left to do; it matters when there is no window.
void CWebviewHtml::Destroy() {
    if (m_hWnd != nullptr) DestroyWindow(m_hWnd); // WM_DESTROY releases the browser
    ReleaseBrowser();
}

bool CWebviewHtml::StartEngine() {
    // A thread that already has OLE gets S_FALSE, which is a success too and must be paired with
    // its own OleUninitialize; m_bOleStarted remembers that debt for ReleaseBrowser.
    const HRESULT ole = OleInitialize(nullptr);
    if (FAILED(ole)) {
        VQ_LOG("OLE cannot be started for the web view (0x%08lx): the view shows nothing",
               static_cast<unsigned long>(ole));
        return false;
    }
    m_bOleStarted = true;
    // The control without the system's HTML engine would make a window that can show
    // no page: the engine is asked for first.
    ComRef<IUnknown> engine;
    // Only a probe: the document object made here is released when the function returns, and the
    // control later makes its own.
    const HRESULT hr = CoCreateInstance(kHtmlDocumentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(engine.Put()));
    if (FAILED(hr) && !EngineCheckSkipped()) {
        VQ_LOG("the system has no HTML engine (0x%08lx): the web view shows nothing", static_cast<unsigned long>(hr));
        return false;
    }
    return true;
}

bool CWebviewHtml::CreateBrowser() {
    m_hHost = CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0,
                              BROWSER_WIDTH, BROWSER_HEIGHT, m_hWnd,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(BROWSER_CONTROL_ID)),
                              GetModuleHandleW(nullptr), nullptr);
    if (m_hHost == nullptr) {
        VQ_LOG("the web browser's window cannot be made (%lu)", static_cast<unsigned long>(GetLastError()));
        return false;
    }
    BrowserSite::Owner owner;
    owner.host = m_hHost;
    owner.size = {BROWSER_WIDTH, BROWSER_HEIGHT};
    owner.external = m_external.Get();
    // m_strOwnPage is read at each navigation, not copied here, so a later Navigate changes what
    // is allowed without touching the site.
    owner.mayGoTo = [this](const std::wstring& url) { return WebviewMayGoTo(url, m_strOwnPage); };
    // A view created without WS_VISIBLE thus appears once a page has completed.
    owner.navigated = [this] {
        if (m_hWnd != nullptr) ShowWindow(m_hWnd, SW_SHOWNORMAL);
    };
    // The site starts with one reference, which m_pSite holds until ReleaseBrowser gives it back;
    // the control adds its own.
    m_pSite = new BrowserSite(std::move(owner));
    IOleClientSite* site = static_cast<IOleClientSite*>(m_pSite);

    HRESULT hr = CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                  reinterpret_cast<void**>(m_oleObject.Put()));
    // The site must be set before the activation below, during which the control asks it for its
    // window and position.
    if (SUCCEEDED(hr)) hr = m_oleObject->SetClientSite(site);
    if (SUCCEEDED(hr)) {
        OleSetContainedObject(m_oleObject.Get(), TRUE);
        RECT whole{0, 0, BROWSER_WIDTH, BROWSER_HEIGHT};
        hr = m_oleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, m_hHost, &whole);
    }
    if (SUCCEEDED(hr)) {
        m_browser = m_oleObject.As<IWebBrowser2>(IID_IWebBrowser2);
        if (!m_browser) hr = E_NOINTERFACE;
    }
    if (FAILED(hr)) {
        VQ_LOG("the web browser control cannot be made (0x%08lx): the view shows nothing",
               static_cast<unsigned long>(hr));
        return false;
    }
    // No script error or other dialog of the browser's reaches the player.
    m_browser->put_Silent(VARIANT_TRUE);
    if (auto inPlace = m_oleObject.As<IOleInPlaceObject>(IID_IOleInPlaceObject)) {
        RECT whole{0, 0, BROWSER_WIDTH, BROWSER_HEIGHT};
        inPlace->SetObjectRects(&whole, &whole);
    }
    // Without its events the browser would go anywhere and open windows: no browser.
    ComRef<IConnectionPoint> point;
    if (auto container = m_oleObject.As<IConnectionPointContainer>(IID_IConnectionPointContainer))
        hr = container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.Put());
    else
        hr = E_NOINTERFACE;
    // The cookie identifies this connection and is needed to end it; zero means that no events are
    // connected.
    if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IDispatch*>(m_pSite), &m_dwEventCookie);
    if (FAILED(hr)) {
        VQ_LOG("the web browser's events cannot be followed (0x%08lx): the view shows nothing",
               static_cast<unsigned long>(hr));
        return false;
    }
    PlaceBrowser();
    return true;
}

// Undoes CreateBrowser and StartEngine from whatever point they reached, and may be called again:
// each part is tested before it is released and cleared afterwards. The order matters. Events stop
// first, then the control is deactivated, closed and parted from its site, and its references go
// before OLE is shut down.
void CWebviewHtml::ReleaseBrowser() {
    if (m_oleObject) {
        if (m_dwEventCookie != 0) {
            ComRef<IConnectionPoint> point;
            auto container = m_oleObject.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
            if (container && SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.Put())))
                point->Unadvise(m_dwEventCookie);
        }
        if (auto inPlace = m_oleObject.As<IOleInPlaceObject>(IID_IOleInPlaceObject)) inPlace->InPlaceDeactivate();
        m_oleObject->Close(OLECLOSE_NOSAVE);
        m_oleObject->SetClientSite(nullptr);
    }
    m_dwEventCookie = 0;
    m_browser.Reset();
    m_oleObject.Reset();
    if (m_pSite != nullptr) {
        // The control may still hold references to the site, so it can outlive this call;
        // detaching cuts it off from the view its callbacks point to.
        m_pSite->Detach();
        m_pSite->Release();
        m_pSite = nullptr;
    }
    if (m_bOleStarted) {
        OleUninitialize();
        m_bOleStarted = false;
    }
}

bool CWebviewHtml::Navigate(const std::wstring& url) {
    if (!m_browser) return false;
    // Stored before the call because the control asks about the address while navigating, and
    // mayGoTo compares it with this one. An address that is not on the web would otherwise be
    // cancelled.
    m_strOwnPage = url;
    BSTR address = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
    if (address == nullptr) return false;
    VARIANT none;
    VariantInit(&none);
    // The empty variants stand for no flags, target frame, post data or headers. Success means the
    // control accepted the request, not that the page has loaded.
    const HRESULT hr = m_browser->Navigate(address, &none, &none, &none, &none);
    SysFreeString(address);
    return SUCCEEDED(hr);
}

void CWebviewHtml::SetUrlOpener(std::function<bool(const std::string&)> opener) {
    m_opener = std::move(opener);
}

// Script engines may pass a variable as a reference to a variant (0x400C), so one such level is
// unwrapped first. With a null pointer inside, the argument itself is examined and ends in the log
// as "value of type 12".
bool CWebviewHtml::CallOpenURL(const VARIANT& argument) {
    const VARIANT* value =
        argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal != nullptr ? argument.pvarVal : &argument;
    if (value->vt != VT_BSTR) {
        VQ_LOG("a page asked to open a %s, not an address: ignored", KindOf(value->vt).c_str());
        return false;
    }
    // A null BSTR is a valid empty text, hence the test before its length is used.
    const std::wstring url =
        value->bstrVal != nullptr ? std::wstring(value->bstrVal, SysStringLen(value->bstrVal)) : std::wstring();
    return OpenWebLink(WideToUtf8(url), m_opener);
}

void CWebviewHtml::PlaceBrowser() {
    // WM_SIZE can arrive while the view's window is still being created, before the browser's
    // window exists.
    if (m_hWnd == nullptr || m_hHost == nullptr) return;
    // The fixed size at the top-left corner, whatever the view's size; not activated,
    // its place among its siblings kept.
    RECT client{};
    GetClientRect(m_hWnd, &client);
    SetWindowPos(m_hHost, nullptr, client.left, client.top, BROWSER_WIDTH, BROWSER_HEIGHT,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK CWebviewHtml::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The view's pointer comes with WM_NCCREATE, from the last argument of CreateWindowExW.
    // Messages before it, and any after WM_NCDESTROY has cleared it, get the default handling.
    if (message == WM_NCCREATE) {
        auto* view = static_cast<CWebviewHtml*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        view->m_hWnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    }
    auto* view = reinterpret_cast<CWebviewHtml*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (view == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    return view->OnMessage(message, wParam, lParam);
}

LRESULT CWebviewHtml::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // A copy, because WM_NCDESTROY clears m_hWnd and the default handling below still needs the
    // handle.
    HWND hwnd = m_hWnd;
    switch (message) {
    case WM_SIZE: {
        const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        PlaceBrowser();
        return result;
    }
    case WM_ERASEBKGND: return 1; // done: the browser covers the view
    case WM_MOUSEACTIVATE:
        // Clicking the page does not make the view the active one of its frame.
        return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_DESTROY:
        // The browser goes while its window is still there.
        ReleaseBrowser();
        break;
    // The last message of the window, its children being gone already; with m_hWnd null again,
    // Create may be called anew.
    case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        m_hWnd = nullptr;
        m_hHost = nullptr;
        break;
    default: break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
