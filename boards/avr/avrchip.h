// The simulated ATmega328P (simavr) running the board's firmware: its analog inputs
// follow the signals of analoginputs.h, and its USART0 is bridged to plain bytes.
#pragma once

#include "boards/avr/analoginputs.h"
#include "boards/avr/linecheck.h"
#include "protocol/protocol.h"
#include "result/result.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

struct avr_t;
struct avr_irq_t;
struct avr_uart_t;
struct elf_firmware_t;

namespace quorvel::boards::avr {

inline constexpr std::uint32_t kClockHz = 16'000'000;
// One 10-bit frame at the line's baud rate, in clock cycles.
inline constexpr std::uint64_t kByteCycles = (10ULL * kClockHz + protocol::kBaud - 1) / protocol::kBaud;
// The ATmega328P's flash, and the first byte of the largest boot section (BOOTSZ 00).
inline constexpr std::uint32_t kFlashBytes = 32 * 1024;
inline constexpr std::uint32_t kLargestBootStart = kFlashBytes - 4096;

// One chip a process: it is never torn down (see avrchip.cpp).
class AvrChip
{
public:
    using Sender = std::function<void(std::uint8_t)>;

    AvrChip();
    ~AvrChip();
    AvrChip(const AvrChip &) = delete;
    AvrChip &operator=(const AvrChip &) = delete;

    // Makes the chip and loads the ELF image into it (none: the application flash
    // stays erased) and, when bootloaderPath names an Intel HEX image, that image
    // into the boot section, with the boot-reset fuse programmed so that every
    // reset starts it and the lock bits an Uno's bootloader is given (0x0F), so that
    // no self-programming write reaches the boot section. A failure says why.
    quorvel::Status Load(const std::string &elfPath, const std::string &bootloaderPath);
    // An external reset, as the RESET pin pulled low: the chip starts again (in the
    // bootloader when there is one) with the external-reset flag set in MCUSR. Bytes
    // on their way to the chip are lost.
    void Reset();
    // Where a reset starts the chip (a byte address in flash).
    std::uint32_t ResetAddress() const;
    // The fuse's high byte, as programmed.
    std::uint8_t HighFuse() const;
    // The lock byte: 0xFF (nothing locked) without a bootloader.
    std::uint8_t LockBits() const;
    // The flash's bytes from address on.
    std::string Flash(std::uint32_t address, std::uint32_t size) const;
    // The baud rate of the PC's side of the line; bytes pass only when the chip's
    // rate matches it. Set by the bridge from what the program on the PC asked for.
    void SetLineBaud(double baud) { m_lineBaud = baud; }
    // Called with every byte the chip transmits, when it starts to leave the chip.
    void SetSender(Sender sender) { m_sender = std::move(sender); }
    // A byte from the PC. Bytes reach the chip's receiver in order, one frame time
    // after another: the first a frame time after it was handed over.
    void Receive(std::uint8_t byte);
    // Runs the CPU until its clock reaches cycle. Fails when the firmware has
    // stopped or crashed.
    quorvel::Status RunUntil(std::uint64_t cycle);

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

    quorvel::Status LoadBootloader(const std::string &path);
    std::uint64_t FeedReceiver(std::uint64_t when);
    std::uint64_t ByteCycles() const;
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
    double m_lineBaud = kLineBaud;
};

} // namespace quorvel::boards::avr
