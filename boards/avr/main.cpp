// quorvel-avr-board: the board's own firmware on a simulated ATmega328P, its serial
// line on a pseudo-terminal, for trying Quorvel and its firmware without hardware and
// for the tests. See --help.

#include "boards/avr/board.h"
#include "boards/avr/options.h"
#include "boards/common/boardmain.h"

int main(int argc, char **argv)
{
    return boards::BoardMain<avrboard::Options>(
        argc, argv,
        {avrboard::kProgramName, avrboard::ParseOptions, avrboard::HelpText,
         [](const avrboard::Options &options, int stopFd) {
             avrboard::Board board(options, stopFd);
             return board.Run();
         }});
}
