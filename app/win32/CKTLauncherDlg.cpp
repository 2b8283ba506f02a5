#include "app/win32/CKTLauncherDlg.h"

#include <cwchar>

#include "app/win32/ElideText.h"
#include "app/win32/SkinnedMessageBoxHost.h"
#include "controls/win32/KTMsgBox.h"
#include "controls/win32/SkinDpi.h"
#include "controls/win32/SkinFontWin32.h"
#include "controls/win32/SkinPictures.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Window.h"
#include "util/Log.h"
#include "util/WebLink.h"

namespace {

const int kSkinBitmap = 130;
const int kProgressBitmap = 131;
const int kIcon = 128;
const wchar_t kWindowClass[] = L"VqLauncherWindow";
// Private messages of the window's class.
const UINT kRunPostedMessage = WM_APP + 2;
const UINT kCloseAskedMessage = WM_APP + 3;
// The window's own timer (the flow's have numbers of their own, 512521).
const UINT_PTR kEndAfterTimer = 0x7E01;

struct LabelPlace {
    int id;
    RECT rect; // left, top, right, bottom
};
// In member order. The second row (y = 735) lies below the window and is written to
// all the same. Each text reaches to the next control on its right (the value
// beside a caption, the next caption, the start button at x = 985), so that no text
// of the procedures is cut off; what is still too wide loses its middle.
constexpr RECT Place(int x, int y, int w, int h) {
    return RECT{x, y, x + w, y + h};
}
const LabelPlace kLabels[] = {
    {IDC_CUR_VERSION_CAPTION, Place(33, 678, 107, 20)},
    {IDC_CUR_VERSION, Place(140, 678, 290, 20)},
    {IDC_NEW_VERSION_CAPTION, Place(430, 678, 100, 20)},
    {IDC_NEW_VERSION, Place(530, 678, 455, 20)},
    {IDC_COUNT_CAPTION, Place(33, 735, 117, 20)},
    {IDC_COUNT, Place(150, 735, 280, 20)},
    {IDC_SPEED_CAPTION, Place(430, 735, 100, 20)},
    {IDC_SPEED, Place(530, 735, 455, 20)},
    {IDC_STATUS, Place(33, 625, 397, 20)},
    {IDC_PROGRESS_CAPTION, Place(430, 625, 100, 20)},
    {IDC_PROGRESS_PERCENT, Place(530, 625, 455, 20)},
};
const RECT kProgressRect = Place(33, 645, 842, 15);

struct ButtonPlace {
    int id;
    int x, y;
    int normal, pressed, hover, disabled, mask;
    bool link;
};
// The template's two buttons, then the five made at run time in their order.
const ButtonPlace kButtons[] = {
    {IDC_BTN_START, 985, 633, 145, 146, 146, 143, 144, false},
    {IDC_BTN_CLOSE, 1218, 23, 148, 149, 148, 148, 147, false},
    {IDC_BTN_MINIMIZE, 1157, 23, 151, 152, 151, 151, 150, false},
    {IDC_BTN_COMMUNITY, 1208, 177, 154, 155, 154, 154, 153, true},
    {IDC_BTN_FORUM, 1208, 234, 157, 158, 157, 157, 156, true},
    {IDC_BTN_REPAIR, 1208, 120, 163, 164, 163, 163, 162, false},
    {IDC_BTN_VIDEO, 1208, 290, 166, 167, 166, 166, 165, true},
};

bool RegisterWindowClass(WNDPROC proc) {
    static const bool registered = [proc] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = kWindowClass;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Sent by the shell to every top-level window when the task bar (re)starts.
UINT TaskbarCreatedMessage() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

BOOL CALLBACK CancelBox(HWND hwnd, LPARAM) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    if (std::wcscmp(name, kMessageBoxClass) == 0) {
        // Closed as by the system: the box ends with the cancel answer, in any form.
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

} // namespace

CKTLauncherDlg::CKTLauncherDlg(MessageLoop& loop) : m_links(ReadLauncherLinks()) {
    for (const LabelPlace& place : kLabels) m_labels[place.id] = Label{place.rect, {}};
    m_wnd = std::make_unique<Window>(
        loop, [this](UINT msg, WPARAM wParam, LPARAM lParam) { return OnPlatformMessage(msg, wParam, lParam); });
    CreateMainWindow();
    RegisterWindowHwnd(m_wnd.get(), m_hWnd);
    OnInitDialog();
}

CKTLauncherDlg::~CKTLauncherDlg() {
    RemoveTrayIcon();
    UnregisterWindowHwnd(m_wnd.get());
    // Sends still waiting for this window return 0 from here on.
    m_wnd.reset();
    m_buttons.clear();
    m_progress.reset();
    if (m_hWnd != nullptr) {
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hWnd);
    }
    if (m_hTrayMenu != nullptr) DestroyMenu(m_hTrayMenu);
    if (m_bmpSkin != nullptr) DeleteObject(m_bmpSkin);
    if (m_hFont != nullptr) DeleteObject(m_hFont);
    if (m_hIcon != nullptr) DestroyIcon(m_hIcon);
    if (m_hIconSmall != nullptr) DestroyIcon(m_hIconSmall);
}

void CKTLauncherDlg::CreateMainWindow() {
    if (!RegisterWindowClass(&CKTLauncherDlg::WindowProc)) {
        VQ_LOG("the window's class could not be registered: %lu", GetLastError());
        return;
    }
    // A popup with a system menu and neither caption nor border, hidden until shown.
    m_hWnd = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, L"Launcher",
                             WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0, 0, m_skinSize.cx,
                             m_skinSize.cy, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (m_hWnd == nullptr) VQ_LOG("the window could not be made: %lu", GetLastError());
}

LRESULT CALLBACK CKTLauncherDlg::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* dlg = reinterpret_cast<CKTLauncherDlg*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (dlg == nullptr || dlg->m_hWnd == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return dlg->OnWindowMessage(msg, wParam, lParam);
}

LRESULT CKTLauncherDlg::OnPlatformMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_hooks.onMessage) return m_hooks.onMessage(msg, wParam, lParam);
    return 0;
}

