/*
 * Lets an OLE browser control run inside a window of its owner and limits where its pages may go.
 * One reference-counted object plays each part the control asks for through QueryInterface: client
 * site, in-place site, frame, UI handler and event sink. The answers draw on one owner record,
 * which gives the window, the size, the object for scripts and the callbacks. Events arrive at
 * Invoke, which refuses new windows and cancels a navigation that the owner's mayGoTo does not
 * accept. Detach empties the record, so calls that come later meet a null window and no callbacks.
 */
#include "controls/webview-win32/BrowserSite.h"

#include <exdisp.h>
#include <exdispid.h>

#include <utility>

#include "util/Log.h"
#include "util/StringUtil.h"
#include "util/WebLink.h"

namespace {

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    const std::size_t n = std::wstring::traits_type::length(prefix);
    return text.size() >= n && _wcsnicmp(text.c_str(), prefix, n) == 0;
}

// An event's argument as its value: the browser passes most of them by reference.
const VARIANT* ValueOf(const VARIANT& argument) {
    // Follows one level of reference only. A null inner pointer gives the argument itself, so the
    // result is never null; it is borrowed and lasts no longer than the argument.
    return argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal != nullptr ? argument.pvarVal : &argument;
}

// Gives the text of a string argument, held directly or by reference. Another type or a null
// string gives an empty text, which WebviewMayGoTo refuses.
std::wstring TextOf(const VARIANT& argument) {
    const VARIANT* value = ValueOf(argument);
    if (value->vt == VT_BSTR && value->bstrVal != nullptr)
        return std::wstring(value->bstrVal, SysStringLen(value->bstrVal));
    if (value->vt == (VT_BYREF | VT_BSTR) && value->pbstrVal != nullptr && *value->pbstrVal != nullptr)
        return std::wstring(*value->pbstrVal, SysStringLen(*value->pbstrVal));
    return {};
}

// Sets the event's cancel flag, which the browser reads back through the pointer it passed. The
// index counts in rgvarg, where the last argument comes first; an index out of range or an
// argument of another type is left untouched.
void Cancel(DISPPARAMS& params, UINT index) {
    if (index >= params.cArgs) return;
    VARIANT& cancel = params.rgvarg[index];
    if (cancel.vt == (VT_BYREF | VT_BOOL) && cancel.pboolVal != nullptr) *cancel.pboolVal = VARIANT_TRUE;
}

} // namespace

bool WebviewMayGoTo(const std::wstring& url, const std::wstring& ownPage) {
    if (!ownPage.empty() && url == ownPage) return true;
    if (_wcsicmp(url.c_str(), L"about:blank") == 0) return true;
    return StartsWithNoCase(url, L"http://") || StartsWithNoCase(url, L"https://");
}

BrowserSite::BrowserSite(Owner owner) : m_owner(std::move(owner)) {}

// The control may still hold references after the owner is gone, so the object stays alive and
// only loses its ties. From then on GetWindow fails, CanInPlaceActivate and GetExternal answer
// S_FALSE, and OnBeforeNavigate accepts no address.
void BrowserSite::Detach() {
    m_owner = Owner{};
}

HRESULT BrowserSite::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Each cast picks the base whose method table the caller expects. IUnknown must give the same
    // pointer on each request, since COM compares those pointers to tell objects apart.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
        *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
        *out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame)) {
        *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (IsEqualIID(iid, IID_IDocHostUIHandler)) {
        *out = static_cast<IDocHostUIHandler*>(this);
    } else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
        *out = static_cast<IDispatch*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // The reference belongs to the caller, who gives it back with Release.
    AddRef();
    return S_OK;
}

ULONG BrowserSite::AddRef() {
    return ++m_refs;
}

