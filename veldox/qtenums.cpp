#include "veldox/qtenums.h"

namespace veldox::internal {

QSerialPort::Parity ToQt(veldox::Parity parity)
{
    switch (parity) {
    case veldox::Parity::None: return QSerialPort::NoParity;
    case veldox::Parity::Even: return QSerialPort::EvenParity;
    case veldox::Parity::Odd: return QSerialPort::OddParity;
    case veldox::Parity::Mark: return QSerialPort::MarkParity;
    case veldox::Parity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits ToQt(veldox::StopBits stopBits)
{
    switch (stopBits) {
    case veldox::StopBits::One: return QSerialPort::OneStop;
    case veldox::StopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case veldox::StopBits::Two: return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

} // namespace veldox::internal
