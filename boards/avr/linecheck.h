// Whether the settings of the chip's USART0 let it talk to a PC port set to
// 38400 baud, 8 data bits, no parity, 1 stop bit. A pseudo-terminal has no baud
// rate, so the emulator checks the chip's registers instead: with settings that
// do not match, a real line would carry garbage.
#pragma once

#include "protocol/protocol.h"

#include <cstdint>
#include <string>

namespace quorvel::boards::avr {

inline constexpr double kLineBaud = protocol::kBaud;
// A receiver samples each bit near its middle; beyond about 2 % the stop bit of a
// ten-bit frame is missed.
inline constexpr double kBaudTolerance = 0.02;

// The USART0 registers of an ATmega328P.
struct UartRegisters
{
    std::uint8_t ucsra = 0;
    std::uint8_t ucsrb = 0;
    std::uint8_t ucsrc = 0;
    std::uint16_t ubrr = 0;  // UBRR0H (low 4 bits) and UBRR0L
};

// The baud rate the registers give at the chip's clock.
double UartBaud(const UartRegisters &registers, std::uint32_t clockHz);

// Clock cycles one frame takes on the wire: start bit, data bits, parity bit if any
// and stop bits, at the registers' baud rate.
std::uint64_t FrameCycles(const UartRegisters &registers);

// Empty when the settings match a PC port at lineBaud, 8N1; otherwise what
// differs, e.g. "9615 baud instead of 38400".
std::string LineProblem(const UartRegisters &registers, std::uint32_t clockHz, double lineBaud = kLineBaud);

// The rate an Uno's USB-serial chip (an AVR at 16 MHz, sampling 8 times a bit) makes
// when the PC asks for baud: the nearest its divider gives. The main chip gets the
// same figures from the same clock, which is why a bootloader's 115200 baud (2.1 %
// fast on the chip) is understood.
double UsbBridgeBaud(double baud);

} // namespace quorvel::boards::avr
