// The settings string's parity and stop bits as Qt Serial Port names them.
#pragma once

#include "ports/settings.h"

#include <QSerialPort>

namespace veldox::internal {

QSerialPort::Parity ToQt(quorvel::ports::Parity parity);
QSerialPort::StopBits ToQt(quorvel::ports::StopBits stopBits);

} // namespace veldox::internal
