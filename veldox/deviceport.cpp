#include "veldox/deviceport.h"

#include "veldox/exchangelimits.h"
#include "veldox/hangup.h"
#include "veldox/library.h"
#include "veldox/messages.h"
#include "veldox/openretry.h"
#include "veldox/qtenums.h"

#include <QDeadlineTimer>

namespace veldox::internal {

QSerialPort &DevicePort::Port()
{
    if (!m_port) {
        m_port = std::make_unique<QSerialPort>();
        // A device that keeps sending between exchanges must not fill memory; what
        // is kept is dropped by the next TIMEINIT anyway.
        m_port->setReadBufferSize(kReadBufferBytes);
        // A failed device is closed as soon as Qt notices, also while the program's
        // event loop watches the port between exchanges: a hung-up terminal stays
        // readable for ever, and Qt would otherwise keep trying to read it.
        QObject::connect(m_port.get(), &QSerialPort::errorOccurred, m_port.get(), [this](QSerialPort::SerialPortError error) {
            if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError
                || error == QSerialPort::WriteError)
                Lose();
        });
        // Which error signal Qt emits for a terminal that has hung up differs between
        // Qt versions (some emit none and keep polling it), so the library watches the
        // device itself. Linux reports a hang-up to every kind of watch; the exception
        // kind is used because it never fires for ordinary input.
        m_hangUpWatch = new QSocketNotifier(QSocketNotifier::Exception, m_port.get());
        m_hangUpWatch->setEnabled(false);
        QObject::connect(m_hangUpWatch, &QSocketNotifier::activated, m_port.get(), [this] {
            if (m_port && HungUp())
                Lose();
            else if (m_hangUpWatch)
                m_hangUpWatch->setEnabled(false);  // out-of-band data: never wake for it again
        });
    }
    // In a Qt program the port goes with the QCoreApplication, while Qt's event
    // machinery that its notifiers use still exists, rather than during static
    // destruction; on the library's own thread it goes with the library.
    CleanUpWithApplication();
    return *m_port;
}

quorvel::Status DevicePort::Open(const quorvel::ports::PortSettings &settings, const QString &device)
{
#if defined(Q_OS_UNIX)
    // termios knows 1 or 2 stop bits, and Qt would quietly set 1 in place of 1.5.
    if (settings.stopBits == quorvel::ports::StopBits::OneAndHalf)
        return quorvel::Failure{"1.5 stop bits cannot be set on a serial device here, only 1 or 2"};
#endif
    const quorvel::Status acquired = m_lock.Acquire(device);
    if (!acquired)
        return acquired;
    QSerialPort &port = Port();
    port.clearError();
    port.setPortName(device);
    port.setBaudRate(settings.baud);
    port.setParity(ToQt(settings.parity));
    port.setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits));
    port.setStopBits(ToQt(settings.stopBits));
    port.setFlowControl(QSerialPort::NoFlowControl);
#if defined(Q_OS_UNIX)
    m_waitingRead = 0;
    SaveLine(m_lock.Descriptor(), device, m_savedLine, m_waiting);
#endif
    // Qt Serial Port makes Qt's lock file itself as it opens the device.
    m_lock.HandOverQtLockFile();
    if (OpenWithRetry(port)) {
        // One descriptor holds the port from here: Qt's, with the flock.
        const quorvel::Status moved = m_lock.MoveFlockTo(static_cast<int>(port.handle()), device);
        if (!moved) {
            Close();
            return moved;
        }
        WatchForHangUp();
        return quorvel::Status::Ok();
    }
    QString problem;
    if (port.error() == QSerialPort::PermissionError)
        problem = LockProblem(device);
    if (problem.isEmpty() && port.error() != QSerialPort::UnknownError)
        problem = port.errorString();
    if (problem.isEmpty())
        problem = QStringLiteral("unknown error");
    Close();
    return quorvel::Failure{problem.toStdString()};
}

bool DevicePort::IsOpen() const
{
    return m_port && m_port->isOpen();
}

void DevicePort::Close()
{
    if (!m_port || m_closing)
        return;
    m_closing = true;
    // The watch goes first: its descriptor is about to be closed.
    if (m_hangUpWatch)
        m_hangUpWatch->setEnabled(false);
    m_waiting.clear();
    m_waitingRead = 0;
    m_lock.Release();
    if (m_port->isOpen()) {
#if defined(Q_OS_UNIX)
        const bool restored = RestoreThroughPort(m_savedLine, *m_port);
        m_port->close();
        if (!restored)
            RestoreByPath(m_savedLine);
#else
        m_port->close();
#endif
    }
#if defined(Q_OS_UNIX)
    m_savedLine = SavedLine{};
#endif
    m_port->clearError();
    m_closing = false;
}

void DevicePort::Lose()
{
    if (!m_port || m_closing)
        return;
    // Qt may have closed a failed port itself; the reason found first stays.
    if (m_port->isOpen() || TheLibrary().lastError.isEmpty())
        KeepError(LossReason());
    Close();
}

void DevicePort::Destroy()
{
    if (!m_port)
        return;
    Close();
    m_port.reset();
    m_hangUpWatch = nullptr;  // went with the port
}

void DevicePort::Purge()
{
    m_waiting.clear();
    m_waitingRead = 0;
    if (IsOpen())
        m_port->clear(QSerialPort::Input);  // QSerialPort's buffer and the kernel's queue
}

void DevicePort::Send(std::uint8_t byte, int /*stopFd*/)
{
    if (!IsOpen())
        return;
    QSerialPort &port = *m_port;
    const char c = static_cast<char>(byte);
    port.clearError();
    if (port.write(&c, 1) == 1)
        port.waitForBytesWritten(kWriteTimeoutMs);
    if (!port.isOpen() || DeviceFailed(port) || HungUp())
        Lose();
}

int DevicePort::TakeByte()
{
    // First what was waiting before the port was opened, then what QSerialPort holds.
    if (m_waitingRead < m_waiting.size())
        return static_cast<unsigned char>(m_waiting.at(m_waitingRead++));
    char c = 0;
    if (m_port && m_port->bytesAvailable() > 0 && m_port->getChar(&c))
        return static_cast<unsigned char>(c);
    return -1;
}

DevicePort::Wait DevicePort::WaitForData(int timeoutMs, int /*stopFd*/)
{
    if (!IsOpen())
        return Wait::Lost;
    if (WaitForInput(timeoutMs))
        return Wait::Data;
    QSerialPort &port = *m_port;
    if (!port.isOpen() || DeviceFailed(port) || HungUp()) {
        Lose();
        return Wait::Lost;
    }
    return Wait::TimedOut;
}

bool DevicePort::WaitForInput(int timeoutMs)
{
    QSerialPort &port = *m_port;
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    for (;;) {
        port.clearError();
        const bool ready = port.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        if (port.bytesAvailable() > 0)
            return true;
        if (!port.isOpen() || HungUp())
            return false;
        if (ready ? DeviceFailed(port) : port.error() != QSerialPort::TimeoutError)
            return false;
        if (deadline.hasExpired())
            return false;
    }
}

void DevicePort::WatchForHangUp()
{
#if defined(Q_OS_UNIX)
    if (m_hangUpWatch && m_port->handle() >= 0) {
        m_hangUpWatch->setSocket(m_port->handle());
        m_hangUpWatch->setEnabled(true);
    }
#endif
}

} // namespace veldox::internal
