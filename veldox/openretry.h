// Opening a port Qt Serial Port finds locked: tried again for a moment, and, when
// that does not help, explained.
#pragma once

#include <QSerialPort>
#include <QString>

namespace veldox::internal {

// Opens the port, trying again for a moment when it is locked. Qt locks a port with a
// file named after the device and lets go of the device before the lock, so when a
// pseudo-terminal is closed elsewhere and its number handed out again at once, the
// new one can find the old lock still there for an instant.
bool OpenWithRetry(QSerialPort &port);

// Why a port that Qt Serial Port could not lock cannot be opened, or empty when no
// lock stands in the way, so the failure is another one.
QString LockProblem(const QString &device);

} // namespace veldox::internal
