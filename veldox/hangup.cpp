/*
 * Looks for signs that the open device is lost, without ever waiting: the kernel's view of the
 * open descriptor, the path saved before the open, and Qt's last error. HungUp turns GoneReason's
 * text into yes or no. LossReason starts from the same text and falls back to weaker evidence, so
 * it never returns an empty reason. DeviceFailed judges by Qt's error code alone.
 */
#include "veldox/hangup.h"

#include "veldox/deviceport.h"

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#endif

namespace veldox::internal {

// Why the open device is gone, or empty while it is not: the terminal hung up or
// failed (poll reports POLLHUP, POLLERR or POLLNVAL), or its device node was removed
// or replaced.
QString DevicePort::GoneReason() const
{
#if defined(Q_OS_UNIX)
    if (!m_port || !m_port->isOpen())
        return {};
    const QSerialPort &port = *m_port;
    // The device node the open port came from (saved before the open).
    const SavedLine &saved = m_savedLine;
    struct stat node {};
    // Only a missing path counts as gone here; a failure such as EACCES says nothing about the
    // device itself.
    const bool nodeGone = saved.valid && ::stat(saved.path.constData(), &node) != 0
        && (errno == ENOENT || errno == ENOTDIR);
    pollfd watch{static_cast<int>(port.handle()), POLLIN, 0};
    // With a timeout of 0 this returns at once. The kernel reports the three loss flags unasked,
    // and POLLIN alone, which is waiting input, is no loss.
    if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        if (nodeGone)
            return QStringLiteral("the device went away");
        return (watch.revents & POLLHUP) ? QStringLiteral("the device hung up") : QStringLiteral("the device failed");
    }
    if (!saved.valid)
        return {};
    struct stat open {};
    if (::fstat(watch.fd, &open) != 0)
        return qt_error_string(errno);
    if (nodeGone)
        return QStringLiteral("the device went away");
    // A name can come to lead elsewhere while the old descriptor stays open: if the path led to
    // device 188:0 at the open and now leads to 188:1, the two st_rdev differ.
    if (::stat(saved.path.constData(), &node) == 0 && node.st_rdev != open.st_rdev)
        return QStringLiteral("the device went away (another device now has its name)");
    return {};
#else
    return {};
#endif
}

bool DevicePort::HungUp() const
{
    return !GoneReason().isEmpty();
}

QString DevicePort::LossReason() const
{
    QString reason = GoneReason();
#if defined(Q_OS_UNIX)
    const SavedLine &saved = m_savedLine;
    struct stat node {};
    if (reason.isEmpty() && saved.valid && ::stat(saved.path.constData(), &node) != 0)
        reason = QStringLiteral("the device went away");
#endif
    // The port object must exist here, though it need not be open; GoneReason accepts a null one,
    // this does not.
    const QSerialPort &port = *m_port;
    // A time-out only means that a wait found nothing, so it is not given as the reason.
    if (reason.isEmpty() && port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError)
        reason = port.errorString();
    if (reason.isEmpty())
        reason = QStringLiteral("the device failed");
    return reason;
}

bool DeviceFailed(const QSerialPort &port)
{
    switch (port.error()) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
        return true;
    default:
        return false;
    }
}

} // namespace veldox::internal
