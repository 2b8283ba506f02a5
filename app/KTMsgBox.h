#pragma once
// The launcher's skinned question and notice box: a picture background with a title,
// a centred message and two picture buttons, in one of four forms.
#include <QDialog>

#include <memory>
#include <string>

#include "app/WindowDrag.h"
#include "platform/MessageBox.h"
#include "platform/Types.h"

class QLabel;
class CxSkinButton;
class MessageLoop;

// Control numbers of its parts.
enum : int {
    IDC_MSGBOX_TITLE = 1010,
    IDC_MSGBOX_TEXT = 1008,
    IDC_MSGBOX_OK = 1005,
    IDC_MSGBOX_CANCEL = 1006,
    IDC_MSGBOX_THIRD = 1007,
    IDC_MSGBOX_MIN_TO_TRAY = 1032,
    IDC_MSGBOX_QUIT = 1033,
};

class KTMsgBox : public QDialog {
    Q_OBJECT
public:
    // Forms: 0 OK and cancel; 1 the same plus the third button; 2 quit and
    // minimise-to-tray; 3 like 0. Any other value shows OK alone.
    KTMsgBox(const std::wstring& text, const std::wstring& title, QWidget* parent, int mode = 0);
    ~KTMsgBox() override;

    // Runs the box modally; 1 OK, 2 cancel (or the third button, or the box closed by
    // the window system), 3 minimise to tray, 4 quit.
    int DoModal();

    CxSkinButton* Button(int controlId) const;
    QLabel* TitleLabel() const { return m_lblTitle; }
    QLabel* MessageLabel() const { return m_lblText; }
    const QRegion& Outline() const { return m_rgnOutline; }
    int Mode() const { return m_nMode; }

public slots:
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void OnInitDialog();
    void CenterOverParent();

    QLabel* m_lblTitle;
    QLabel* m_lblText;
    CxSkinButton* m_btnOk;
    CxSkinButton* m_btnCancel;
    CxSkinButton* m_btnThird;
    CxSkinButton* m_btnMinToTray;
    CxSkinButton* m_btnQuit;
    std::unique_ptr<CxSkinButton> m_btnSpare; // never shown
    QImage m_bmpSkin;
    QRegion m_rgnOutline;
    std::wstring m_strText;
    std::wstring m_strTitle;
    int m_nMode;
    bool m_bCentred = false;
    WindowDrag m_drag;
};

// Which widget stands for a platform window, so that a box asked for with that window
// as parent is centred over it and blocks it. The main window registers itself.
void RegisterWindowWidget(WindowHandle window, QWidget* widget);
void UnregisterWindowWidget(WindowHandle window);
QWidget* WidgetForWindow(WindowHandle window);

// Shows the box on the calling thread, which must be the GUI thread.
int RunSkinnedMessageBox(const std::wstring& text, const std::wstring& title, WindowHandle parent, int form);

// Installs the skinned box as the handler of ShowMessageBox / ShowMessageBoxEx. A call
// from another thread is run on the GUI thread through guiLoop and blocks the caller
// until the answer; once guiLoop is closed such a call answers 2 (cancel) at once.
void InstallSkinnedMessageBox(std::shared_ptr<MessageLoop> guiLoop);