ULONG BrowserSite::Release() {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

// --- IOleClientSite: an object that is never saved and always shown.

HRESULT BrowserSite::SaveObject() {
    return E_NOTIMPL;
}
HRESULT BrowserSite::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    if (moniker != nullptr) *moniker = nullptr;
    return E_NOTIMPL;
}
HRESULT BrowserSite::GetContainer(IOleContainer** container) {
    if (container != nullptr) *container = nullptr;
    return E_NOINTERFACE;
}
HRESULT BrowserSite::ShowObject() {
    return S_OK;
}
HRESULT BrowserSite::OnShowWindow(BOOL) {
    return S_OK;
}
HRESULT BrowserSite::RequestNewObjectLayout() {
    return E_NOTIMPL;
}

// --- IOleWindow, IOleInPlaceSite: in place in the host window, at its fixed size.

HRESULT BrowserSite::GetWindow(HWND* window) {
    if (window == nullptr) return E_POINTER;
    *window = m_owner.host;
    return m_owner.host != nullptr ? S_OK : E_FAIL;
}
HRESULT BrowserSite::ContextSensitiveHelp(BOOL) {
    return E_NOTIMPL;
}
HRESULT BrowserSite::CanInPlaceActivate() {
    return m_owner.host != nullptr ? S_OK : S_FALSE;
}
HRESULT BrowserSite::OnInPlaceActivate() {
    return S_OK;
}
HRESULT BrowserSite::OnUIActivate() {
    return S_OK;
}
HRESULT BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                      LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
    if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr || info == nullptr)
        return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    // The frame pointer handed out carries a reference of its own, as any COM out pointer does.
    // The null document window says that the frame is also the document's window.
    AddRef();
    *document = nullptr;
    // Position and clip are the same rectangle, in the host window's client coordinates, so
    // nothing is cut off: a size of 962 by 632 gives 0, 0, 962, 632.
    const RECT whole{0, 0, m_owner.size.cx, m_owner.size.cy};
    *position = whole;
    *clip = whole;
    info->fMDIApp = FALSE;
    info->hwndFrame = m_owner.host;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
}
HRESULT BrowserSite::Scroll(SIZE) {
    return E_NOTIMPL;
}
HRESULT BrowserSite::OnUIDeactivate(BOOL) {
    return S_OK;
}
HRESULT BrowserSite::OnInPlaceDeactivate() {
    return S_OK;
}
HRESULT BrowserSite::DiscardUndoState() {
    return S_OK;
}
HRESULT BrowserSite::DeactivateAndUndo() {
    return S_OK;
}
HRESULT BrowserSite::OnPosRectChange(LPCRECT) {
    // The control keeps the view's fixed size, whatever it asks for.
    return S_OK;
}

// --- IOleInPlaceUIWindow, IOleInPlaceFrame

HRESULT BrowserSite::GetBorder(LPRECT) {
    // No border space is on offer, so the control cannot place tool bars around itself.
    return INPLACE_E_NOTOOLSPACE;
}
HRESULT BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) {
    return INPLACE_E_NOTOOLSPACE;
}
HRESULT BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) {
    return OLE_E_INVALIDRECT;
}
HRESULT BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) {
    return S_OK;
}
HRESULT BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) {
    return E_NOTIMPL;
}
HRESULT BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) {
    return S_OK;
}
HRESULT BrowserSite::RemoveMenus(HMENU) {
    return E_NOTIMPL;
}
HRESULT BrowserSite::SetStatusText(LPCOLESTR) {
    return S_OK;
}
HRESULT BrowserSite::EnableModeless(BOOL) {
    return S_OK;
}
HRESULT BrowserSite::TranslateAccelerator(LPMSG, WORD) {
    // S_FALSE says that the key was not used here.
    return S_FALSE;
}

// --- IDocHostUIHandler: no borders and no user interface of the host's own; the
// page's window.external.

