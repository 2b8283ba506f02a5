#pragma once
// The launcher's only window on Windows: a borderless skinned popup at the top-left
// corner of the screen with the status texts, the progress bar, the start button, six
// small picture buttons and a tray icon, scaled as a whole by its monitor's DPI. Its
// platform window (GetSafeHwnd) lives on the GUI thread, so procedures can send it
// their notifications; what it does with them, and with the start and repair
// commands, belongs to the procedure flow, plugged in through hooks.
#include <windows.h>

#include <shellapi.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/LauncherDlgData.h"
#include "app/LauncherLinks.h"
#include "app/flow/LauncherLabels.h"
#include "app/flow/LauncherWindow.h"
#include "controls/webview-win32/CWebviewHtml.h"
#include "controls/win32/SkinButton.h"
#include "controls/win32/SkinProgress.h"
#include "platform/Types.h"

class MessageLoop;
class Window;

// The tray icon's callback message and its number within the window.
inline constexpr UINT WM_TRAY_NOTIFY = 0x466;
inline constexpr UINT kTrayIconId = 1;

class CKTLauncherDlg {
public:
    // loop: the GUI thread's message loop, which serves sends to the window's handle.
    // Makes the window (hidden) with everything in it.
    explicit CKTLauncherDlg(MessageLoop& loop);
    ~CKTLauncherDlg();
    CKTLauncherDlg(const CKTLauncherDlg&) = delete;
    CKTLauncherDlg& operator=(const CKTLauncherDlg&) = delete;

    void SetHooks(LauncherDlgHooks hooks) { m_hooks = std::move(hooks); }
    // Where the window's timers other than its own report their ticks (the flow's).
    void SetTimerHandler(std::function<void(unsigned id)> onTimer) { m_onTimer = std::move(onTimer); }

    // Shows the window, begins the flow and runs the window's loop until EndDialog;
    // returns its result.
    int DoModal();
    // Shows the window without running a loop (tests run their own).
    void Show();
    // Ends the window: the tray icon goes, the window hides, DoModal returns result.
    void EndDialog(int result);
    // Ends the window after ms with the cancel result; boxes still open then are
    // answered with cancel first (used when the launcher is run unattended by tests).
    void EndDialogAfter(int ms);
    bool IsEnded() const { return m_bEnded; }
    int Result() const { return m_nResult; }

    // The window's loop's handling of one message: Escape never reaches the window's
    // controls. True when the message was taken here (do not dispatch it).
    bool PreTranslateMessage(const MSG& msg) const;
    // Runs fn on the GUI thread from the window's loop, soon; callable from any thread.
    void Post(std::function<void()> fn);

    // The handle procedures send their notifications to.
    WindowHandle GetSafeHwnd() const;
    HWND Hwnd() const { return m_hWnd; }

    // The player's commands, by number (the start and repair commands go to the flow).
    void OnCommand(int command);
    // Shows the window (from the tray or the task bar too), restored, above the others
    // and active; nothing once it has ended.
    void BringToFront();

    // Empties the eleven labels.
    void ResetDisplay();
    LauncherDlgData& Data() { return m_data; }

    void SetItemText(int controlId, const std::wstring& text);
    // The whole text, as set.
    std::wstring GetItemText(int controlId) const;
    // The text as painted: too wide for its label, it loses its middle.
    std::wstring GetShownText(int controlId) const;
    // The label's place in the window's client area (scaled); empty for another id.
    RECT LabelRect(int controlId) const;
    // Redraws the label's area, the skin below it first.
    void InvalidateLabel(int controlId);

    CxSkinButton* Button(int controlId) const;
    CProgressCtrlST* Progress() const { return m_progress.get(); }
    const CWebviewHtml& WebView() const { return m_webView; }
    // The labels' font.
    HFONT Font() const { return m_hFont; }
    // The scale the window is drawn at (its monitor's DPI over 96).
    double Scale() const { return m_dScale; }
    // Re-lays the whole window out at this scale (a move to a monitor of another DPI).
    void ApplyScale(double scale);

    // The tray icon: whether the shell took it, and its record.
    bool HasTrayIcon() const { return m_bTrayAdded; }
    const NOTIFYICONDATAW& TrayIconData() const { return m_nid; }
    // The tray's menu (a bar whose first pop-up "游戏托盘" is the menu shown).
    HMENU TrayMenu() const { return m_hTrayMenu; }

    const LauncherLinks& Links() const { return m_links; }
    void SetLinks(const LauncherLinks& links) { m_links = links; }
    // Replaces the browser for the link buttons (the default opens the system browser).
    void SetLinkOpener(std::function<bool(const std::string&)> opener) { m_linkOpener = std::move(opener); }

private:
    struct Label {
        RECT place; // unscaled
        std::wstring text;
    };
    struct Picture {
        int id;
        int x, y;
        int normal, pressed, hover, disabled, mask;
    };

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnPlatformMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void CreateMainWindow();
    void OnInitDialog();
    void SetIcons();
    void AddTrayIcon();
    void RemoveTrayIcon();
    void CutOutline();
    void LayOutControls();
    void CreateButtons();
    void SetUpProgress();
    void RecreateFont();
    void OnPaint();
    void PaintLabels(HDC dc);
    void OnTrayNotify(LPARAM lParam);
    void ShowTrayMenu();
    void OnTimer(UINT_PTR id);
    void OnClose();
    void OnOpenLink(const std::string& url);
    void RunPosted();
    RECT Scaled(const RECT& r) const;

    HWND m_hWnd = nullptr;
    HICON m_hIcon = nullptr;      // the big icon
    HICON m_hIconSmall = nullptr; // the small one: title bar, task bar, tray
    std::map<int, Label> m_labels;
    std::unique_ptr<CProgressCtrlST> m_progress;
    // Given neither a window nor a page: the browser control is never created.
    CWebviewHtml m_webView;
    std::map<int, std::unique_ptr<CxSkinButton>> m_buttons;
    NOTIFYICONDATAW m_nid = {};
    bool m_bTrayAdded = false;
    HMENU m_hTrayMenu = nullptr;
    HBITMAP m_bmpSkin = nullptr;
    SIZE m_skinSize = {1280, 720}; // unscaled
    HFONT m_hFont = nullptr;
    double m_dScale = 1.0;
    LauncherDlgData m_data;
    LauncherLinks m_links;
    std::function<bool(const std::string&)> m_linkOpener;
    LauncherDlgHooks m_hooks;
    std::function<void(unsigned)> m_onTimer;
    std::unique_ptr<Window> m_wnd;
    std::mutex m_postedMutex;
    std::deque<std::function<void()>> m_posted;
    bool m_bEnded = false;
    int m_nResult = 0;
};
