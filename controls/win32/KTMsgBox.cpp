#include "controls/win32/KTMsgBox.h"

#include <initializer_list>

#include "controls/win32/SkinButton.h"
#include "controls/win32/SkinDpi.h"
#include "controls/win32/SkinFontWin32.h"
#include "controls/win32/SkinPictures.h"
#include "platform/MessageBox.h"
#include "util/Log.h"

namespace {

const int kSkinBitmap = 132;
// The box's size before the skin sizes it, and without a skin.
const SIZE kTemplateSize{699, 294};
const COLORREF kTitleColour = RGB(255, 255, 255);
const COLORREF kTextColour = RGB(214, 211, 204);

struct ButtonSkin {
    int controlId;
    int x, y;
    int normal, pressed, hover, disabled, mask;
};

// In the order they are set up: OK, cancel, quit, minimise-to-tray.
const ButtonSkin kButtonSkins[] = {
    {IDC_MSGBOX_OK, 94, 220, 137, 142, 137, 137, 141},
    {IDC_MSGBOX_CANCEL, 384, 220, 134, 140, 134, 134, 139},
    {IDC_MSGBOX_QUIT, 94, 220, 196, 197, 196, 196, 195},
    {IDC_MSGBOX_MIN_TO_TRAY, 384, 220, 199, 200, 199, 199, 198},
};

// One open box: its window, pictures, fonts and controls, and its answer.
struct Box {
    std::wstring text;
    std::wstring title;
    int form = 0;
    double scale = 1.0;
    HWND hwnd = nullptr;
    HBITMAP skin = nullptr;
    HBRUSH skinBrush = nullptr;
    HFONT titleFont = nullptr;
    HFONT textFont = nullptr;
    HFONT otherFont = nullptr;
    CxSkinButton ok, cancel, third, minToTray, quit;
    int result = MSGBOX_CANCEL;
    bool done = false;

    CxSkinButton* ButtonById(int id) {
        switch (id) {
        case IDC_MSGBOX_OK: return &ok;
        case IDC_MSGBOX_CANCEL: return &cancel;
        case IDC_MSGBOX_THIRD: return &third;
        case IDC_MSGBOX_MIN_TO_TRAY: return &minToTray;
        case IDC_MSGBOX_QUIT: return &quit;
        default: return nullptr;
        }
    }

    ~Box() {
        if (hwnd != nullptr && IsWindow(hwnd)) DestroyWindow(hwnd);
        for (HGDIOBJ object :
             {static_cast<HGDIOBJ>(skin), static_cast<HGDIOBJ>(skinBrush), static_cast<HGDIOBJ>(titleFont),
              static_cast<HGDIOBJ>(textFont), static_cast<HGDIOBJ>(otherFont)}) {
            if (object != nullptr) DeleteObject(object);
        }
    }
};

void Finish(Box& box, int result) {
    if (box.done) return;
    box.result = result;
    box.done = true;
}

int ResultOfButton(int id) {
    switch (id) {
    case IDC_MSGBOX_OK: return MSGBOX_OK;
    case IDC_MSGBOX_CANCEL:
    case IDC_MSGBOX_THIRD: return MSGBOX_CANCEL;
    case IDC_MSGBOX_MIN_TO_TRAY: return MSGBOX_MIN_TO_TRAY;
    case IDC_MSGBOX_QUIT: return MSGBOX_QUIT;
    default: return 0;
    }
}

// The labels are drawn on the skin: their background is the skin's pattern, lined up
// with the box so that it meets the picture around them.
LRESULT OnControlColour(Box& box, HDC dc, HWND control) {
    const int id = GetDlgCtrlID(control);
    SetBkMode(dc, TRANSPARENT);
    if (id == IDC_MSGBOX_TITLE) {
        SetTextColor(dc, kTitleColour);
    } else if (id == IDC_MSGBOX_TEXT) {
        SetTextColor(dc, kTextColour);
    } else {
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkColor(dc, RGB(0, 0, 0));
    }
    POINT origin{0, 0};
    MapWindowPoints(control, box.hwnd, &origin, 1);
    SetBrushOrgEx(dc, -origin.x, -origin.y, nullptr);
    return reinterpret_cast<LRESULT>(box.skinBrush);
}

void OnPaint(Box& box) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(box.hwnd, &ps);
    RECT client;
    GetClientRect(box.hwnd, &client);
    if (box.skin != nullptr) {
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, box.skin);
        BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
    } else {
        FillRect(dc, &client, box.skinBrush);
    }
    EndPaint(box.hwnd, &ps);
}