void CKTLauncherDlg::OnInitDialog() {
    if (m_hWnd == nullptr) return;
    SetIcons();
    SetWindowTextW(m_hWnd, L"Launcher");
    AddTrayIcon();
    m_data.m_bRepaire = GetOwnCommandLine().find("-repaire") != std::string::npos ? 1 : 0;
    // At the top-left corner of the screen, not centred, until the player drags it.
    SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ApplyScale(DpiScaleOf(m_hWnd));
    ResetDisplay();
    m_data.m_nCurProcedure = CUR_PROCEDURE_SELF_PATCH;
}

void CKTLauncherDlg::SetIcons() {
    m_hIcon = CreateSkinIcon(kIcon, GetSystemMetrics(SM_CXICON));
    m_hIconSmall = CreateSkinIcon(kIcon, GetSystemMetrics(SM_CXSMICON));
    if (m_hIcon != nullptr) SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    if (m_hIconSmall != nullptr) SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIconSmall));
}

void CKTLauncherDlg::AddTrayIcon() {
    if (m_hTrayMenu == nullptr) {
        // A bar whose first pop-up is the menu, as a menu resource gives it.
        m_hTrayMenu = CreateMenu();
        HMENU popup = CreatePopupMenu();
        AppendMenuW(popup, MF_STRING, ID_CMD_TRAY_QUIT, L"退出");
        AppendMenuW(m_hTrayMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), L"游戏托盘");
    }
    m_nid = {};
    m_nid.cbSize = sizeof m_nid;
    m_nid.hWnd = m_hWnd;
    m_nid.uID = kTrayIconId;
    m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_nid.uCallbackMessage = WM_TRAY_NOTIFY;
    m_nid.hIcon = m_hIconSmall != nullptr ? m_hIconSmall : m_hIcon;
    wcsncpy(m_nid.szTip, L"Launhcer", sizeof m_nid.szTip / sizeof m_nid.szTip[0] - 1);
    m_bTrayAdded = Shell_NotifyIconW(NIM_ADD, &m_nid) != FALSE;
    // The window works without it; "minimise to tray" then minimises to the task bar.
    if (!m_bTrayAdded) VQ_LOG("no notification area: the window has no tray icon");
}

void CKTLauncherDlg::RemoveTrayIcon() {
    if (!m_bTrayAdded) return;
    Shell_NotifyIconW(NIM_DELETE, &m_nid);
    m_bTrayAdded = false;
}

