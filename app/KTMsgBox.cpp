#include "app/KTMsgBox.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include <map>
#include <mutex>

#include "controls/CxSkinButton.h"
#include "controls/SkinBitmap.h"
#include "controls/SkinFont.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "util/Log.h"

namespace {

const int kSkinBitmap = 132;
// Size of the box when the skin picture cannot be loaded.
const QSize kTemplateSize(699, 294);

QString ToDisplayText(const std::wstring& text) {
    // Line breaks arrive as "\r\n"; a label breaks on "\n" alone.
    QString s = QString::fromStdWString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A lone carriage return is dropped, not turned into a break: "a\r\nb\rc" becomes "a\nbc".
    s.remove(QLatin1Char('\r'));
    return s;
}

void StyleLabel(QLabel* label, QColor colour, int height, int weight) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setFont(MakeSkinFont(height, weight));
    label->setAutoFillBackground(false);
    // With no background of its own, the label lets the picture drawn by paintEvent show behind
    // the text.
    label->setAttribute(Qt::WA_TranslucentBackground);
}

} // namespace

KTMsgBox::KTMsgBox(const std::wstring& text, const std::wstring& title, QWidget* parent, int mode)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_lblTitle(new QLabel(this)), m_lblText(new QLabel(this)),
      m_btnOk(new CxSkinButton(this, IDC_MSGBOX_OK)), m_btnCancel(new CxSkinButton(this, IDC_MSGBOX_CANCEL)),
      m_btnThird(new CxSkinButton(this, IDC_MSGBOX_THIRD)),
      m_btnMinToTray(new CxSkinButton(this, IDC_MSGBOX_MIN_TO_TRAY)),
      m_btnQuit(new CxSkinButton(this, IDC_MSGBOX_QUIT)), m_btnSpare(std::make_unique<CxSkinButton>()),
      m_bmpSkin(LoadSkinBitmap(kSkinBitmap)), m_strText(text), m_strTitle(title), m_nMode(mode) {
    setObjectName(QStringLiteral("KTMsgBox"));
    // Application modal, so the launcher's other windows take no input while the box is up, even
    // when it has no parent.
    setModal(true);
    setWindowTitle(QString::fromStdWString(title));
    // The template's place of the third button; it is never skinned or moved.
    m_btnThird->setGeometry(305, 262, 90, 24);
    m_btnThird->hide();
    connect(m_btnOk, &QAbstractButton::clicked, this, [this] { done(MSGBOX_OK); });
    connect(m_btnCancel, &QAbstractButton::clicked, this, [this] { done(MSGBOX_CANCEL); });
    connect(m_btnThird, &QAbstractButton::clicked, this, [this] { done(MSGBOX_CANCEL); });
    connect(m_btnMinToTray, &QAbstractButton::clicked, this, [this] { done(MSGBOX_MIN_TO_TRAY); });
    connect(m_btnQuit, &QAbstractButton::clicked, this, [this] { done(MSGBOX_QUIT); });
    // Must come last: it reads the skin, the texts and the mode, and places the widgets created
    // above.
    OnInitDialog();
}

KTMsgBox::~KTMsgBox() = default;

void KTMsgBox::OnInitDialog() {
    // Outline and size from the skin.
    QSize size = m_bmpSkin.isNull() ? kTemplateSize : m_bmpSkin.size();
    setFixedSize(size);
    // Without a picture there is no mask either, and the box stays a plain rectangle that
    // paintEvent fills with one colour.
    if (!m_bmpSkin.isNull()) {
        m_rgnOutline = LoadSkinOutline(kSkinBitmap, m_bmpSkin);
        setMask(m_rgnOutline);
    }

    struct Skin {
        CxSkinButton* button;
        QPoint pos;
        int normal, pressed, hover, disabled, mask;
    };
    // OK and quit share one place, and so do cancel and minimise-to-tray, so a form may show only
    // one button of each pair.
    const Skin skins[] = {
        {m_btnOk, {94, 220}, 137, 142, 137, 137, 141},
        {m_btnCancel, {384, 220}, 134, 140, 134, 134, 139},
        {m_btnQuit, {94, 220}, 196, 197, 196, 196, 195},
        {m_btnMinToTray, {384, 220}, 199, 200, 199, 199, 198},
    };
    for (const Skin& s : skins) {
        s.button->SetSkin(s.normal, s.pressed, s.hover, s.disabled, s.mask);
        // The size is asked of the button once its skin is set, so the table needs positions only.
        s.button->setGeometry(QRect(s.pos, s.button->NormalSize()));
        s.button->show();
    }
    m_btnQuit->hide();
    m_btnCancel->hide();
    m_btnThird->hide();

    m_lblTitle->setGeometry(143, 8, 400, 68);
    m_lblText->setGeometry(44, 93, 607, 110);
    if (!m_strTitle.empty()) m_lblTitle->setText(ToDisplayText(m_strTitle));
    if (!m_strText.empty()) m_lblText->setText(ToDisplayText(m_strText));
    for (QLabel* label : {m_lblTitle, m_lblText}) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
        // Text that looks like markup is shown as it stands instead of being rendered as rich
        // text.
        label->setTextFormat(Qt::PlainText);
    }
    StyleLabel(m_lblTitle, Qt::white, 50, 700);
    StyleLabel(m_lblText, QColor(214, 211, 204), 25, 400);
    m_btnThird->setFont(MakeSkinFont(20, 400));

    // The starting state is OK alone; the switch below changes it for the known forms.
    m_btnThird->hide();
    m_btnOk->show();
    m_btnQuit->hide();
    m_btnCancel->hide();
    m_btnMinToTray->hide();
    switch (m_nMode) {
    case 0:
        m_btnCancel->show();
        m_btnOk->show();
        break;
    case 1:
        m_btnCancel->show();
        m_btnOk->show();
        m_btnThird->show();
        break;
    case 2:
        m_btnCancel->hide();
        m_btnOk->hide();
        m_btnQuit->show();
        m_btnMinToTray->show();
        m_btnThird->hide();
        break;
    // OK is already visible from the starting state, so this ends up the same as form 0.
    case 3: m_btnCancel->show(); break;
    default: break;
    }
}

