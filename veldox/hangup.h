// Telling that the open device hung up, failed or went away, and why; the device
// port's own checks of this are in hangup.cpp too (see deviceport.h).
#pragma once

#include <QSerialPort>

namespace veldox::internal {

// True when Qt found the device gone or unreadable: an unplugged adapter, a terminal
// that was hung up, or a read or write error. (Such errors also close the port at
// once, see DevicePort::Port.)
bool DeviceFailed(const QSerialPort &port);

} // namespace veldox::internal
