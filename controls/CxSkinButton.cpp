#include "controls/CxSkinButton.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

#include "controls/SkinBitmap.h"
#include "controls/SkinRegion.h"

CxSkinButton::CxSkinButton(QWidget* parent, int controlId) : QAbstractButton(parent), m_nControlId(controlId) {
    // Hover starts with the first move over the button, as it does for a button that
    // asks to be told when the mouse leaves.
    setMouseTracking(true);
    // The picture is drawn over whatever lies beneath; nothing is erased first.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { emit Command(m_nControlId); });
}

CxSkinButton::~CxSkinButton() = default;

void CxSkinButton::SetSkin(int normal, int pressed, int hover, int disabled, int mask) {
    auto load = [](int id) { return id != 0 ? LoadSkinBitmap(id) : QImage(); };
    QImage bmpNormal = load(normal);
    SetSkinImages(bmpNormal, load(pressed), load(hover), disabled != 0 ? load(disabled) : bmpNormal, load(mask));
}

void CxSkinButton::SetSkinImages(const QImage& normal, const QImage& pressed, const QImage& hover,
                                 const QImage& disabled, const QImage& mask) {
    m_bmpNormal = normal.isNull() ? QImage() : normal.convertToFormat(QImage::Format_RGB32);
    m_bmpPressed = pressed.isNull() ? QImage() : pressed.convertToFormat(QImage::Format_RGB32);
    m_bmpHover = hover.isNull() ? QImage() : hover.convertToFormat(QImage::Format_RGB32);
    m_bmpDisabled = disabled.isNull() ? QImage() : disabled.convertToFormat(QImage::Format_RGB32);
    m_bmpMask = mask.isNull() ? QImage() : mask.convertToFormat(QImage::Format_RGB32);
    m_bmpFocus = QImage();
    m_nDrawMode = DRAW_STRETCH;
    m_bBorder = false;
    m_nFocusRectMargin = 0;
    if (!m_bmpMask.isNull()) {
        m_rgnClip = RegionFromMask(m_bmpMask);
    } else {
        m_rgnClip = QRegion();
    }
    ApplyShape();
    update();
}

void CxSkinButton::ApplyShape() {
    if (m_bmpMask.isNull()) {
        clearMask();
    } else if (m_rgnClip.isEmpty()) {
        // An empty mask would mean "no mask" to the widget: give it a shape outside the
        // button instead, so that an all-white mask leaves nothing to see or click.
        setMask(QRegion(-1, -1, 1, 1));
    } else {
        setMask(m_rgnClip);
    }
}

bool CxSkinButton::hitButton(const QPoint& pos) const {
    if (!rect().contains(pos)) return false;
    return m_bmpMask.isNull() || m_rgnClip.contains(pos);
}

QImage CxSkinButton::Fit(const QImage& bitmap, const QSize& size) const {
    if (m_nDrawMode != DRAW_STRETCH || bitmap.size() == size) return bitmap;
    return bitmap.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void CxSkinButton::DrawBitmap(QPainter& painter, const QImage& bitmap, const QRect& rect) {
    if (m_bmpMask.isNull()) {
        switch (m_nDrawMode) {
        case DRAW_NORMAL: painter.drawImage(rect.topLeft(), bitmap); break;
        case DRAW_TILED: painter.drawTiledPixmap(rect, QPixmap::fromImage(bitmap)); break;
        default: painter.drawImage(rect.topLeft(), Fit(bitmap, rect.size())); break;
        }
        return;
    }
    // Masked: what lies beneath stays where the mask is white. Picture XOR screen,
    // AND mask, XOR picture again: white mask gives the screen back, black gives the
    // picture. The painter works on the screen contents of the rectangle in place.
    QImage picture = Fit(bitmap, rect.size());
    QImage mask = Fit(m_bmpMask, rect.size());
    QPainter::CompositionMode previous = painter.compositionMode();
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.drawImage(rect.topLeft(), picture);
    painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    painter.drawImage(rect.topLeft(), mask);
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.drawImage(rect.topLeft(), picture);
    painter.setCompositionMode(previous);
}

void CxSkinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect rc = rect();
    const QImage* bitmap = nullptr;
    if (!isEnabled()) {
        bitmap = &m_bmpDisabled;
    } else if (isDown()) {
        bitmap = &m_bmpPressed;
    } else {
        bitmap = &m_bmpNormal;
        if (m_bHovering && !m_bmpHover.isNull()) {
            bitmap = &m_bmpHover;
        } else if (hasFocus() && !m_bmpFocus.isNull()) {
            bitmap = &m_bmpFocus;
        }
    }
    if (bitmap->isNull()) {
        painter.fillRect(rc, palette().button());
    } else {
        DrawBitmap(painter, *bitmap, rc);
    }
    if (m_bBorder) {
        qDrawShadePanel(&painter, rc, palette(), isDown(), 1);
    }
    if (m_nFocusRectMargin > 0 && hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rc.adjusted(m_nFocusRectMargin, m_nFocusRectMargin, -m_nFocusRectMargin, -m_nFocusRectMargin);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void CxSkinButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (m_bHovering) {
            m_bHovering = false;
            update();
        }
        QAbstractButton::mousePressEvent(event);
        if (isDown()) m_bPressedByMouse = true;
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void CxSkinButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second press, not a separate kind of click.
    mousePressEvent(event);
}

void CxSkinButton::mouseMoveEvent(QMouseEvent* event) {
    if (m_bPressedByMouse && (event->buttons() & Qt::LeftButton)) {
        // The standard handling follows the cursor: pushed while over the button.
        QAbstractButton::mouseMoveEvent(event);
        return;
    }
    if (!m_bHovering && hitButton(event->position().toPoint())) {
        m_bHovering = true;
        update();
    }
    QAbstractButton::mouseMoveEvent(event);
}

void CxSkinButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_bPressedByMouse = false;
    // Sends the click only when released over the button.
    QAbstractButton::mouseReleaseEvent(event);
}

void CxSkinButton::leaveEvent(QEvent* event) {
    if (m_bHovering) {
        m_bHovering = false;
        update();
    }
    QAbstractButton::leaveEvent(event);
}

void CxSkinButton::focusOutEvent(QFocusEvent* event) {
    if (m_bPressedByMouse) {
        m_bPressedByMouse = false;
        setDown(false);
    }
    QAbstractButton::focusOutEvent(event);
}
