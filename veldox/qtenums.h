// The settings string's parity and stop bits as Qt Serial Port names them.
#pragma once

#include "veldox/settings.h"

#include <QSerialPort>

namespace veldox::internal {

QSerialPort::Parity ToQt(veldox::Parity parity);
QSerialPort::StopBits ToQt(veldox::StopBits stopBits);

} // namespace veldox::internal
