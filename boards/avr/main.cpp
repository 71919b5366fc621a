// quorvel-avr-board: the board's own firmware on a simulated ATmega328P, its serial
// line on a pseudo-terminal, for trying Quorvel and its firmware without hardware and
// for the tests. See --help.

#include "boards/avr/board.h"
#include "boards/avr/options.h"
#include "boards/common/boardmain.h"

int main(int argc, char **argv)
{
    using namespace quorvel::boards::avr;
    const auto run = [](const Options &options, int stopFd) {
        Board board(options, stopFd);
        return board.Run();
    };
    return quorvel::boards::common::BoardMain<Options>(argc, argv, {kProgramName, ParseOptions, HelpText, run});
}