void CKTLauncherDlg::ApplyScale(double scale) {
    if (m_hWnd == nullptr) return;
    m_dScale = scale > 0 ? scale : 1.0;
    CutOutline();
    RecreateFont();
    CreateButtons();
    SetUpProgress();
    InvalidateRect(m_hWnd, nullptr, TRUE);
}

RECT CKTLauncherDlg::Scaled(const RECT& r) const {
    return RECT{ScaleBy(r.left, m_dScale), ScaleBy(r.top, m_dScale), ScaleBy(r.right, m_dScale),
                ScaleBy(r.bottom, m_dScale)};
}

void CKTLauncherDlg::CutOutline() {
    SkinPixels pixels = FindSkinBitmap(kSkinBitmap);
    if (pixels.pixels != nullptr) m_skinSize = SIZE{pixels.width, pixels.height};
    if (m_bmpSkin != nullptr) DeleteObject(m_bmpSkin);
    m_bmpSkin = CreateSkinBitmap(kSkinBitmap, m_dScale);
    SetWindowPos(m_hWnd, nullptr, 0, 0, ScaleBy(m_skinSize.cx, m_dScale), ScaleBy(m_skinSize.cy, m_dScale),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // White pixels of the picture are holes in the window; the system owns the region.
    HRGN outline = CreateSkinOutline(kSkinBitmap, m_dScale);
    if (outline != nullptr && SetWindowRgn(m_hWnd, outline, TRUE) == 0) DeleteObject(outline);
}

void CKTLauncherDlg::RecreateFont() {
    if (m_hFont != nullptr) DeleteObject(m_hFont);
    m_hFont = CreateSkinFont(18, FW_NORMAL, m_dScale);
}

void CKTLauncherDlg::CreateButtons() {
    // Made anew at each scale; the start button keeps its state.
    bool startEnabled = false;
    if (CxSkinButton* start = Button(IDC_BTN_START)) startEnabled = IsWindowEnabled(start->Hwnd()) != FALSE;
    m_buttons.clear();
    for (const ButtonPlace& b : kButtons) {
        auto button = std::make_unique<CxSkinButton>();
        if (!button->Create(m_hWnd, b.id, b.x, b.y, m_dScale)) {
            VQ_LOG("button %d could not be made", b.id);
            continue;
        }
        button->SetSkin(b.normal, b.pressed, b.hover, b.disabled, b.mask);
        button->SetLinkCursor(b.link);
        if (b.id == IDC_BTN_START) button->Enable(startEnabled);
        m_buttons[b.id] = std::move(button);
    }
}

void CKTLauncherDlg::SetUpProgress() {
    int lower = 1, upper = 100, pos = 1;
    if (m_progress) {
        lower = m_progress->GetLower();
        upper = m_progress->GetUpper();
        pos = m_progress->GetPos();
    }
    m_progress = std::make_unique<CProgressCtrlST>();
    if (!m_progress->Create(m_hWnd, IDC_PROGRESS, kProgressRect, m_dScale)) {
        VQ_LOG("the progress bar could not be made");
    }
    m_progress->SetBitmap(CreateSkinBitmap(kProgressBitmap, m_dScale));
    m_progress->SetRange(lower, upper);
    m_progress->SetPos(pos);
    m_progress->SetStep(1);
}

CxSkinButton* CKTLauncherDlg::Button(int controlId) const {
    auto it = m_buttons.find(controlId);
    return it == m_buttons.end() ? nullptr : it->second.get();
}

WindowHandle CKTLauncherDlg::GetSafeHwnd() const {
    return m_wnd.get();
}

LRESULT CKTLauncherDlg::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT: OnPaint(); return 0;
    case WM_ERASEBKGND: return 1;        // the paint draws the whole skin
    case WM_NCHITTEST: return HTCAPTION; // dragged anywhere that is not a control
    case WM_COMMAND: OnCommand(LOWORD(wParam)); return 0;
    case WM_TIMER: OnTimer(wParam); return 0;
    case WM_TRAY_NOTIFY: OnTrayNotify(lParam); return 0;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) return 0; // Escape never closes the launcher
        break;
    case WM_CLOSE:
        // Closed from outside (the system menu, the task bar): the close button's
        // question, asked once the close request has returned.
        if (!m_bEnded) PostMessageW(m_hWnd, kCloseAskedMessage, 0, 0);
        return 0;
    case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(m_hWnd, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ApplyScale(HIWORD(wParam) / 96.0);
        return 0;
    }
    case WM_DESTROY: RemoveTrayIcon(); break;
    default:
        if (msg == kRunPostedMessage) {
            RunPosted();
            return 0;
        }
        if (msg == kCloseAskedMessage) {
            if (!m_bEnded) OnCommand(ID_CMD_CLOSE);
            return 0;
        }
        if (msg == TaskbarCreatedMessage() && msg != 0 && !m_bEnded) {
            // The shell's task bar came (back): the icon is added to it again.
            m_bTrayAdded = false;
            AddTrayIcon();
            return 0;
        }
        break;
    }
    return DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

