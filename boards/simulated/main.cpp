// quorvel-board: a simulated sampling board on a pseudo-terminal, for trying Quorvel
// without hardware and for the integration tests. See --help.

#include "boards/common/boardmain.h"
#include "boards/simulated/board.h"
#include "boards/simulated/options.h"

int main(int argc, char **argv)
{
    return boards::BoardMain<board::Options>(
        argc, argv,
        {board::kProgramName, board::ParseOptions, board::HelpText, [](const board::Options &options, int stopFd) {
             board::Board board(options, stopFd);
             return board.Run();
         }});
}
