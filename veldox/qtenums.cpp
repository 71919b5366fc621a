/*
 * Translates the parity and stop bits of parsed settings into Qt Serial Port's enumerators, with
 * one switch for each.
 */
#include "veldox/qtenums.h"

namespace veldox::internal {

QSerialPort::Parity ToQt(quorvel::ports::Parity parity)
{
    // There is no default label, so a compiler can warn when an enumerator is added without a case
    // here.
    switch (parity) {
    case quorvel::ports::Parity::None: return QSerialPort::NoParity;
    case quorvel::ports::Parity::Even: return QSerialPort::EvenParity;
    case quorvel::ports::Parity::Odd: return QSerialPort::OddParity;
    case quorvel::ports::Parity::Mark: return QSerialPort::MarkParity;
    case quorvel::ports::Parity::Space: return QSerialPort::SpaceParity;
    }
    // Reached only by a value that matches no case; it counts as no parity.
    return QSerialPort::NoParity;
}

QSerialPort::StopBits ToQt(quorvel::ports::StopBits stopBits)
{
    switch (stopBits) {
    case quorvel::ports::StopBits::One: return QSerialPort::OneStop;
    case quorvel::ports::StopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case quorvel::ports::StopBits::Two: return QSerialPort::TwoStop;
    }
    // Likewise, a value that matches no case counts as one stop bit.
    return QSerialPort::OneStop;
}

} // namespace veldox::internal
