/*
 * Passes stop signals from the pipe of WatchStopSignals into Qt's event loop, where a socket
 * notifier turns them into StopRequested.
 */
#include "platform/stopsignalnotifier.h"

#include "platform/stopsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace quorvel::platform {

StopSignalNotifier::StopSignalNotifier(QObject *parent) : QObject(parent)
{
    const QByteArray program = QCoreApplication::applicationName().toLocal8Bit();
    m_fd = WatchStopSignals(program.isEmpty() ? "quorvel" : program.constData(), SecondStop::EndsAtOnce);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        if (TakeStopSignals(m_fd)) {
            // TakeStopSignals has just emptied the pipe, so Requested needs this flag to stay
            // true; before that, it polls the pipe itself.
            m_seen = true;
            emit StopRequested();
        }
    });
}

StopSignalNotifier::~StopSignalNotifier() = default;

bool StopSignalNotifier::Requested() const
{
    return m_seen || (m_fd >= 0 && platform::StopRequested(m_fd));
}

} // namespace quorvel::platform
