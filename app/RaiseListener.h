#pragma once
// The running launcher's side of "one launcher per installation": another start of
// this folder's launcher sends the raise signal (app/start/LauncherLock.h), which
// every thread has blocked since the start; it is read here from a signal descriptor
// on the GUI thread and turned into the window's coming to the front.
#include <QObject>

#include <functional>

class QSocketNotifier;

class RaiseListener : public QObject {
public:
    // raise is called on the GUI thread once per batch of requests. Without a signal
    // descriptor (logged) nothing is ever called.
    explicit RaiseListener(std::function<void()> raise, QObject* parent = nullptr);
    ~RaiseListener() override;
    RaiseListener(const RaiseListener&) = delete;
    RaiseListener& operator=(const RaiseListener&) = delete;

private:
    void OnReadable();

    std::function<void()> m_raise;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
