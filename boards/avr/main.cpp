// quorvel-avr-board: the board's own firmware on a simulated ATmega328P, its serial
// line on a pseudo-terminal, for trying Quorvel and its firmware without hardware and
// for the tests. See --help.

#include "boards/avr/board.h"
#include "boards/avr/options.h"
#include "boards/common/boardmain.h"

int main(int argc, char **argv)
{
    return quorvel::boards::common::BoardMain<quorvel::boards::avr::Options>(
        argc, argv,
        {quorvel::boards::avr::kProgramName, quorvel::boards::avr::ParseOptions, quorvel::boards::avr::HelpText,
         [](const quorvel::boards::avr::Options &options, int stopFd) {
             quorvel::boards::avr::Board board(options, stopFd);
             return board.Run();
         }});
}
