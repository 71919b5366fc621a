// Command-line options of the emulated board.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace avrboard {

struct Options
{
    int port = 2;          // links COMn
    std::string firmware;  // ELF image to run; empty for the one installed next to the program
    bool help = false;
};

// Parses the arguments after the program name; on error returns no value and sets error.
std::optional<Options> ParseOptions(const std::vector<std::string> &args, std::string &error);

// The --help text.
std::string HelpText();

} // namespace avrboard
