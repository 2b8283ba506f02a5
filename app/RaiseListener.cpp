/*
 * Turns raise signals into a call of m_raise. The constructor opens the descriptor and hangs a
 * notifier on it, whose activation runs OnReadable.
 */
#include "app/RaiseListener.h"

#include <QSocketNotifier>

#include <sys/signalfd.h>
#include <unistd.h>

#include "app/start/LauncherLock.h"
#include "util/Log.h"

RaiseListener::RaiseListener(std::function<void()> raise, QObject* parent)
    : QObject(parent), m_raise(std::move(raise)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kRaiseWindowSignal);
    // A request that came before this point is pending and is read at once.
    m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0) {
        VQ_LOG("%s", "no signal descriptor: another start cannot bring the window to the front");
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

RaiseListener::~RaiseListener() {
    // The notifier goes before the descriptor is closed, so it never watches a closed or reused
    // number.
    delete m_notifier;
    if (m_fd >= 0) ::close(m_fd);
}

void RaiseListener::OnReadable() {
    // The non-blocking reads take up to eight records at a time until none is left, so three
    // waiting requests give one call.
    signalfd_siginfo info[8];
    bool asked = false;
    while (::read(m_fd, info, sizeof info) > 0) asked = true;
    if (!asked) return;
    WriteLog("%s", "another start of the launcher: the window is brought to the front");
    if (m_raise) m_raise();
}
