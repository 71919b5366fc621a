// The simulated ATmega328P (simavr) running the board's firmware: its analog inputs
// follow the signals of analoginputs.h, and its USART0 is bridged to plain bytes.
#pragma once

#include "boards/avr/analoginputs.h"
#include "boards/avr/linecheck.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

struct avr_t;
struct avr_irq_t;
struct avr_uart_t;
struct elf_firmware_t;

namespace avrboard {

inline constexpr std::uint32_t kClockHz = 16'000'000;
// One 10-bit frame at 38400 baud, in clock cycles.
inline constexpr std::uint64_t kByteCycles = (10ULL * kClockHz + 38399) / 38400;

// One chip a process: it is never torn down (see avrchip.cpp).
class AvrChip
{
public:
    using Sender = std::function<void(std::uint8_t)>;

    AvrChip();
    ~AvrChip();
    AvrChip(const AvrChip &) = delete;
    AvrChip &operator=(const AvrChip &) = delete;

    // Makes the chip and loads the ELF image into it; false, with error set, on failure.
    bool Load(const std::string &elfPath, std::string &error);
    // Called with every byte the chip transmits, when it starts to leave the chip.
    void SetSender(Sender sender) { m_sender = std::move(sender); }
    // A byte from the PC. Bytes reach the chip's receiver in order, one frame time
    // after another: the first a frame time after it was handed over.
    void Receive(std::uint8_t byte);
    // Runs the CPU until its clock reaches cycle. False, with error set, when the
    // firmware has stopped or crashed.
    bool RunUntil(std::uint64_t cycle, std::string &error);

    std::uint64_t Cycle() const;
    // True while the chip sleeps with nothing scheduled: until a byte comes in,
    // nothing on it can happen.
    bool Dormant() const;
    // Moves a dormant chip's clock on to cycle, as its sleep would; does nothing
    // when the chip is not dormant or already past it.
    void SleepUntil(std::uint64_t cycle);

private:
    static void OnOutput(avr_irq_t *irq, std::uint32_t value, void *param);
    static void OnXon(avr_irq_t *irq, std::uint32_t value, void *param);
    static void OnXoff(avr_irq_t *irq, std::uint32_t value, void *param);
    static void OnConversionStart(avr_irq_t *irq, std::uint32_t value, void *param);
    static void OnLineSettingsWritten(avr_irq_t *irq, std::uint32_t value, void *param);
    static std::uint64_t OnFeedDue(avr_t *avr, std::uint64_t when, void *param);

    std::uint64_t FeedReceiver(std::uint64_t when);
    void DriveInputs();
    void CorrectFrameTime();
    UartRegisters Uart() const;
    // True when the line settings let the byte through; warns once per new problem.
    bool LineUsable(const char *direction);

    elf_firmware_t *m_firmware = nullptr;
    avr_t *m_avr = nullptr;
    avr_uart_t *m_uart = nullptr;
    avr_irq_t *m_uartInput = nullptr;
    avr_irq_t *m_analogInputs[kAnalogInputs] = {};
    Sender m_sender;
    std::deque<std::uint8_t> m_incoming;
    bool m_feeding = false;
    bool m_receiverFull = false;
    std::string m_lastProblem;
};

} // namespace avrboard
