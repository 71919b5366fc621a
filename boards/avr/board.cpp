#include "boards/avr/board.h"

#include "platform/stopsignals.h"
#include "ports/portfolder.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace avrboard {

namespace {

constexpr char kFirmwareName[] = "quorvel_board.elf";
constexpr std::uint64_t kCyclesPerMillisecond = kClockHz / 1000;
// The firmware's start-up runs before the port is linked, so the first byte a
// program sends finds the chip listening.
constexpr std::uint64_t kBootCycles = 5 * kCyclesPerMillisecond;
// The chip may run this far ahead of the wall clock before the loop sleeps.
constexpr std::uint64_t kLeadCycles = kCyclesPerMillisecond;
// At most this much simulated time between two looks at the pseudo-terminal.
constexpr std::uint64_t kSliceCycles = kCyclesPerMillisecond;
// A dormant chip waits this long for the PC at a time.
constexpr Nanos kDormantWait = 1'000'000'000;
// While no program has the port open the master only says so (POLLHUP) and cannot
// be waited on: it is looked at this often instead, which is how soon an open
// resets the chip.
constexpr Nanos kClosedLookNanos = 2'000'000;
// A chip this far behind the wall clock (an overloaded or suspended host) forgets
// the lost time instead of racing to make it up.
constexpr std::uint64_t kMaxLagCycles = 50 * kCyclesPerMillisecond;

// Removes the link when simavr ends the process by itself (it exits on a crash).
quorvel::ports::PortLink *g_link = nullptr;

void RemoveLinkAtExit()
{
    if (g_link)
        g_link->Remove();
}

// The baud rate of a termios speed code, 0 for one not listed.
unsigned long SpeedBaud(speed_t speed)
{
    static const struct
    {
        speed_t code;
        unsigned long baud;
    } kSpeeds[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
                   {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
                   {B230400, 230400}, {B460800, 460800}, {B500000, 500000}, {B921600, 921600},
                   {B1000000, 1000000}};
    for (const auto &entry : kSpeeds) {
        if (entry.code == speed)
            return entry.baud;
    }
    return 0;
}

Nanos Now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

std::string DefaultFirmwarePath()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return kFirmwareName;
    // The build puts the image next to the program; neither is installed.
    return (program.parent_path() / kFirmwareName).lexically_normal().string();
}

Board::Board(const Options &options, int stopFd) : m_options(options), m_stopFd(stopFd) {}

Board::~Board()
{
    Disconnect();
    g_link = nullptr;
}

bool Board::StopRequested() const
{
    return quorvel::platform::StopRequested(m_stopFd);
}

bool Board::Connect()
{
    return quorvel::ports::OpenAndLink(m_pty, m_link, m_folder, m_options.port, "quorvel-avr-board");
}

void Board::Disconnect()
{
    // The link goes first, so nothing is opened through it while the terminal closes.
    m_link.Remove();
    m_pty.Close();
}

void Board::ReadInput()
{
    // Bytes written since the last look at the line come from a program that has
    // just opened it: they are read once the open has reset the chip, not before.
    if (!m_lineOpen)
        return;
    m_pty.ReadWaiting([this](const std::uint8_t *bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            m_chip.Receive(bytes[i]);
    });
}

bool Board::SaveFlash()
{
    if (m_options.saveFlash.empty())
        return true;
    const std::string flash = m_chip.Flash(0, kFlashBytes);
    std::FILE *file = std::fopen(m_options.saveFlash.c_str(), "wb");
    const bool written = file && std::fwrite(flash.data(), 1, flash.size(), file) == flash.size();
    if (!(file && std::fclose(file) == 0 && written)) {
        std::fprintf(stderr, "quorvel-avr-board: cannot write the flash to %s: %s\n", m_options.saveFlash.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

bool Board::LineOpen() const
{
    pollfd watch{m_pty.Master(), 0, 0};
    return ::poll(&watch, 1, 0) >= 0 && !(watch.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool Board::FollowLine()
{
    const bool open = LineOpen();
    const bool opened = open && !m_lineOpen;
    m_lineOpen = open;
    if (opened)
        m_chip.Reset();
    // The termios calls on the master reach the slave's settings, which the program
    // on the port has made.
    termios mode{};
    if (open && ::tcgetattr(m_pty.Master(), &mode) == 0) {
        const unsigned long speed = SpeedBaud(::cfgetospeed(&mode));
        if (speed != m_lineSpeed) {
            m_lineSpeed = speed;
            m_chip.SetLineBaud(UsbBridgeBaud(static_cast<double>(speed)));
        }
    }
    return opened;
}

void Board::WaitUntil(Nanos wake)
{
    if (!m_lineOpen)
        wake = std::min(wake, Now() + kClosedLookNanos);
    const Nanos wait = wake - Now();
    if (wait <= 0)
        return;
    const timespec timeout{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
    pollfd watch[2] = {{m_stopFd, POLLIN, 0}, {m_pty.Master(), POLLIN, 0}};
    const int ready = ::ppoll(watch, 2, &timeout, nullptr);
    if (ready > 0 && (watch[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // The program has just closed the port: back to the loop, which notes it and
        // from then on looks for the next open every few milliseconds.
        if (m_lineOpen) {
            m_lineOpen = false;
            return;
        }
        // Nobody has the port open (the wait is short then): sleep the rest of the
        // time instead of spinning on it.
        ::ppoll(watch, 1, &timeout, nullptr);
    }
}

int Board::Run()
{
    // With a bootloader and no image named, the application flash is erased.
    const std::string firmware = !m_options.firmware.empty() ? m_options.firmware
                                 : m_options.bootloader.empty() ? DefaultFirmwarePath()
                                                                : std::string();
    std::string error;
    if (!m_chip.Load(firmware, m_options.bootloader, error)) {
        std::fprintf(stderr, "quorvel-avr-board: %s\n", error.c_str());
        return 1;
    }
    if (!m_chip.RunUntil(kBootCycles, error)) {
        std::fprintf(stderr, "quorvel-avr-board: %s\n", error.c_str());
        return 1;
    }
    m_folder = QFile::encodeName(quorvel::ports::PortFolder()).toStdString();
    g_link = &m_link;
    std::atexit(RemoveLinkAtExit);
    if (!Connect())
        return 1;
    // With a bootloader the board is an Uno: from here the master tells when a
    // program opens the port, which resets the chip. Without one the board keeps
    // the line open itself and the chip runs on undisturbed.
    if (!m_options.bootloader.empty())
        m_pty.ReleaseSlave();
    m_lineOpen = LineOpen();
    m_chip.SetSender([this](std::uint8_t byte) {
        // Nobody may be reading; like a real line, what cannot be sent is lost.
        if (!m_lineOpen)
            return;
        const ssize_t written = ::write(m_pty.Master(), &byte, 1);
        static_cast<void>(written);
    });

    // The chip's clock follows the wall clock from here: cycle c is due at
    // wallStart + (c - cycleStart) / frequency.
    constexpr double kNanosPerCycle = 1e9 / kClockHz;
    Nanos wallStart = Now();
    std::uint64_t cycleStart = m_chip.Cycle();
    auto wallCycleAt = [&](Nanos time) {
        return cycleStart + static_cast<std::uint64_t>(static_cast<double>(time - wallStart) / kNanosPerCycle);
    };
    while (!StopRequested()) {
        // Between requests the chip sleeps with nothing scheduled: its clock is set
        // to the wall clock's, and the loop sleeps until the PC writes.
        if (FollowLine()) {
            wallStart = Now();
            cycleStart = m_chip.Cycle();
        }
        m_chip.SleepUntil(wallCycleAt(Now()));
        ReadInput();
        if (m_chip.Dormant()) {
            WaitUntil(Now() + kDormantWait);
            continue;
        }
        const Nanos now = Now();
        std::uint64_t wallCycle = wallCycleAt(now);
        const std::uint64_t cycle = m_chip.Cycle();
        if (cycle > wallCycle) {
            WaitUntil(wallStart + static_cast<Nanos>(static_cast<double>(cycle - cycleStart) * kNanosPerCycle));
            continue;
        }
        if (wallCycle - cycle > kMaxLagCycles) {
            wallStart = now;
            cycleStart = cycle;
            wallCycle = cycle;
        }
        if (!m_chip.RunUntil(std::min(wallCycle + kLeadCycles, cycle + kSliceCycles), error)) {
            std::fprintf(stderr, "quorvel-avr-board: %s\n", error.c_str());
            Disconnect();
            SaveFlash();
            return 1;
        }
    }
    Disconnect();
    return SaveFlash() ? 0 : 1;
}

} // namespace avrboard
