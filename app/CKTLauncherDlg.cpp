#include "app/CKTLauncherDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "app/KTMsgBox.h"
#include "controls/CProgressCtrlST.h"
#include "controls/CxSkinButton.h"
#include "controls/ElidedLabel.h"
#include "controls/SkinBitmap.h"
#include "controls/SkinFont.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Window.h"
#include "util/Log.h"
#include "util/WebLink.h"

namespace {

const int kSkinBitmap = 130;
const int kProgressBitmap = 131;
const int kIcon = 128;
const QSize kTemplateSize(1280, 720);

struct LabelPlace {
    int id;
    QRect rect;
};
// In member order. The second row (y = 735) lies below the window and is written to
// all the same. Each text reaches to the next control on its right (the value
// beside a caption, the next caption, the start button at x = 985), so that no text
// of the procedures is cut off; what is still too wide loses its middle.
const LabelPlace kLabels[] = {
    {IDC_CUR_VERSION_CAPTION, {33, 678, 107, 20}},
    {IDC_CUR_VERSION, {140, 678, 290, 20}},
    {IDC_NEW_VERSION_CAPTION, {430, 678, 100, 20}},
    {IDC_NEW_VERSION, {530, 678, 455, 20}},
    {IDC_COUNT_CAPTION, {33, 735, 117, 20}},
    {IDC_COUNT, {150, 735, 280, 20}},
    {IDC_SPEED_CAPTION, {430, 735, 100, 20}},
    {IDC_SPEED, {530, 735, 455, 20}},
    {IDC_STATUS, {33, 625, 397, 20}},
    {IDC_PROGRESS_CAPTION, {430, 625, 100, 20}},
    {IDC_PROGRESS_PERCENT, {530, 625, 455, 20}},
};
const QRect kProgressRect(33, 645, 842, 15);

} // namespace

CKTLauncherDlg::CKTLauncherDlg(MessageLoop& loop, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_progress(new CProgressCtrlST(this)),
      m_btnClose(new CxSkinButton(this, IDC_BTN_CLOSE)), m_btnStart(new CxSkinButton(this, IDC_BTN_START)),
      m_bmpSkin(LoadSkinBitmap(kSkinBitmap)), m_links(ReadLauncherLinks()) {
    setObjectName(QStringLiteral("CKTLauncherDlg"));
    for (const LabelPlace& place : kLabels) {
        auto* label = new ElidedLabel(this);
        label->setObjectName(QStringLiteral("label%1").arg(place.id));
        m_labels[place.id] = label;
    }
    m_buttons[IDC_BTN_CLOSE] = m_btnClose;
    m_buttons[IDC_BTN_START] = m_btnStart;
    m_wnd = std::make_unique<Window>(
        loop, [this](UINT msg, WPARAM wParam, LPARAM lParam) { return OnMessage(msg, wParam, lParam); });
    RegisterWindowWidget(m_wnd.get(), this);
    OnInitDialog();
}

CKTLauncherDlg::~CKTLauncherDlg() {
    if (m_tray != nullptr) m_tray->hide();
    UnregisterWindowWidget(m_wnd.get());
    // Sends still waiting for this window return 0 from here on.
    m_wnd.reset();
}

WindowHandle CKTLauncherDlg::GetSafeHwnd() const {
    return m_wnd.get();
}

LRESULT CKTLauncherDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_hooks.onMessage) return m_hooks.onMessage(msg, wParam, lParam);
    return 0;
}