void CKTLauncherDlg::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT client;
    GetClientRect(m_hWnd, &client);
    if (m_bmpSkin != nullptr) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, m_bmpSkin);
        BITMAP bm = {};
        GetObjectW(m_bmpSkin, sizeof bm, &bm);
        BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
    } else {
        HBRUSH dark = CreateSolidBrush(RGB(12, 16, 30));
        FillRect(dc, &client, dark);
        DeleteObject(dark);
    }
    PaintLabels(dc);
    EndPaint(m_hWnd, &ps);
}

void CKTLauncherDlg::PaintLabels(HDC dc) {
    HGDIOBJ oldFont = m_hFont != nullptr ? SelectObject(dc, m_hFont) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextColor(dc, RGB(255, 255, 255));
    for (const auto& [id, label] : m_labels) {
        if (label.text.empty()) continue;
        RECT rect = Scaled(label.place);
        std::wstring shown = ElideTextMiddle(dc, label.text, rect.right - rect.left);
        DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &rect,
                  DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    }
    if (oldFont != nullptr) SelectObject(dc, oldFont);
}

void CKTLauncherDlg::SetItemText(int controlId, const std::wstring& text) {
    auto it = m_labels.find(controlId);
    if (it == m_labels.end() || it->second.text == text) return;
    it->second.text = text;
    InvalidateLabel(controlId);
}

std::wstring CKTLauncherDlg::GetItemText(int controlId) const {
    auto it = m_labels.find(controlId);
    return it == m_labels.end() ? std::wstring() : it->second.text;
}

std::wstring CKTLauncherDlg::GetShownText(int controlId) const {
    auto it = m_labels.find(controlId);
    if (it == m_labels.end()) return std::wstring();
    HDC dc = GetDC(m_hWnd);
    HGDIOBJ oldFont = m_hFont != nullptr ? SelectObject(dc, m_hFont) : nullptr;
    RECT rect = Scaled(it->second.place);
    std::wstring shown = ElideTextMiddle(dc, it->second.text, rect.right - rect.left);
    if (oldFont != nullptr) SelectObject(dc, oldFont);
    ReleaseDC(m_hWnd, dc);
    return shown;
}

RECT CKTLauncherDlg::LabelRect(int controlId) const {
    auto it = m_labels.find(controlId);
    return it == m_labels.end() ? RECT{} : Scaled(it->second.place);
}

void CKTLauncherDlg::InvalidateLabel(int controlId) {
    // The texts are transparent: the skin below is drawn again first.
    RECT rect = LabelRect(controlId);
    if (m_hWnd != nullptr && !IsRectEmpty(&rect)) InvalidateRect(m_hWnd, &rect, TRUE);
}

void CKTLauncherDlg::ResetDisplay() {
    for (const auto& [id, label] : m_labels) SetItemText(id, std::wstring());
}

void CKTLauncherDlg::Show() {
    ShowWindow(m_hWnd, SW_SHOW);
    UpdateWindow(m_hWnd);
    SetForegroundWindow(m_hWnd);
}

