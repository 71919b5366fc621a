#include "boards/avr/avrchip.h"

#include "intelhex/intelhex.h"

#include <avr_adc.h>
#include <avr_flash.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace quorvel::boards::avr {

namespace {

// USART0 registers of the ATmega328P, as data-space addresses.
constexpr std::uint16_t kUcsr0a = 0xC0;
constexpr std::uint16_t kUcsr0b = 0xC1;
constexpr std::uint16_t kUcsr0c = 0xC2;
constexpr std::uint16_t kUbrr0l = 0xC4;
constexpr std::uint16_t kUbrr0h = 0xC5;
constexpr std::uint8_t kRxen0 = 1 << 4;
constexpr std::uint8_t kTxen0 = 1 << 3;
constexpr std::uint16_t kMcusr = 0x54;
constexpr std::uint8_t kExtrf = 1 << 1;

// The high fuse byte: BOOTSZ1:0 in bits 2:1 pick the boot section's size, BOOTRST
// (bit 0, programmed when 0) starts the chip there on reset. The other bits as an
// Uno's (SPIEN programmed, EESAVE not).
constexpr std::uint8_t kHighFuseBase = 0xD8;
constexpr std::uint8_t kBootRstUnprogrammed = 1;

// The lock byte of an Uno's bootloader (0x0F): BLB11 programmed (0) forbids SPM to
// write the boot section, so a sketch that overlaps it cannot overwrite the
// bootloader; the bootloader's own page writes there are dropped by the chip.
constexpr std::uint8_t kUnoLockBits = 0x0F;
constexpr std::uint8_t kBlb11 = 1 << 4;
// SPMCSR, as a data-space address, and its operation bits.
constexpr std::uint16_t kSpmcsr = 0x57;
constexpr std::uint8_t kSelfprgen = 1 << 0;
constexpr std::uint8_t kPgers = 1 << 1;
constexpr std::uint8_t kPgwrt = 1 << 2;

constexpr std::uint32_t kSupplyMillivolts = 5000;
// Bytes from the PC waiting for the chip's receiver beyond this many are dropped.
constexpr std::size_t kMaxIncoming = 4096;

// simavr's messages: errors and warnings go to stderr, its chatter is dropped.
void Logger(avr_t *, const int level, const char *format, va_list arguments)
{
    if (level > LOG_WARNING)
        return;
    std::fputs("quorvel-avr-board: simavr: ", stderr);
    std::vfprintf(stderr, format, arguments);
}

// The host loop paces the chip against the wall clock, so a sleeping chip needs no
// sleep of its own: simavr just moves its clock on to the next event.
void NoSleep(avr_t *, avr_cycle_count_t) {}

// simavr 1.6 cannot free a whole chip: avr_terminate leaves its signal lines and
// their hooks allocated, and the firmware's symbol table has no free function. So a
// chip lives as long as the process; these keep it in plain sight of a leak checker.
avr_t *g_keptChip = nullptr;
elf_firmware_t *g_keptFirmware = nullptr;

// The first byte of the boot section the high fuse's BOOTSZ1:0 pick.
std::uint32_t BootStart(const avr_t *avr)
{
    const unsigned bootSize = (avr->fuse[1] >> 1) & 3;  // 3 is the smallest section, 256 words
    return kFlashBytes - (256u << (3 - bootSize)) * 2;
}

// Consulted before simavr's own self-programming module, which knows no lock bits:
// a page erase or page write aimed at a locked boot section is dropped, as the chip
// drops it, and SPMCSR shows the operation done so that the program goes on.
int GuardBootSection(avr_io_t *io, std::uint32_t control, void *)
{
    if (control != AVR_IOCTL_FLASH_SPM)
        return -1;
    avr_t *avr = io->avr;
    const std::uint8_t spmcsr = avr->data[kSpmcsr];
    if (!(spmcsr & kSelfprgen) || !(spmcsr & (kPgers | kPgwrt)) || (avr->lockbits & kBlb11))
        return -1;
    const std::uint32_t z = avr->data[R_ZL] | (static_cast<std::uint32_t>(avr->data[R_ZH]) << 8);
    if (z < BootStart(avr))
        return -1;
    avr->data[kSpmcsr] = static_cast<std::uint8_t>(spmcsr & ~(kSelfprgen | kPgers | kPgwrt));
    return 0;
}

// The guard, as an I/O module of the one chip (it lives as long as the chip does).
avr_io_t g_bootGuard{};

void InstallBootGuard(avr_t *avr)
{
    g_bootGuard.kind = "boot lock";
    g_bootGuard.ioctl = GuardBootSection;
    avr_register_io(avr, &g_bootGuard);
    // avr_ioctl asks the modules in list order until one answers: the guard first.
    if (avr->io_port != &g_bootGuard) {
        for (avr_io_t *io = avr->io_port; io; io = io->next) {
            if (io->next == &g_bootGuard) {
                io->next = g_bootGuard.next;
                break;
            }
        }
        g_bootGuard.next = avr->io_port;
        avr->io_port = &g_bootGuard;
    }
}

} // namespace

