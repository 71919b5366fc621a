// quorvel-avr-board: the board's own firmware on a simulated ATmega328P, its serial
// line on a pseudo-terminal, for trying Quorvel and its firmware without hardware and
// for the tests. See --help.

#include "emulatedboard.h"
#include "emulatoroptions.h"
#include "stopsignals.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    std::string error;
    const auto options = avrboard::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "quorvel-avr-board: %s\n", error.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(avrboard::HelpText().c_str(), stdout);
        return 0;
    }

    const int stopFd = platform::WatchStopSignals("quorvel-avr-board");
    if (stopFd < 0)
        return 1;

    avrboard::EmulatedBoard board(*options, stopFd);
    return board.Run();
}
