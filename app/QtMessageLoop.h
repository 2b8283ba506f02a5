#pragma once
// The message loop of the GUI thread: calls that other threads send to the launcher's
// windows are posted to the Qt event loop and run there, also inside nested modal
// loops (a message box), since those process posted events too.
#include <memory>

#include "platform/Window.h"

class QObject;

class QtMessageLoop : public MessageLoop {
public:
    // Binds the loop to the calling thread, which must be the GUI thread.
    QtMessageLoop();
    // Closes the loop: waiting and later sends return at once.
    ~QtMessageLoop() override;

protected:
    void Wake() override;

private:
    std::unique_ptr<QObject> m_receiver;
};
