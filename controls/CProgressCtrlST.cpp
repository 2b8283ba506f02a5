/*
 * Keeps its own position and bounds beside those of QProgressBar, and paints the tiled bar from
 * its own copy. Changing the position or range updates both, because painting falls back to the
 * base class while no tile is set. With a tile, paintEvent turns the position into a percentage,
 * and that into a pixel rectangle filled from the bitmap.
 */
#include "controls/CProgressCtrlST.h"

#include <QPainter>

#include <cstdlib>

CProgressCtrlST::CProgressCtrlST(QWidget* parent) : QProgressBar(parent) {
    QProgressBar::setRange(0, 100);
    QProgressBar::setValue(0);
}

CProgressCtrlST::~CProgressCtrlST() = default;

int CProgressCtrlST::SetBitmap(const QImage& bitmap) {
    m_bmpTile = QImage();
    m_nTileWidth = m_nTileHeight = 0;
    if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) {
        update();
        return 1;
    }
    m_bmpTile = bitmap.convertToFormat(QImage::Format_RGB32);
    m_nTileWidth = m_bmpTile.width();
    m_nTileHeight = m_bmpTile.height();
    update();
    return 0;
}

void CProgressCtrlST::SetRange(int lower, int upper) {
    m_nLower = lower;
    m_nUpper = upper;
    m_nRange = std::abs(upper - lower);
    // Equal bounds would otherwise make PaintedPercent and SetPaintedPercent divide by zero.
    if (m_nRange == 0) m_nRange = 1;
    QProgressBar::setRange(qMin(lower, upper), qMax(lower, upper));
    update();
}

void CProgressCtrlST::SetPos(int pos) {
    if (pos < m_nLower) pos = m_nLower;
    if (pos > m_nUpper) pos = m_nUpper;
    m_nPos = pos;
    QProgressBar::setValue(pos);
    update();
}

void CProgressCtrlST::SetPaintedPercent(int percent) {
    // Tests the next position with the formula of PaintedPercent, so the two must change together.
    // With bounds 1 to 100 and 50 percent asked, 49 paints 50 and 50 would paint 51, so the walk
    // stops at 49.
    int pos = m_nLower;
    while (pos < m_nUpper && static_cast<int>((std::abs(m_nLower) + pos + 1) * (100.0 / m_nRange)) <= percent) ++pos;
    SetPos(pos);
}

void CProgressCtrlST::StepIt() {
    m_nPos += m_nStep;
    if (m_nPos > m_nUpper) m_nPos = m_nUpper;
    QProgressBar::setValue(m_nPos);
    update();
}

void CProgressCtrlST::SetBorder(bool border) {
    m_bBorder = border;
    update();
}

int CProgressCtrlST::PaintedPercent() const {
    return static_cast<int>((std::abs(m_nLower) + m_nPos) * (100.0 / m_nRange));
}

void CProgressCtrlST::paintEvent(QPaintEvent* event) {
    if (m_bmpTile.isNull()) {
        QProgressBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QRect client = rect();
    painter.fillRect(client, QColor(62, 60, 58));

    // Edges as exclusive coordinates, the way the fill rule is stated.
    int left = client.left(), top = client.top();
    int right = client.left() + client.width(), bottom = client.top() + client.height();
    if (m_bBorder) {
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
        ++left, ++top, --right, --bottom;
    }
    // Applied with or without the frame, so a one-pixel margin of background always surrounds the
    // fill.
    ++left, ++top, --right, --bottom;
    int width = right - left, height = bottom - top;
    if (width <= 0 || height <= 0) {
        return;
    }

    int percent = PaintedPercent();
    QRect filled;
    if (orientation() == Qt::Vertical) {
        int fillTop = bottom - static_cast<int>(height / 100.0 * percent);
        if (fillTop < top) fillTop = top + 1;
        filled = QRect(left, fillTop, width, bottom - fillTop);
    } else {
        int fillRight = left + static_cast<int>(width / 100.0 * percent);
        // An overshoot ends one pixel short: with left 1, right 101 and width 100, 102 percent
        // gives 103, lowered to 100, while exactly 100 percent gives 101 and fills the bar.
        if (fillRight > right) fillRight = right - 1;
        filled = QRect(left, top, fillRight - left, height);
    }

    if (filled.width() > 0 && filled.height() > 0) {
        QImage tiled(width, height, QImage::Format_RGB32);
        {
            // Scoped so that this painter has finished before the image is drawn from. The loops
            // advance because SetBitmap keeps only tiles at least one pixel wide and high.
            QPainter tiles(&tiled);
            for (int y = 0; y < height; y += m_nTileHeight)
                for (int x = 0; x < width; x += m_nTileWidth) tiles.drawImage(x, y, m_bmpTile);
        }
        painter.drawImage(filled.topLeft(), tiled, QRect(QPoint(0, 0), filled.size()));
    }
    DrawText(painter, client, filled);
}

void CProgressCtrlST::DrawText(QPainter&, const QRect&, const QRect&) {}
