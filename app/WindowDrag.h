#pragma once
// Moving a frameless window by dragging it with the left button: the main window and
// the message box share it.
#include <QPoint>

class QMouseEvent;
class QWidget;

class WindowDrag {
public:
    // A left press starts a drag of window; true when the event was taken.
    bool Press(QWidget& window, QMouseEvent* event);
    // While dragging with the left button held, window follows the pointer; true when
    // the event was taken.
    bool Move(QWidget& window, QMouseEvent* event);
    // A left release ends the drag.
    void Release(QMouseEvent* event);

private:
    bool m_bDragging = false;
    QPoint m_ptDragOffset;
};
