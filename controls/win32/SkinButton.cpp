/*
 * A push button drawn from pictures, as a child window of its own class. Create makes the window,
 * and SetSkin then loads the pictures, sizes the window to the normal one and cuts it to the mask;
 * it needs Create first, which sets the scale and the window it works on. WindowProc finds the
 * object behind a window and passes messages to OnMessage, where mouse, focus and keyboard change
 * the pushed and hover flags and ask for a repaint. OnPaint picks the picture from those flags,
 * and a completed press reaches the parent as WM_COMMAND.
 */
#include "controls/win32/SkinButton.h"

#include <windowsx.h>

#include <initializer_list>

#include "controls/win32/SkinDpi.h"
#include "controls/win32/SkinPictures.h"

namespace {

const wchar_t kClassName[] = L"VqSkinButton";

bool RegisterButtonClass(WNDPROC proc) {
    // Runs once per process, so the procedure of the first call is the one registered; a class
    // that already exists counts as success.
    static const bool registered = [proc] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // No double-click style: a quick second press is a second press.
        wc.style = 0;
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

SIZE BitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) == 0) return SIZE{0, 0};
    return SIZE{info.bmWidth, info.bmHeight};
}

} // namespace

CxSkinButton::~CxSkinButton() {
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
        // Cut the link first: the messages DestroyWindow sends then go to the default procedure
        // and not into an object half destroyed.
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hWnd);
    }
    FreePictures();
}

bool CxSkinButton::Create(HWND parent, int controlId, int x, int y, double scale) {
    if (m_hWnd != nullptr || !RegisterButtonClass(&CxSkinButton::WindowProc)) return false;
    m_nControlId = controlId;
    m_dScale = scale > 0 ? scale : 1.0;
    // Created with no width or height, so nothing shows until SetSkin or the owner sizes it. The
    // last argument carries this object to WM_NCCREATE.
    m_hWnd = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, ScaleBy(x, m_dScale),
                             ScaleBy(y, m_dScale), 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), GetModuleHandleW(nullptr), this);
    return m_hWnd != nullptr;
}

void CxSkinButton::FreePictures() {
    for (Picture* p : {&m_bmpNormal, &m_bmpPressed, &m_bmpHover, &m_bmpDisabled}) {
        if (p->bitmap != nullptr) DeleteObject(p->bitmap);
        *p = Picture();
    }
    if (m_rgnClip != nullptr) DeleteObject(m_rgnClip);
    m_rgnClip = nullptr;
    m_bHasMask = false;
}

// May be called again to change the look: the old pictures and region are freed first. An id of 0
// means no such picture.
void CxSkinButton::SetSkin(int normal, int pressed, int hover, int disabled, int mask) {
    FreePictures();
    auto load = [this](int id) { return Picture{id, id != 0 ? CreateSkinBitmap(id, m_dScale) : nullptr}; };
    m_bmpNormal = load(normal);
    m_bmpPressed = load(pressed);
    m_bmpHover = load(hover);
    // Without a disabled picture the normal one shows when disabled.
    m_bmpDisabled = load(disabled != 0 ? disabled : normal);
    if (m_hWnd == nullptr) return;
    const SIZE size = NormalSize();
    SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (mask != 0) {
        m_rgnClip = RegionFromMask(mask, m_dScale);
        m_bHasMask = m_rgnClip != nullptr;
    }
    if (m_bHasMask) {
        // The window takes its own copy: the button keeps this one for its hit tests.
        HRGN windowRegion = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(windowRegion, m_rgnClip, nullptr, RGN_COPY);
        // On success the system owns the region and it must not be deleted here; only a refused
        // one is still ours.
        if (SetWindowRgn(m_hWnd, windowRegion, TRUE) == 0) DeleteObject(windowRegion);
    } else {
        // Takes away the shape a previous skin may have left, so the button is its full rectangle
        // again.
        SetWindowRgn(m_hWnd, nullptr, TRUE);
    }
    InvalidateRect(m_hWnd, nullptr, FALSE);
}

SIZE CxSkinButton::NormalSize() const {
    return BitmapSize(m_bmpNormal.bitmap);
}

void CxSkinButton::Enable(bool enable) {
    if (m_hWnd == nullptr) return;
    EnableWindow(m_hWnd, enable ? TRUE : FALSE);
}

void CxSkinButton::SetLinkCursor(bool link) {
    m_bLinkCursor = link;
}

LRESULT CALLBACK CxSkinButton::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<CxSkinButton*>(create->lpCreateParams);
        // Set here because messages arrive before CreateWindowExW returns, and their handlers use
        // m_hWnd.
        self->m_hWnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<CxSkinButton*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // A parent being destroyed takes the button's window with it; clearing the handle keeps
        // the destructor from using it afterwards.
        self->m_hWnd = nullptr;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return self->OnMessage(message, wParam, lParam);
}

