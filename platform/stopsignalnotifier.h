// The stop signals (see stopsignals.h) as a Qt signal, for programs driven by Qt's
// event loop. No POSIX interface shows through, so the window's code stays portable.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace quorvel::platform {

class StopSignalNotifier : public QObject
{
    Q_OBJECT

public:
    // Starts watching at once (a signal that arrives before the event loop runs is
    // kept and reported when it does; Requested() tells it at any time). A second
    // stop signal ends the program at once.
    explicit StopSignalNotifier(QObject *parent = nullptr);
    ~StopSignalNotifier() override;

    // False when the signals could not be routed (the reason went to stderr).
    bool IsWatching() const { return m_fd >= 0; }
    // True once a stop signal has arrived.
    bool Requested() const;
    // The descriptor that turns readable when a stop signal arrives, until this
    // notifier has reported it; -1 when not watching. For waits that cannot run the
    // event loop (the serial library's).
    int Descriptor() const { return m_fd; }

signals:
    // A stop signal arrived: shut down as if the user had closed the program.
    void StopRequested();

private:
    int m_fd = -1;
    bool m_seen = false;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace quorvel::platform