LRESULT CALLBACK BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<Box*>(create->lpCreateParams)->hwnd = hwnd;
    }
    auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (box == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_PAINT: OnPaint(*box); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: return OnControlColour(*box, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    // Anywhere that is not a button moves the box; a double click there does nothing
    // (the box has no other size), nor does the caption's menu.
    case WM_NCHITTEST: return HTCAPTION;
    case WM_NCLBUTTONDBLCLK:
    case WM_CONTEXTMENU:
    case WM_NCRBUTTONUP: return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            if (const int result = ResultOfButton(LOWORD(wParam)); result != 0) Finish(*box, result);
        }
        return 0;
    // Closed by the system (Alt+F4, a close request): the cancel answer.
    case WM_CLOSE: Finish(*box, MSGBOX_CANCEL); return 0;
    case WM_NCDESTROY:
        Finish(*box, MSGBOX_CANCEL);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        box->hwnd = nullptr;
        break;
    default: break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool RegisterBoxClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = BoxProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = kMessageBoxClass;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Centred over the parent's window, or over the screen's work area without one.
POINT CentredPosition(HWND parent, SIZE size) {
    RECT area{};
    if (parent == nullptr || !GetWindowRect(parent, &area)) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
        area = info.rcWork;
    }
    return POINT{area.left + (area.right - area.left - size.cx) / 2, area.top + (area.bottom - area.top - size.cy) / 2};
}

HWND CreateLabel(Box& box, int id, int x, int y, int width, int height, const std::wstring& text, HFONT font) {
    const double s = box.scale;
    // Centred and broken into lines; "&" is shown as it is.
    HWND label = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX,
                                 ScaleBy(x, s), ScaleBy(y, s), ScaleBy(width, s), ScaleBy(height, s), box.hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (label != nullptr) SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return label;
}

void ShowButtonsOfForm(Box& box) {
    auto show = [](CxSkinButton& button, bool visible) { ShowWindow(button.Hwnd(), visible ? SW_SHOWNA : SW_HIDE); };
    const bool okCancel = box.form == 0 || box.form == 1 || box.form == 3;
    const bool quitTray = box.form == 2;
    show(box.ok, !quitTray);
    show(box.cancel, okCancel);
    show(box.third, box.form == 1);
    show(box.quit, quitTray);
    show(box.minToTray, quitTray);
}

