// quorvel-board: a simulated sampling board on a pseudo-terminal, for trying Quorvel
// without hardware and for the integration tests. See --help.

#include "boards/common/boardmain.h"
#include "boards/simulated/board.h"
#include "boards/simulated/options.h"

int main(int argc, char **argv)
{
    using namespace quorvel::boards::simulated;
    const auto run = [](const Options &options, int stopFd) {
        Board board(options, stopFd);
        return board.Run();
    };
    return quorvel::boards::common::BoardMain<Options>(argc, argv, {kProgramName, ParseOptions, HelpText, run});
}
