#pragma once
// The push button of the skinned windows: it draws itself from bitmaps (normal,
// pressed, hover, disabled; a focus picture that stays empty) and can take the shape
// of a mask bitmap, black where the button is and white where it is not.
#include <QAbstractButton>
#include <QImage>
#include <QRegion>

class CxSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    enum DrawMode { DRAW_NORMAL = 0, DRAW_STRETCH = 1, DRAW_TILED = 2 };

    // controlId is the number the owner's command table knows the button by.
    explicit CxSkinButton(QWidget* parent = nullptr, int controlId = 0);
    ~CxSkinButton() override;

    // Bitmap resource numbers, 0 for none: normal, pressed, hover, disabled (0: the
    // normal one again), mask. Replaces every picture held so far; draw mode stretch,
    // no border, no focus rectangle. A mask also becomes the button's shape. The
    // button is not resized: the owner sizes it to its normal picture.
    void SetSkin(int normal, int pressed, int hover, int disabled, int mask);
    // The same with pictures instead of resource numbers (a null image is "none").
    void SetSkinImages(const QImage& normal, const QImage& pressed, const QImage& hover, const QImage& disabled,
                       const QImage& mask);

    int ControlId() const { return m_nControlId; }
    void SetControlId(int id) { m_nControlId = id; }
    // The shape cut from the mask; empty without a mask (or with an all-white one).
    const QRegion& ClipRegion() const { return m_rgnClip; }
    bool HasMask() const { return !m_bmpMask.isNull(); }
    bool IsHovering() const { return m_bHovering; }
    QSize NormalSize() const { return m_bmpNormal.size(); }

signals:
    // The click with the owner's command number.
    void Command(int controlId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void DrawBitmap(QPainter& painter, const QImage& bitmap, const QRect& rect);
    QImage Fit(const QImage& bitmap, const QSize& size) const;
    void ApplyShape();

    int m_nControlId;
    QImage m_bmpNormal, m_bmpPressed, m_bmpHover, m_bmpDisabled, m_bmpMask, m_bmpFocus;
    QRegion m_rgnClip;
    int m_nDrawMode = DRAW_STRETCH;
    bool m_bBorder = false;
    int m_nFocusRectMargin = 0;
    bool m_bHovering = false;
    bool m_bPressedByMouse = false;
};
