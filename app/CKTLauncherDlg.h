#pragma once
// The launcher's only window: a borderless skinned window at the top-left corner of
// the screen with the status texts, the progress bar, the start button, six small
// picture buttons and a tray icon. It is a platform window on the GUI thread, so
// procedures can send it their notifications; what it does with them, and with the
// start and repair commands, belongs to the procedure flow, plugged in through hooks.
#include <QIcon>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/LauncherDlgData.h"
#include "app/LauncherLinks.h"
#include "app/WindowDrag.h"
#include "app/flow/LauncherLabels.h"
#include "app/flow/LauncherWindow.h"
#include "controls/CWebviewHtml.h"
#include "platform/Types.h"

class CProgressCtrlST;
class CxSkinButton;
class ElidedLabel;
class MessageLoop;
class QEventLoop;
class QMenu;
class QSystemTrayIcon;
class Window;

// The result every path that closes the launcher ends the window with.
enum : int { IDCANCEL = 2 };

class CKTLauncherDlg : public QWidget {
    Q_OBJECT
public:
    // loop: the GUI thread's message loop, which serves sends to the window's handle.
    explicit CKTLauncherDlg(MessageLoop& loop, QWidget* parent = nullptr);
    ~CKTLauncherDlg() override;

    void SetHooks(LauncherDlgHooks hooks) { m_hooks = std::move(hooks); }

    // Begins the flow, shows the window and runs until EndDialog; returns its result.
    int DoModal();
    // Ends the window: the tray icon goes, the window closes, DoModal returns result.
    void EndDialog(int result);
    // Ends the window after ms with the cancel result; a box still open then is
    // answered with cancel first (used when the launcher is run unattended by tests).
    void EndDialogAfter(int ms);
    bool IsEnded() const { return m_bEnded; }
    int Result() const { return m_nResult; }

    // The handle procedures send their notifications to.
    WindowHandle GetSafeHwnd() const;

    // The player's commands, by number (the start and repair commands go to the flow).
    void OnCommand(int command);

    // Shows the window (from the tray or the task bar too), above the others and
    // active; nothing once it has ended.
    void BringToFront();

    // Empties the eleven labels.
    void ResetDisplay();
    LauncherDlgData& Data() { return m_data; }

    void SetItemText(int controlId, const QString& text);
    QString GetItemText(int controlId) const;
    ElidedLabel* Label(int controlId) const;
    CxSkinButton* Button(int controlId) const;
    CProgressCtrlST* Progress() const { return m_progress; }
    const CWebviewHtml& WebView() const { return m_webView; }
    // The tray icon, made now if the window has not made it yet: it makes it just after
    // its first frame, so that the desktop's tray service is not waited for before it.
    QSystemTrayIcon* TrayIcon() {
        CreateTrayIcon();
        return m_tray;
    }
    // The tray icon's menu, made with the icon.
    QMenu* TrayMenu() {
        CreateTrayIcon();
        return m_trayMenu;
    }
    const QRegion& WindowRegion() const { return m_rgnWindow; }
    const QImage& SkinBitmap() const { return m_bmpSkin; }

    const LauncherLinks& Links() const { return m_links; }
    void SetLinks(const LauncherLinks& links) { m_links = links; }
    // Replaces the browser for the link buttons (the default opens the system browser).
    void SetLinkOpener(std::function<bool(const std::string&)> opener) { m_linkOpener = std::move(opener); }

signals:
    void DialogEnded(int result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void CutOutline();
    void SetUpButton(CxSkinButton* button, QPoint pos, int normal, int pressed, int hover, int disabled, int mask);
    void CreateTrayIcon();
    void OnClose();
    void OnOpenLink(const std::string& url);
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    QIcon m_hIcon;
    std::map<int, ElidedLabel*> m_labels;
    CProgressCtrlST* m_progress;
    // Given neither a window nor a page: nothing of the web engine starts.
    CWebviewHtml m_webView;
    CxSkinButton* m_btnClose;
    CxSkinButton* m_btnStart;
    std::map<int, CxSkinButton*> m_buttons;
    QSystemTrayIcon* m_tray = nullptr;
    bool m_bTrayQueued = false;
    QMenu* m_trayMenu = nullptr;
    QImage m_bmpSkin;
    QRegion m_rgnWindow;
    LauncherDlgData m_data;
    LauncherLinks m_links;
    std::function<bool(const std::string&)> m_linkOpener;
    LauncherDlgHooks m_hooks;
    std::unique_ptr<Window> m_wnd;
    QEventLoop* m_modalLoop = nullptr;
    bool m_bEnded = false;
    int m_nResult = 0;
    WindowDrag m_drag;
};
