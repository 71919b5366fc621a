// The emulated board's serving loop: the simulated chip, paced against the wall
// clock, with its serial line on a pseudo-terminal linked in the port folder.
#pragma once

#include "boards/avr/avrchip.h"
#include "boards/avr/options.h"
#include "platform/pty.h"
#include "ports/portlink.h"

#include <cstdint>
#include <string>

namespace avrboard {

// Nanoseconds on CLOCK_MONOTONIC.
using Nanos = std::int64_t;

class Board
{
public:
    // stopFd becomes readable when the board is to end (the signal handler writes to it).
    Board(const Options &options, int stopFd);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Loads the firmware, links the port and serves until stopped; the process exit code.
    int Run();

private:
    bool Connect();
    void Disconnect();
    bool StopRequested() const;
    // Hands what the PC has written to the chip.
    void ReadInput();
    // Sleeps until the given time, or less when the PC writes or a stop is requested.
    void WaitUntil(Nanos wake);
    // Whether a program has the port open: the master sees no hang-up then.
    bool LineOpen() const;
    // Follows the port: resets the chip when a program opens it, as an Uno's DTR
    // does, and takes the baud rate the program set. True when the chip was reset.
    bool FollowLine();
    // Writes the flash to --save-flash's file, if one was named; false after saying why.
    bool SaveFlash();

    Options m_options;
    int m_stopFd;
    AvrChip m_chip;
    quorvel::platform::PseudoTerminal m_pty;
    quorvel::ports::PortLink m_link;
    std::string m_folder;
    bool m_lineOpen = false;
    unsigned long m_lineSpeed = 0;
};

// The firmware for the running program: quorvel_board.elf in its folder, where the
// build puts it.
std::string DefaultFirmwarePath();

} // namespace avrboard
