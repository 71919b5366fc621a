// The port that is a device (a serial adapter, a terminal) through the library's one
// QSerialPort: made on first use with its watches for failure and hang-up, opened
// under the port's locks, closed, closed because its device failed or went away, and
// destroyed with the QCoreApplication or the library (see Library).
#pragma once

#include "ports/portlock.h"
#include "ports/settings.h"
#include "result/result.h"
#include "veldox/linesettings.h"
#include "veldox/transport.h"

#include <QByteArray>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>

#include <memory>

namespace veldox::internal {

class DevicePort final : public Transport
{
public:
    // Taken as other serial programs take a port, before Qt touches it: what the
    // device is and whether another program holds it by a lock file decided before
    // anything is opened, this program's lock files made before the device is opened,
    // then a descriptor of its own with flock on it, which refuses a device held by
    // flock before anything is done with it. On failure the port is closed again.
    quorvel::Status Open(const quorvel::ports::PortSettings &settings, const QString &device);

    bool IsOpen() const override;
    // Nothing to do: Qt takes in the input, and the watches notice a device that goes.
    void TakeIn() override {}
    void Close() override;
    void Purge() override;
    void Send(std::uint8_t byte, int stopFd) override;
    int TakeByte() override;
    Wait WaitForData(int timeoutMs, int stopFd) override;

    // Closes the port because its device failed or went away, keeping why for LASTERROR.
    void Lose();

    // Whether the QSerialPort has been made (the first OPENCOM of a device makes it).
    bool Made() const { return m_port != nullptr; }
    // Closes the port and destroys its QSerialPort, while Qt's event machinery that its
    // notifiers use still exists; a later open makes a new one.
    void Destroy();

private:
    // The QSerialPort, made on first use, on the thread the library's calls run on.
    QSerialPort &Port();
    // Waits up to timeoutMs for input to reach QSerialPort's buffer; false when none
    // came, either in time or because the device failed (the caller tells the two apart).
    bool WaitForInput(int timeoutMs);
    // Whether the open port's device hung up, failed or went away, and why (hangup.cpp).
    bool HungUp() const;
    QString GoneReason() const;
    QString LossReason() const;
    // Starts watching the newly opened port for a hang-up.
    void WatchForHangUp();

    std::unique_ptr<QSerialPort> m_port;
    // Closing can itself report errors (a hung-up terminal refuses its old settings);
    // those must not start a second close.
    bool m_closing = false;
#if defined(Q_OS_UNIX)
    SavedLine m_savedLine;
#endif
    // Watches the open device for a hang-up while nobody reads from it (see Port).
    QSocketNotifier *m_hangUpWatch = nullptr;
    // Input that was waiting before the port was opened, read before what Qt holds
    // (see SaveLine); TIMEINIT drops it with the rest.
    QByteArray m_waiting;
    qsizetype m_waitingRead = 0;
    // The open port's locks: the UUCP programs' lock file, and flock, on a descriptor
    // of the library's own until Qt Serial Port has opened the device, then on Qt's
    // (which makes Qt's lock file itself as it opens the device).
    quorvel::ports::PortLock m_lock;
};

} // namespace veldox::internal
