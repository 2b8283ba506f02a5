#include "app/QtMessageLoop.h"

#include <QMetaObject>
#include <QObject>

QtMessageLoop::QtMessageLoop() : m_receiver(std::make_unique<QObject>()) {
    BindToCurrentThread();
}

QtMessageLoop::~QtMessageLoop() {
    // Close first: it stops Wake from being called, so the receiver can go.
    Close();
}

void QtMessageLoop::Wake() {
    // Called from any thread; the posted call runs on the receiver's (GUI) thread.
    QMetaObject::invokeMethod(
        m_receiver.get(), [this] { ProcessPending(); }, Qt::QueuedConnection);
}
