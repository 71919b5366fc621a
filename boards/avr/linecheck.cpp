/*
 * Turns raw USART0 register values into a baud rate, a frame length in clock cycles and a text
 * listing mismatches with the line. LineProblem builds on UartBaud and DataBits, while FrameCycles
 * counts the same divisor in whole cycles. UsbBridgeBaud covers the PC's side: Board passes its
 * result to the chip as the line baud. No function keeps state.
 */
#include "boards/avr/linecheck.h"

#include <algorithm>
#include <cmath>

namespace quorvel::boards::avr {

namespace {

// Bits of UCSR0A, UCSR0B and UCSR0C.
constexpr std::uint8_t kU2x = 1 << 1;
constexpr std::uint8_t kUcsz2 = 1 << 2;
constexpr std::uint8_t kUsbs = 1 << 3;
constexpr int kUcszShift = 1;   // UCSZ01:0 in UCSR0C
constexpr int kUpmShift = 4;    // UPM01:0
constexpr int kUmselShift = 6;  // UMSEL01:0

int DataBits(const UartRegisters &registers)
{
    // The size is split over two registers: its low two bits are in UCSR0C, the third in UCSR0B.
    const int size = ((registers.ucsrc >> kUcszShift) & 3) | ((registers.ucsrb & kUcsz2) ? 4 : 0);
    return size <= 3 ? size + 5 : 9;  // 4 to 6 are reserved; 7 is nine bits
}

int ParityBits(const UartRegisters &registers)
{
    return ((registers.ucsrc >> kUpmShift) & 3) >= 2 ? 1 : 0;
}

} // namespace

double UartBaud(const UartRegisters &registers, std::uint32_t clockHz)
{
    const double divisor = (registers.ucsra & kU2x) ? 8.0 : 16.0;
    return clockHz / (divisor * ((registers.ubrr & 0x0FFF) + 1.0));
}

std::uint64_t FrameCycles(const UartRegisters &registers)
{
    const std::uint64_t divisor = (registers.ucsra & kU2x) ? 8 : 16;
    const std::uint64_t bits = 1 + DataBits(registers) + ParityBits(registers) + ((registers.ucsrc & kUsbs) ? 2 : 1);
    // For example, 8N1 with U2X set and UBRR 51 gives 10 * 8 * 52 = 4160 cycles.
    return bits * divisor * ((registers.ubrr & 0x0FFFu) + 1);
}

double UsbBridgeBaud(double baud)
{
    constexpr double kBridgeClockHz = 16'000'000.0;
    if (baud <= 0)
        return 0;
    // At least 1, or a very high baud would round to a zero divider; 115200 gives 17.36, so 17 and
    // 117647 baud.
    const double divider = std::max(1.0, std::round(kBridgeClockHz / (8.0 * baud)));
    return kBridgeClockHz / (8.0 * divider);
}

std::string LineProblem(const UartRegisters &registers, std::uint32_t clockHz, double lineBaud)
{
    std::string problem;
    auto add = [&problem](const std::string &text) {
        problem += problem.empty() ? text : ", " + text;
    };
    if (((registers.ucsrc >> kUmselShift) & 3) != 0)
        add("not in asynchronous mode");
    const double baud = UartBaud(registers, clockHz);
    // The zero test comes first and keeps the division from running on a line baud of 0, which
    // UsbBridgeBaud returns for an unlisted speed.
    if (lineBaud <= 0 || std::fabs(baud / lineBaud - 1.0) > kBaudTolerance)
        add(std::to_string(std::lround(baud)) + " baud instead of " + std::to_string(std::lround(lineBaud)));
    if (const int bits = DataBits(registers); bits != protocol::kLine.dataBits)
        add(std::to_string(bits) + " data bits instead of " + std::to_string(protocol::kLine.dataBits));
    static_assert(protocol::kLine.parity == protocol::Parity::None, "the parities below are told from none");
    switch ((registers.ucsrc >> kUpmShift) & 3) {
    case 2:
        add("even parity instead of none");
        break;
    case 3:
        add("odd parity instead of none");
        break;
    default:
        break;  // 0 is none; 1 is reserved and sends no parity bit
    }
    return problem;
}

} // namespace quorvel::boards::avr
