// quorvel-board: a simulated sampling board on a pseudo-terminal, for trying Quorvel
// without hardware and for the integration tests. See --help.

#include "boards/common/boardmain.h"
#include "boards/simulated/board.h"
#include "boards/simulated/options.h"

int main(int argc, char **argv)
{
    return quorvel::boards::common::BoardMain<quorvel::boards::simulated::Options>(
        argc, argv,
        {quorvel::boards::simulated::kProgramName, quorvel::boards::simulated::ParseOptions, quorvel::boards::simulated::HelpText, [](const quorvel::boards::simulated::Options &options, int stopFd) {
             quorvel::boards::simulated::Board board(options, stopFd);
             return board.Run();
         }});
}
