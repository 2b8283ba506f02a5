/*
 * Moves a window so that the point grabbed by a left press stays under the pointer.
 */
#include "app/WindowDrag.h"

#include <QMouseEvent>
#include <QWidget>

bool WindowDrag::Press(QWidget& window, QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return false;
    m_bDragging = true;
    // A press at (350, 220) on a window at (300, 200) stores (50, 20).
    m_ptDragOffset = event->globalPosition().toPoint() - window.frameGeometry().topLeft();
    event->accept();
    return true;
}

bool WindowDrag::Move(QWidget& window, QMouseEvent* event) {
    // Checking the held buttons stops the window following after a missed release.
    if (!m_bDragging || !(event->buttons() & Qt::LeftButton)) return false;
    window.move(event->globalPosition().toPoint() - m_ptDragOffset);
    event->accept();
    return true;
}

void WindowDrag::Release(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_bDragging = false;
}
