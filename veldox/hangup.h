// Telling that the open device hung up, failed or went away, and why.
#pragma once

#include <QSerialPort>
#include <QString>

namespace veldox::internal {

// True when the open device hung up or failed, or its device node was removed or
// replaced.
bool HungUp(const QSerialPort &port);

// Why the port was lost: its device went away or hung up, or Qt found it failing.
QString LossReason(const QSerialPort &port);

// True when Qt found the device gone or unreadable: an unplugged adapter, a terminal
// that was hung up, or a read or write error. (Such errors also close the port at
// once, see PortObject.)
bool DeviceFailed(const QSerialPort &port);

// Starts watching the newly opened port for a hang-up.
void WatchForHangUp(QSerialPort &port);

} // namespace veldox::internal