// The window and everything in it, still hidden; false when the window cannot be made.
bool BuildBox(Box& box, HWND parent) {
    const double s = box.scale;
    box.skin = CreateSkinBitmap(kSkinBitmap, s);
    box.skinBrush = box.skin != nullptr ? CreatePatternBrush(box.skin) : CreateSolidBrush(RGB(26, 24, 32));
    BITMAP info{};
    SIZE size{ScaleBy(kTemplateSize.cx, s), ScaleBy(kTemplateSize.cy, s)};
    if (box.skin != nullptr && GetObjectW(box.skin, sizeof info, &info) != 0) size = SIZE{info.bmWidth, info.bmHeight};
    const POINT at = CentredPosition(parent, size);
    if (!RegisterBoxClass()) return false;
    CreateWindowExW(0, kMessageBoxClass, box.title.c_str(), WS_POPUP | WS_SYSMENU | WS_CLIPCHILDREN, at.x, at.y,
                    size.cx, size.cy, parent, nullptr, GetModuleHandleW(nullptr), &box);
    if (box.hwnd == nullptr) {
        VQ_LOG("message box window not created, error %lu", GetLastError());
        return false;
    }
    if (HRGN outline = CreateSkinOutline(kSkinBitmap, s)) {
        if (SetWindowRgn(box.hwnd, outline, FALSE) == 0) DeleteObject(outline);
    }
    for (const ButtonSkin& skin : kButtonSkins) {
        CxSkinButton* button = box.ButtonById(skin.controlId);
        button->Create(box.hwnd, skin.controlId, skin.x, skin.y, s);
        button->SetSkin(skin.normal, skin.pressed, skin.hover, skin.disabled, skin.mask);
    }
    // The third button keeps its place and plain look: it is never skinned.
    box.third.Create(box.hwnd, IDC_MSGBOX_THIRD, 305, 262, s);
    SetWindowPos(box.third.Hwnd(), nullptr, 0, 0, ScaleBy(90, s), ScaleBy(24, s), SWP_NOMOVE | SWP_NOZORDER);
    box.titleFont = CreateSkinFont(50, 700, s);
    box.textFont = CreateSkinFont(25, 400, s);
    box.otherFont = CreateSkinFont(20, 400, s);
    SendMessageW(box.third.Hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(box.otherFont), FALSE);
    CreateLabel(box, IDC_MSGBOX_TITLE, 143, 8, 400, 68, box.title, box.titleFont);
    CreateLabel(box, IDC_MSGBOX_TEXT, 44, 93, 607, 110, box.text, box.textFont);
    ShowButtonsOfForm(box);
    return true;
}

// Escape never closes the box, whichever of its windows has the keyboard.
bool IsEscapeForBox(const MSG& msg, HWND box) {
    if ((msg.message != WM_KEYDOWN && msg.message != WM_CHAR) || msg.wParam != VK_ESCAPE) return false;
    return msg.hwnd == box || IsChild(box, msg.hwnd);
}

// The box's loop serves every window of the thread (the launcher's own wake-ups
// arrive at a hidden window of this thread) until the box has its answer.
void RunBoxLoop(Box& box) {
    MSG msg;
    while (!box.done) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The thread is asked to end: the box ends with cancel and the request is
            // left for the loop outside.
            PostQuitMessage(static_cast<int>(msg.wParam));
            Finish(box, MSGBOX_CANCEL);
            break;
        }
        if (got == -1) {
            Finish(box, MSGBOX_CANCEL);
            break;
        }
        if (IsEscapeForBox(msg, box.hwnd)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace

int RunSkinnedMessageBoxScaled(const std::wstring& text, const std::wstring& title, HWND parent, int form,
                               double scale) {
    Box box;
    box.text = text;
    box.title = title;
    box.form = form;
    box.scale = scale > 0 ? scale : 1.0;
    if (parent != nullptr && !IsWindow(parent)) parent = nullptr;
    if (!BuildBox(box, parent)) return MSGBOX_CANCEL;
    const bool disableParent = parent != nullptr && IsWindowEnabled(parent);
    if (disableParent) EnableWindow(parent, FALSE);
    ShowWindow(box.hwnd, SW_SHOW);
    UpdateWindow(box.hwnd);
    SetForegroundWindow(box.hwnd);
    // The first button takes the keyboard, as a dialog's first control does.
    SetFocus(form == 2 ? box.quit.Hwnd() : box.ok.Hwnd());
    RunBoxLoop(box);
    // The parent is enabled before the box goes, so that it, and not another
    // program's window, becomes the active one again.
    if (disableParent && IsWindow(parent)) EnableWindow(parent, TRUE);
    if (box.hwnd != nullptr) {
        if (parent != nullptr && GetActiveWindow() == box.hwnd) SetActiveWindow(parent);
        DestroyWindow(box.hwnd);
    }
    return box.result;
}

int RunSkinnedMessageBox(const std::wstring& text, const std::wstring& title, HWND parent, int form) {
    return RunSkinnedMessageBoxScaled(text, title, parent, form, DpiScaleOf(parent));
}

HWND FindOpenMessageBox() {
    const DWORD self = GetCurrentProcessId();
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, kMessageBoxClass, nullptr)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == self && IsWindowVisible(window)) return window;
    }
    return nullptr;
}
