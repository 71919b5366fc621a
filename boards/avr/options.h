// Command-line options of the emulated board.
#pragma once

#include "protocol/protocol.h"
#include "result/result.h"

#include <QStringList>

#include <optional>
#include <string>

namespace quorvel::boards::avr {

inline constexpr char kProgramName[] = "quorvel-avr-board";

struct Options
{
    int port = protocol::kStartupPort;          // links COMn
    std::string firmware;  // ELF image to run; empty for the one next to the program
    std::string bootloader;  // Intel HEX image for the boot section; empty for none
    std::string saveFlash;   // where to write the chip's flash when the board ends; empty for nowhere
    bool help = false;
    bool version = false;

    friend bool operator==(const Options &, const Options &) = default;
};

// Parses the arguments after the program name; a failure says in one line what is wrong.
quorvel::Result<Options> ParseOptions(const QStringList &arguments);

// The --help text.
std::string HelpText();

} // namespace quorvel::boards::avr