HRESULT BrowserSite::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) {
    return S_FALSE; // the browser's own menu
}
HRESULT BrowserSite::GetHostInfo(DOCHOSTUIINFO* info) {
    if (info == nullptr) return E_POINTER;
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}
HRESULT BrowserSite::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                            IOleInPlaceUIWindow*) {
    return S_OK; // no menus or tool bars
}
HRESULT BrowserSite::HideUI() {
    return S_OK;
}
HRESULT BrowserSite::UpdateUI() {
    return S_OK;
}
HRESULT BrowserSite::OnDocWindowActivate(BOOL) {
    return S_OK;
}
HRESULT BrowserSite::OnFrameWindowActivate(BOOL) {
    return S_OK;
}
HRESULT BrowserSite::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) {
    return S_OK;
}
HRESULT BrowserSite::TranslateAccelerator(LPMSG, const GUID*, DWORD) {
    return S_FALSE;
}
HRESULT BrowserSite::GetOptionKeyPath(LPOLESTR* key, DWORD) {
    if (key != nullptr) *key = nullptr;
    return S_FALSE;
}
HRESULT BrowserSite::GetDropTarget(IDropTarget*, IDropTarget** target) {
    if (target != nullptr) *target = nullptr;
    return E_NOTIMPL;
}
HRESULT BrowserSite::GetExternal(IDispatch** external) {
    if (external == nullptr) return E_POINTER;
    *external = m_owner.external;
    // Without an external object the answer is a null pointer and S_FALSE, and pages find no
    // methods of the host.
    if (*external == nullptr) return S_FALSE;
    (*external)->AddRef();
    return S_OK;
}
HRESULT BrowserSite::TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) {
    if (translated != nullptr) *translated = nullptr;
    // Addresses are left as they are here; they are judged in OnBeforeNavigate.
    return S_FALSE;
}
HRESULT BrowserSite::FilterDataObject(IDataObject*, IDataObject** filtered) {
    if (filtered != nullptr) *filtered = nullptr;
    return S_FALSE;
}

// --- IDispatch: the browser's events

HRESULT BrowserSite::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}
HRESULT BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
}
HRESULT BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return DISP_E_UNKNOWNNAME;
}

HRESULT BrowserSite::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) {
    // The result is the caller's memory and may hold anything, so it is initialised, not cleared:
    // clearing would try to free what it seems to hold.
    if (result != nullptr) VariantInit(result);
    if (params == nullptr) return DISP_E_MEMBERNOTFOUND;
    switch (id) {
    case DISPID_BEFORENAVIGATE2: OnBeforeNavigate(*params); return S_OK;
    case DISPID_NEWWINDOW2: // (window, cancel)
        VQ_LOG("%s", "the web page may not open a window: refused");
        Cancel(*params, 0);
        return S_OK;
    case DISPID_NEWWINDOW3: // (window, cancel, flags, context address, address)
        // The address is read only when all five arguments came; otherwise the log line has an
        // empty one. Arguments are stored in reverse, so the address, fifth, is at 0 and the
        // cancel flag, second, at 5 - 2 = 3.
        VQ_LOG("the web page may not open a window for %s: refused",
               PrintableForLog(WideToUtf8(params->cArgs == 5 ? TextOf(params->rgvarg[0]) : std::wstring())).c_str());
        Cancel(*params, 3);
        return S_OK;
    case DISPID_NAVIGATECOMPLETE2:
        // The callback is empty after Detach, and calling an empty std::function would throw.
        if (m_owner.navigated) m_owner.navigated();
        return S_OK;
    default: return DISP_E_MEMBERNOTFOUND;
    }
}

void BrowserSite::OnBeforeNavigate(DISPPARAMS& params) {
    // (window, address, flags, target frame, posted data, headers, cancel), the last
    // one first.
    if (params.cArgs != 7) return;
    // Of seven arguments in reverse order, the address, second, is at 7 - 2 = 5 and the cancel
    // flag, seventh, at 0.
    const std::wstring url = TextOf(params.rgvarg[5]);
    // A missing mayGoTo counts as a refusal, so a detached site lets no such navigation through.
    if (m_owner.mayGoTo && m_owner.mayGoTo(url)) return;
    VQ_LOG("the web page may not go to %s: refused", PrintableForLog(WideToUtf8(url)).c_str());
    Cancel(params, 0);
}