void CKTLauncherDlg::OnInitDialog() {
    m_hIcon = LoadSkinIcon(kIcon);
    setWindowIcon(m_hIcon);
    setWindowTitle(QStringLiteral("Launcher"));

    m_data.m_bRepaire = GetOwnCommandLine().find("-repaire") != std::string::npos ? 1 : 0;

    CutOutline();

    QFont font = MakeSkinFont(18, 400);
    for (const LabelPlace& place : kLabels) {
        ElidedLabel* label = m_labels[place.id];
        label->setGeometry(place.rect);
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
        label->setAutoFillBackground(false);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    m_progress->setGeometry(kProgressRect);

    SetUpButton(m_btnStart, {985, 633}, 145, 146, 146, 143, 144);
    m_btnStart->setEnabled(false);
    SetUpButton(m_btnClose, {1218, 23}, 148, 149, 148, 148, 147);

    struct RunTimeButton {
        int id;
        QPoint pos;
        int normal, pressed, hover, disabled, mask;
    };
    const RunTimeButton runTime[] = {
        {IDC_BTN_MINIMIZE, {1157, 23}, 151, 152, 151, 151, 150},
        {IDC_BTN_COMMUNITY, {1208, 177}, 154, 155, 154, 154, 153},
        {IDC_BTN_FORUM, {1208, 234}, 157, 158, 157, 157, 156},
        {IDC_BTN_REPAIR, {1208, 120}, 163, 164, 163, 163, 162},
        {IDC_BTN_VIDEO, {1208, 290}, 166, 167, 166, 166, 165},
    };
    for (const RunTimeButton& b : runTime) {
        auto* button = new CxSkinButton(this, b.id);
        m_buttons[b.id] = button;
        SetUpButton(button, b.pos, b.normal, b.pressed, b.hover, b.disabled, b.mask);
    }
    for (auto& [id, button] : m_buttons) {
        connect(button, &CxSkinButton::Command, this, [this](int controlId) { OnCommand(controlId & 0xFFFF); });
    }

    m_progress->SetBitmap(LoadSkinBitmap(kProgressBitmap));
    m_progress->SetRange(1, 100);
    m_progress->SetPos(1);
    m_progress->SetStep(1);

    ResetDisplay();
    m_data.m_nCurProcedure = CUR_PROCEDURE_SELF_PATCH;
}

void CKTLauncherDlg::CutOutline() {
    QSize size = m_bmpSkin.isNull() ? kTemplateSize : m_bmpSkin.size();
    m_rgnWindow = QRegion(0, 0, size.width(), size.height());
    if (!m_bmpSkin.isNull()) m_rgnWindow = LoadSkinOutline(kSkinBitmap, m_bmpSkin);
    // At the top-left corner of the screen, not centred, until the player drags it.
    move(0, 0);
    setFixedSize(size);
    setMask(m_rgnWindow);
}

void CKTLauncherDlg::SetUpButton(CxSkinButton* button, QPoint pos, int normal, int pressed, int hover, int disabled,
                                 int mask) {
    button->SetSkin(normal, pressed, hover, disabled, mask);
    button->setGeometry(QRect(pos, button->NormalSize()));
    button->show();
}

void CKTLauncherDlg::CreateTrayIcon() {
    if (m_tray != nullptr) return;
    // Making the icon asks the desktop's tray service (over the session bus, which may
    // first be looked for and started): tens of milliseconds or more that the window's
    // first frame does not wait for.
    // Its menu comes with it: nothing of it is seen before.
    m_trayMenu = new QMenu(QString::fromUtf8("游戏托盘"), this);
    QAction* quit = m_trayMenu->addAction(QString::fromUtf8("退出"));
    connect(quit, &QAction::triggered, this, [this] { OnCommand(ID_CMD_TRAY_QUIT); });
    m_tray = new QSystemTrayIcon(m_hIcon, this);
    m_tray->setToolTip(QStringLiteral("Launhcer"));
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Back from the tray after the close prompt hid the window.
        if (reason == QSystemTrayIcon::Trigger) BringToFront();
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // The window works without it; "minimise to tray" then minimises to the task bar.
        VQ_LOG("no system tray: the window has no tray icon");
        return;
    }
    m_tray->show();
}