int CKTLauncherDlg::DoModal() {
    if (m_hooks.onInitDialog) m_hooks.onInitDialog();
    if (m_bEnded) return m_nResult;
    Show();
    if (m_hooks.onShown) m_hooks.onShown();
    while (!m_bEnded) {
        MSG msg;
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // The thread is asked to end: so does the window, and the request stays
            // for whoever runs the loop outside.
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
            EndDialog(IDCANCEL);
            break;
        }
        if (PreTranslateMessage(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return m_nResult;
}

bool CKTLauncherDlg::PreTranslateMessage(const MSG& msg) const {
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_ESCAPE) return false;
    return msg.hwnd == m_hWnd || (m_hWnd != nullptr && IsChild(m_hWnd, msg.hwnd));
}

void CKTLauncherDlg::EndDialog(int result) {
    if (m_bEnded) return;
    m_bEnded = true;
    m_nResult = result;
    RemoveTrayIcon();
    ShowWindow(m_hWnd, SW_HIDE);
    // Wakes the window's loop, which ends.
    PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

void CKTLauncherDlg::EndDialogAfter(int ms) {
    SetTimer(m_hWnd, kEndAfterTimer, ms > 0 ? static_cast<UINT>(ms) : USER_TIMER_MINIMUM, nullptr);
}

void CKTLauncherDlg::OnTimer(UINT_PTR id) {
    if (id == kEndAfterTimer) {
        KillTimer(m_hWnd, kEndAfterTimer);
        // Every box still open returns the cancel answer to its asker once this handler
        // is done; the window's own loop ends after them.
        EnumThreadWindows(GetCurrentThreadId(), &CancelBox, 0);
        EndDialog(IDCANCEL);
        return;
    }
    if (m_onTimer) m_onTimer(static_cast<unsigned>(id));
}

void CKTLauncherDlg::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(m_postedMutex);
        m_posted.push_back(std::move(fn));
    }
    PostMessageW(m_hWnd, kRunPostedMessage, 0, 0);
}

void CKTLauncherDlg::RunPosted() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(m_postedMutex);
        ready.swap(m_posted);
    }
    for (auto& fn : ready) {
        if (fn) fn();
    }
}

void CKTLauncherDlg::BringToFront() {
    if (m_bEnded) return;
    if (IsIconic(m_hWnd)) ShowWindow(m_hWnd, SW_RESTORE);
    ShowWindow(m_hWnd, SW_SHOW);
    SetForegroundWindow(m_hWnd);
}

void CKTLauncherDlg::OnTrayNotify(LPARAM lParam) {
    switch (LOWORD(lParam)) {
    case WM_LBUTTONDOWN: BringToFront(); break; // back from the tray
    case WM_RBUTTONDOWN: ShowTrayMenu(); break;
    default: break;
    }
}

void CKTLauncherDlg::ShowTrayMenu() {
    HMENU popup = m_hTrayMenu != nullptr ? GetSubMenu(m_hTrayMenu, 0) : nullptr;
    if (popup == nullptr) return;
    POINT at;
    GetCursorPos(&at);
    // The menu closes when the player clicks elsewhere only if its owner is in front.
    SetForegroundWindow(m_hWnd);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
    PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

void CKTLauncherDlg::OnCommand(int command) {
    switch (command) {
    case ID_CMD_CLOSE: OnClose(); break;
    case ID_CMD_MINIMIZE: ShowWindow(m_hWnd, SW_MINIMIZE); break;
    case ID_CMD_COMMUNITY: OnOpenLink(m_links.community); break;
    case ID_CMD_FORUM: OnOpenLink(m_links.forum); break;
    case ID_CMD_VIDEO: OnOpenLink(m_links.video); break;
    case ID_CMD_TRAY_QUIT: EndDialog(IDCANCEL); break;
    default:
        if (m_hooks.onCommand) m_hooks.onCommand(command);
        break;
    }
}

void CKTLauncherDlg::OnClose() {
    if (m_data.m_nCurProcedure == CUR_PROCEDURE_READY) {
        if (ShowMessageBox(L"\r\n是否確認退出?", L"提示", GetSafeHwnd()) == MSGBOX_OK) EndDialog(IDCANCEL);
        return;
    }
    // A procedure may be running: offer the tray instead of breaking off the download.
    int answer = ShowMessageBoxEx(L"\r\n直接退出會中斷遊戲資源下載", L"提示", GetSafeHwnd(), 2);
    if (answer == MSGBOX_MIN_TO_TRAY) {
        // Without a tray icon a hidden window could never be brought back: the
        // window goes to the task bar instead and the procedure runs on.
        ShowWindow(m_hWnd, m_bTrayAdded ? SW_HIDE : SW_MINIMIZE);
    } else if (answer == MSGBOX_QUIT) {
        EndDialog(IDCANCEL);
    }
}

void CKTLauncherDlg::OnOpenLink(const std::string& url) {
    OpenWebLink(url, m_linkOpener);
}