AvrChip::AvrChip() = default;
AvrChip::~AvrChip() = default;

quorvel::Status AvrChip::Load(const std::string &elfPath, const std::string &bootloaderPath)
{
    if (m_avr) {
        return quorvel::Failure{"a chip is loaded only once"};
    }
    avr_global_logger_set(Logger);
    if (!elfPath.empty()) {
        // simavr's own message for a missing file does not say why.
        std::FILE *probe = std::fopen(elfPath.c_str(), "rb");
        if (!probe) {
            return quorvel::Failure{"cannot read firmware " + elfPath + ": " + std::strerror(errno)};
        }
        std::fclose(probe);
        m_firmware = g_keptFirmware = new elf_firmware_t{};
        if (elf_read_firmware(elfPath.c_str(), m_firmware) != 0 || m_firmware->flashsize == 0) {
            return quorvel::Failure{"not a firmware ELF image: " + elfPath};
        }
    }
    m_avr = g_keptChip = avr_make_mcu_by_name("atmega328p");
    if (!m_avr || avr_init(m_avr) != 0) {
        return quorvel::Failure{"simavr cannot make an atmega328p"};
    }
    m_avr->log = LOG_WARNING;
    // An erased chip's flash reads all ones; simavr starts with it so.
    m_avr->fuse[1] = kHighFuseBase | (3 << 1) | kBootRstUnprogrammed;
    m_avr->lockbits = 0xFF;
    if (m_firmware)
        avr_load_firmware(m_avr, m_firmware);
    // Erased flash is code too: the chip runs through it (simavr would stop where
    // the loaded image ends), as a real one runs into its bootloader.
    m_avr->codeend = m_avr->flashend;
    if (!bootloaderPath.empty()) {
        if (quorvel::Status loaded = LoadBootloader(bootloaderPath); !loaded)
            return loaded;
    }
    m_avr->frequency = kClockHz;
    m_avr->vcc = m_avr->avcc = m_avr->aref = kSupplyMillivolts;
    m_avr->sleep = NoSleep;

    // No console echo of the chip's output, and no host sleeps while the firmware
    // polls its receiver: the bridge and the host loop take care of both.
    std::uint32_t flags = 0;
    avr_ioctl(m_avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~static_cast<std::uint32_t>(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(m_avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);

    for (avr_io_t *io = m_avr->io_port; io; io = io->next) {
        if (io->kind && std::strcmp(io->kind, "uart") == 0 && reinterpret_cast<avr_uart_t *>(io)->name == '0')
            m_uart = reinterpret_cast<avr_uart_t *>(io);
    }
    for (const std::uint16_t address : {kUcsr0a, kUcsr0b, kUcsr0c, kUbrr0l, kUbrr0h})
        avr_irq_register_notify(avr_iomem_getirq(m_avr, address, nullptr, AVR_IOMEM_IRQ_ALL), OnLineSettingsWritten, this);

    m_uartInput = avr_io_getirq(m_avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(m_avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), OnOutput, this);
    avr_irq_register_notify(avr_io_getirq(m_avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), OnXon, this);
    avr_irq_register_notify(avr_io_getirq(m_avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF), OnXoff, this);
    for (int input = 0; input < kAnalogInputs; ++input)
        m_analogInputs[input] = avr_io_getirq(m_avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + input);
    avr_irq_register_notify(avr_io_getirq(m_avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_OUT_TRIGGER), OnConversionStart, this);
    if (!m_uart || !m_uartInput || !m_analogInputs[kAnalogInputs - 1]) {
        return quorvel::Failure{"simavr's atmega328p lacks USART0 or the ADC"};
    }
    DriveInputs();
    return {};
}

quorvel::Status AvrChip::LoadBootloader(const std::string &path)
{
    const quorvel::Result<quorvel::intelhex::HexImage> read = quorvel::intelhex::ReadIntelHex(path);
    if (!read) {
        return quorvel::Failure{"cannot read bootloader " + path + ": " + read.Reason()};
    }
    const quorvel::intelhex::HexImage &image = *read;
    // The boot section sizes the fuse can pick: 256, 512, 1024 or 2048 words, the
    // section ending at the top of flash. The image must start where one starts.
    const std::uint32_t lowest = image.Lowest();
    int bootSize = -1;
    for (int size = 0; size < 4; ++size) {
        if (lowest == kFlashBytes - (256u << (3 - size)) * 2)
            bootSize = size;  // BOOTSZ1:0 = 3 is the smallest section
    }
    if (image.Bytes() == 0 || bootSize < 0 || image.End() > kFlashBytes) {
        return quorvel::Failure{"bootloader " + path + " does not start at a boot section of the ATmega328P "
                "(0x7000, 0x7800, 0x7C00 or 0x7E00) and end within its flash"};
    }
    for (const auto &[address, bytes] : image.runs)
        std::memcpy(m_avr->flash + address, bytes.data(), bytes.size());
    m_avr->fuse[1] = static_cast<std::uint8_t>(kHighFuseBase | (bootSize << 1));
    m_avr->lockbits = kUnoLockBits;
    InstallBootGuard(m_avr);
    m_avr->reset_pc = lowest;
    m_avr->pc = lowest;
    return {};
}

void AvrChip::Reset()
{
    avr_reset(m_avr);
    // simavr leaves USART0's registers as the old program set them; a reset puts
    // back the chip's own values, so the new program starts with its line off.
    m_avr->data[kUcsr0a] = 0x20;  // UDRE0: the transmit buffer is empty
    m_avr->data[kUcsr0b] = 0;
    m_avr->data[kUcsr0c] = 0x06;  // 8N1
    m_avr->data[kUbrr0l] = m_avr->data[kUbrr0h] = 0;
    CorrectFrameTime();
    m_avr->data[kMcusr] = kExtrf;
    m_incoming.clear();
    m_feeding = false;
    m_receiverFull = false;
    m_lastProblem.clear();
}

std::uint32_t AvrChip::ResetAddress() const
{
    return m_avr ? m_avr->reset_pc : 0;
}

std::uint8_t AvrChip::HighFuse() const
{
    return m_avr ? m_avr->fuse[1] : 0xFF;
}

std::uint8_t AvrChip::LockBits() const
{
    return m_avr ? m_avr->lockbits : 0xFF;
}

std::string AvrChip::Flash(std::uint32_t address, std::uint32_t size) const
{
    if (!m_avr || address >= kFlashBytes)
        return {};
    size = std::min(size, kFlashBytes - address);
    return std::string(reinterpret_cast<const char *>(m_avr->flash + address), size);
}

std::uint64_t AvrChip::Cycle() const
{
    return m_avr ? m_avr->cycle : 0;
}

bool AvrChip::Dormant() const
{
    return m_avr && m_avr->state == cpu_Sleeping && m_avr->cycle_timers.timer == nullptr;
}

void AvrChip::SleepUntil(std::uint64_t cycle)
{
    if (Dormant() && cycle > m_avr->cycle)
        m_avr->cycle = cycle;
}

quorvel::Status AvrChip::RunUntil(std::uint64_t cycle)
{
    while (m_avr->cycle < cycle) {
        const int state = avr_run(m_avr);
        if (state == cpu_Done || state == cpu_Crashed) {
            return quorvel::Failure{state == cpu_Done ? "the firmware stopped (it went to sleep with interrupts off, or returned)"
                                      : "the firmware crashed"};
        }
    }
    return {};
}

void AvrChip::Receive(std::uint8_t byte)
{
    if (m_incoming.size() >= kMaxIncoming)
        return;  // a flood the chip could never read; a real line would overrun too
    m_incoming.push_back(byte);
    if (!m_feeding) {
        m_feeding = true;
        avr_cycle_timer_register(m_avr, ByteCycles(), OnFeedDue, this);
    }
}

std::uint64_t AvrChip::FeedReceiver(std::uint64_t when)
{
    if (m_incoming.empty()) {
        m_feeding = false;
        return 0;
    }
    // The chip's receive buffer is full: hold the byte back until it has room.
    if (m_receiverFull)
        return when + ByteCycles() / 8;
    const std::uint8_t byte = m_incoming.front();
    m_incoming.pop_front();
    // A receiver that is off misses the byte, as on the real chip.
    if ((m_avr->data[kUcsr0b] & kRxen0) && LineUsable("receives"))
        avr_raise_irq(m_uartInput, byte);
    if (m_incoming.empty()) {
        m_feeding = false;
        return 0;
    }
    return when + ByteCycles();
}

std::uint64_t AvrChip::ByteCycles() const
{
    // A frame of the receiver's settings; while it is off, one at 38400 baud.
    const UartRegisters registers = Uart();
    return registers.ucsrb & kRxen0 ? FrameCycles(registers) : kByteCycles;
}

void AvrChip::DriveInputs()
{
    const double seconds = static_cast<double>(m_avr->cycle) / kClockHz;
    for (int channel = protocol::kFirstChannel; channel <= protocol::kLastChannel; ++channel) {
        const long millivolts = std::lround(ChannelMillivolts(channel, seconds));
        avr_raise_irq(m_analogInputs[AnalogInput(channel)], static_cast<std::uint32_t>(millivolts < 0 ? 0 : millivolts));
    }
}

void AvrChip::CorrectFrameTime()
{
    // simavr 1.6 times a frame as 11 bits and ignores U2X, which would make the line
    // about half as fast as the real chip's. It recomputes its figure when UBRR0L is
    // written, before this runs, so the right one is put back after every change.
    m_uart->cycles_per_byte = FrameCycles(Uart());
}

UartRegisters AvrChip::Uart() const
{
    UartRegisters registers;
    registers.ucsra = m_avr->data[kUcsr0a];
    registers.ucsrb = m_avr->data[kUcsr0b];
    registers.ucsrc = m_avr->data[kUcsr0c];
    registers.ubrr = static_cast<std::uint16_t>(((m_avr->data[kUbrr0h] & 0x0F) << 8) | m_avr->data[kUbrr0l]);
    return registers;
}

bool AvrChip::LineUsable(const char *direction)
{
    const std::string problem = LineProblem(Uart(), kClockHz, m_lineBaud);
    if (!problem.empty() && problem != m_lastProblem)
        std::fprintf(stderr, "quorvel-avr-board: the chip %s with %s: bytes are dropped\n", direction,
                     problem.c_str());
    m_lastProblem = problem;
    return problem.empty();
}

void AvrChip::OnOutput(avr_irq_t *, std::uint32_t value, void *param)
{
    auto *chip = static_cast<AvrChip *>(param);
    if (!(chip->m_avr->data[kUcsr0b] & kTxen0) || !chip->LineUsable("sends"))
        return;
    if (chip->m_sender)
        chip->m_sender(static_cast<std::uint8_t>(value));
}

void AvrChip::OnXon(avr_irq_t *, std::uint32_t, void *param)
{
    static_cast<AvrChip *>(param)->m_receiverFull = false;
}

void AvrChip::OnXoff(avr_irq_t *, std::uint32_t, void *param)
{
    static_cast<AvrChip *>(param)->m_receiverFull = true;
}

void AvrChip::OnConversionStart(avr_irq_t *, std::uint32_t, void *param)
{
    // The converter takes its sample as the conversion starts: put the inputs' values
    // at this moment on the pins.
    static_cast<AvrChip *>(param)->DriveInputs();
}

void AvrChip::OnLineSettingsWritten(avr_irq_t *, std::uint32_t, void *param)
{
    static_cast<AvrChip *>(param)->CorrectFrameTime();
}

std::uint64_t AvrChip::OnFeedDue(avr_t *, std::uint64_t when, void *param)
{
    return static_cast<AvrChip *>(param)->FeedReceiver(when);
}

} // namespace quorvel::boards::avr