// The numbers of the title and text labels are not buttons and give null, like an unknown number.
CxSkinButton* KTMsgBox::Button(int controlId) const {
    switch (controlId) {
    case IDC_MSGBOX_OK: return m_btnOk;
    case IDC_MSGBOX_CANCEL: return m_btnCancel;
    case IDC_MSGBOX_THIRD: return m_btnThird;
    case IDC_MSGBOX_MIN_TO_TRAY: return m_btnMinToTray;
    case IDC_MSGBOX_QUIT: return m_btnQuit;
    default: return nullptr;
    }
}

int KTMsgBox::DoModal() {
    CenterOverParent();
    return exec();
}

// Example: for an owner 1000 wide at x = 200, a box 699 wide goes to 200 + 301 / 2 = 350. A box
// larger than the area gets a negative offset and overhangs on both sides.
void KTMsgBox::CenterOverParent() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QRect area;
    if (owner != nullptr) {
        area = owner->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // With neither a parent nor a screen the area stays invalid, and the position is left to the
    // window system.
    if (area.isValid()) {
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    m_bCentred = true;
}

void KTMsgBox::showEvent(QShowEvent* event) {
    // Covers a box shown without DoModal; once centred, a later show leaves it where it was
    // dragged.
    if (!m_bCentred) CenterOverParent();
    QDialog::showEvent(event);
    // The first control takes the focus, as a dialog's first tab stop does.
    for (CxSkinButton* button : {m_btnOk, m_btnQuit}) {
        // isVisibleTo asks about the button's own state relative to the box. In form 2 OK is
        // hidden, so quit gets the focus.
        if (button->isVisibleTo(this)) {
            button->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
}

// QDialog's own version would end exec() with 0, which is none of the box's results.
void KTMsgBox::reject() {
    // Closed by the window system: the cancel result, as the cancel path gives.
    done(MSGBOX_CANCEL);
}

void KTMsgBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!m_bmpSkin.isNull()) {
        painter.drawImage(0, 0, m_bmpSkin);
    } else {
        painter.fillRect(rect(), QColor(26, 24, 32));
    }
}

void KTMsgBox::keyPressEvent(QKeyEvent* event) {
    // QDialog's handler would turn this key into reject(), so it is taken before getting there.
    if (event->key() == Qt::Key_Escape) {
        event->accept(); // Escape never closes the box
        return;
    }
    QDialog::keyPressEvent(event);
}

void KTMsgBox::mousePressEvent(QMouseEvent* event) {
    // Anywhere that is not a button moves the box.
    if (!m_drag.Press(*this, event)) QDialog::mousePressEvent(event);
}

void KTMsgBox::mouseMoveEvent(QMouseEvent* event) {
    if (!m_drag.Move(*this, event)) QDialog::mouseMoveEvent(event);
}

// Ending a drag does not consume the event, so the base class sees every release.
void KTMsgBox::mouseReleaseEvent(QMouseEvent* event) {
    m_drag.Release(event);
    QDialog::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------

namespace {

// Allocated once and never deleted, so it stays usable while other static objects are being
// destroyed at exit.
std::mutex& RegistryMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::map<WindowHandle, QPointer<QWidget>>& Registry() {
    static auto* registry = new std::map<WindowHandle, QPointer<QWidget>>;
    return *registry;
}

} // namespace

void RegisterWindowWidget(WindowHandle window, QWidget* widget) {
    if (window == nullptr) return;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry()[window] = widget;
}

void UnregisterWindowWidget(WindowHandle window) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().erase(window);
}

QWidget* WidgetForWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(window);
    return it == Registry().end() ? nullptr : it->second.data();
}

int RunSkinnedMessageBox(const std::wstring& text, const std::wstring& title, WindowHandle parent, int form) {
    KTMsgBox box(text, title, WidgetForWindow(parent), form);
    return box.DoModal();
}

void InstallSkinnedMessageBox(std::shared_ptr<MessageLoop> guiLoop) {
    SetMessageBoxHandler(
        [guiLoop](const std::wstring& text, const std::wstring& title, WindowHandle parent, int form) -> int {
            if (guiLoop->IsOwnerThread()) {
                return RunSkinnedMessageBox(text, title, parent, form);
            }
            // Another thread: the box runs on the GUI thread and this thread waits for it.
            int result = MSGBOX_CANCEL;
            if (!guiLoop->Invoke([&] { result = RunSkinnedMessageBox(text, title, parent, form); })) {
                VQ_LOG("message box after the window closed: cancel");
                return MSGBOX_CANCEL;
            }
            return result;
        });
}