void CKTLauncherDlg::BringToFront() {
    if (m_bEnded) return;
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void CKTLauncherDlg::ResetDisplay() {
    for (int id :
         {IDC_CUR_VERSION_CAPTION, IDC_CUR_VERSION, IDC_NEW_VERSION_CAPTION, IDC_NEW_VERSION, IDC_COUNT_CAPTION,
          IDC_COUNT, IDC_SPEED_CAPTION, IDC_SPEED, IDC_PROGRESS_CAPTION, IDC_PROGRESS_PERCENT, IDC_STATUS}) {
        SetItemText(id, QString());
    }
}

void CKTLauncherDlg::SetItemText(int controlId, const QString& text) {
    if (ElidedLabel* label = Label(controlId)) label->SetFullText(text);
}

QString CKTLauncherDlg::GetItemText(int controlId) const {
    ElidedLabel* label = Label(controlId);
    return label != nullptr ? label->FullText() : QString();
}

ElidedLabel* CKTLauncherDlg::Label(int controlId) const {
    auto it = m_labels.find(controlId);
    return it == m_labels.end() ? nullptr : it->second;
}

CxSkinButton* CKTLauncherDlg::Button(int controlId) const {
    auto it = m_buttons.find(controlId);
    return it == m_buttons.end() ? nullptr : it->second;
}

int CKTLauncherDlg::DoModal() {
    if (m_hooks.onInitDialog) m_hooks.onInitDialog();
    if (m_bEnded) return m_nResult;
    show();
    if (m_hooks.onShown) m_hooks.onShown();
    if (m_bEnded) return m_nResult;
    QEventLoop loop;
    m_modalLoop = &loop;
    // The window's own loop, not a dialog's: hiding the window to the tray must not end it.
    loop.exec(QEventLoop::DialogExec);
    m_modalLoop = nullptr;
    return m_nResult;
}

void CKTLauncherDlg::EndDialog(int result) {
    if (m_bEnded) return;
    m_bEnded = true;
    m_nResult = result;
    if (m_tray != nullptr) m_tray->hide();
    hide();
    if (m_modalLoop != nullptr) m_modalLoop->exit(result);
    emit DialogEnded(result);
}

void CKTLauncherDlg::EndDialogAfter(int ms) {
    QTimer::singleShot(ms > 0 ? ms : 0, this, [this] {
        // Answer the boxes from the innermost out; each returns to its asker when this
        // handler is done, and the window's own loop ends after them.
        for (int nested = 0; nested < 16; ++nested) {
            auto* box = qobject_cast<KTMsgBox*>(QApplication::activeModalWidget());
            if (box == nullptr) break;
            box->done(MSGBOX_CANCEL);
        }
        EndDialog(IDCANCEL);
    });
}

void CKTLauncherDlg::OnCommand(int command) {
    switch (command) {
    case ID_CMD_CLOSE: OnClose(); break;
    case ID_CMD_MINIMIZE: showMinimized(); break;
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
        if (ShowMessageBox(L"\r\n是否確認退出?", L"提示", GetSafeHwnd()) == MSGBOX_OK) {
            EndDialog(IDCANCEL);
        }
        return;
    }
    // A procedure may be running: offer the tray instead of breaking off the download.
    int answer = ShowMessageBoxEx(L"\r\n直接退出會中斷遊戲資源下載", L"提示", GetSafeHwnd(), 2);
    if (answer == MSGBOX_MIN_TO_TRAY) {
        // Without a tray icon a hidden window could never be brought back: the
        // window goes to the task bar instead and the procedure runs on.
        if (m_tray != nullptr && m_tray->isVisible()) {
            hide();
        } else {
            showMinimized();
        }
    } else if (answer == MSGBOX_QUIT) {
        EndDialog(IDCANCEL);
    }
}

void CKTLauncherDlg::OnOpenLink(const std::string& url) {
    OpenWebLink(url, m_linkOpener);
}

void CKTLauncherDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!m_bmpSkin.isNull()) {
        painter.drawImage(0, 0, m_bmpSkin);
    } else {
        painter.fillRect(rect(), QColor(12, 16, 30));
    }
    if (!m_bTrayQueued) {
        // The tray icon comes once the first frame is drawn (not after the window ended).
        m_bTrayQueued = true;
        QTimer::singleShot(0, this, [this] {
            if (!m_bEnded) CreateTrayIcon();
        });
    }
}

void CKTLauncherDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept(); // Escape never closes the launcher
        return;
    }
    QWidget::keyPressEvent(event);
}

void CKTLauncherDlg::mousePressEvent(QMouseEvent* event) {
    // Anywhere that is not a button moves the window: by the window system's own
    // move where it offers one (a Wayland client cannot place its own window), else
    // by following the pointer.
    if (event->button() == Qt::LeftButton) {
        if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
            event->accept();
            return;
        }
    }
    if (!m_drag.Press(*this, event)) QWidget::mousePressEvent(event);
}

void CKTLauncherDlg::mouseMoveEvent(QMouseEvent* event) {
    if (!m_drag.Move(*this, event)) QWidget::mouseMoveEvent(event);
}

void CKTLauncherDlg::mouseReleaseEvent(QMouseEvent* event) {
    m_drag.Release(event);
    QWidget::mouseReleaseEvent(event);
}

void CKTLauncherDlg::closeEvent(QCloseEvent* event) {
    if (m_bEnded) {
        event->accept();
        return;
    }
    // Closed from outside (the window manager): the same question as the close button,
    // asked once the close request has returned.
    event->ignore();
    QTimer::singleShot(0, this, [this] {
        if (!m_bEnded) OnCommand(ID_CMD_CLOSE);
    });
}