LRESULT CxSkinButton::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: OnPaint(); return 0;
    // The picture covers the whole button: nothing is erased first, so nothing
    // flickers through.
    case WM_ERASEBKGND: return 1;
    // The signed macros matter while the mouse is captured: 5 pixels left of the button x must
    // read -5, not 65531.
    case WM_MOUSEMOVE: OnMouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); return 0;
    case WM_MOUSELEAVE:
        m_bHovering = false;
        InvalidateRect(m_hWnd, nullptr, FALSE);
        return 0;
    case WM_LBUTTONDOWN: OnButtonDown(); return 0;
    case WM_LBUTTONUP: OnButtonUp(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); return 0;
    // The press ends with the capture (another window took it) or with the focus.
    case WM_CAPTURECHANGED:
        if (m_bPressedByMouse && reinterpret_cast<HWND>(lParam) != m_hWnd) {
            m_bPressedByMouse = false;
            SetPushed(false);
        }
        break;
    case WM_KILLFOCUS:
        if (m_bPressedByMouse && GetCapture() == m_hWnd) ReleaseCapture();
        m_bPressedByMouse = false;
        SetPushed(false);
        break;
    case WM_ENABLE:
        // A disabled button gets no more mouse input, so hover and press are dropped here or they
        // would still show once it is enabled again.
        if (wParam == FALSE) {
            m_bHovering = false;
            if (m_bPressedByMouse && GetCapture() == m_hWnd) ReleaseCapture();
            m_bPressedByMouse = false;
            m_bPushed = false;
        }
        InvalidateRect(m_hWnd, nullptr, FALSE);
        return 0;
    // The keyboard presses it too, as any push button: space down pushes it, space up
    // clicks.
    case WM_GETDLGCODE: return DLGC_BUTTON;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE && !m_bPressedByMouse) {
            SetPushed(true);
            return 0;
        }
        break;
    case WM_KEYUP:
        // The push must have begun here: a space pressed in another window and released in this
        // one, or a push ended by losing the focus, is no click.
        if (wParam == VK_SPACE && !m_bPressedByMouse && m_bPushed) {
            SetPushed(false);
            SendClick();
            return 0;
        }
        break;
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(m_bLinkCursor ? IDC_HAND : IDC_ARROW)));
        return TRUE;
    default: break;
    }
    return DefWindowProcW(m_hWnd, message, wParam, lParam);
}

bool CxSkinButton::IsOverButton(POINT point) const {
    RECT client;
    GetClientRect(m_hWnd, &client);
    if (!PtInRect(&client, point)) return false;
    // The region is in window coordinates, which equal client ones as the window has no frame.
    return !m_bHasMask || PtInRegion(m_rgnClip, point.x, point.y);
}

void CxSkinButton::SetPushed(bool pushed) {
    if (m_bPushed == pushed) return;
    m_bPushed = pushed;
    InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CxSkinButton::OnButtonDown() {
    // Hover ends with the press; the first move after the release starts tracking afresh.
    if (m_bHovering) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_CANCEL, m_hWnd, 0};
        TrackMouseEvent(&track);
        m_bHovering = false;
    }
    SetFocus(m_hWnd);
    SetCapture(m_hWnd);
    m_bPressedByMouse = true;
    SetPushed(true);
    InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CxSkinButton::OnMouseMove(POINT point) {
    if (m_bPressedByMouse && GetCapture() == m_hWnd) {
        // Pushed only while the cursor is over the button.
        SetPushed(IsOverButton(point));
        return;
    }
    if (!m_bHovering) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, 0};
        // Hover is set only when tracking works, as without a WM_MOUSELEAVE nothing would clear it
        // when the cursor goes.
        if (TrackMouseEvent(&track)) {
            m_bHovering = true;
            InvalidateRect(m_hWnd, nullptr, FALSE);
        }
    }
}

void CxSkinButton::OnButtonUp(POINT point) {
    if (!m_bPressedByMouse) return;
    const bool click = IsOverButton(point);
    // Cleared before ReleaseCapture, whose WM_CAPTURECHANGED then finds no press to end. The click
    // goes out last, when the button's state is settled.
    m_bPressedByMouse = false;
    SetPushed(false);
    if (GetCapture() == m_hWnd) ReleaseCapture();
    if (click) SendClick();
}

void CxSkinButton::SendClick() {
    // Last thing the button does: the owner may destroy it while it handles the command.
    const HWND self = m_hWnd;
    // The low word is the control number and the high word the notification: for number 1005 the
    // message box reads LOWORD 1005 and takes it as OK. No member may be touched after this call.
    SendMessageW(GetParent(self), WM_COMMAND, MAKEWPARAM(m_nControlId & 0xFFFF, BN_CLICKED),
                 reinterpret_cast<LPARAM>(self));
}

void CxSkinButton::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT client;
    GetClientRect(m_hWnd, &client);
    // Disabled wins over pushed, and pushed over hover. A missing hover picture falls back to the
    // normal one, while a missing pressed picture gives the plain fill below.
    const Picture* picture = &m_bmpNormal;
    if (!IsWindowEnabled(m_hWnd)) {
        picture = &m_bmpDisabled;
    } else if (m_bPushed) {
        picture = &m_bmpPressed;
    } else if (m_bHovering && m_bmpHover.bitmap != nullptr) {
        picture = &m_bmpHover;
    }
    if (picture->bitmap == nullptr) {
        FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
        m_nShownBitmap = 0;
    } else {
        // The window's region (the mask) leaves the white parts of the mask to the
        // parent; inside it the picture is copied as it is, stretched to the button.
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, picture->bitmap);
        const SIZE size = BitmapSize(picture->bitmap);
        SetBkMode(dc, TRANSPARENT);
        // The window has the normal picture's size, so another picture of a different size is
        // stretched to fit.
        if (size.cx == client.right && size.cy == client.bottom) {
            BitBlt(dc, 0, 0, size.cx, size.cy, memory, 0, 0, SRCCOPY);
        } else {
            SetStretchBltMode(dc, COLORONCOLOR);
            StretchBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, size.cx, size.cy, SRCCOPY);
        }
        // The picture must leave the memory DC before that is deleted, since it is kept for later
        // paints.
        SelectObject(memory, old);
        DeleteDC(memory);
        m_nShownBitmap = picture->id;
    }
    EndPaint(m_hWnd, &ps);
}
