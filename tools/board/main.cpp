// quorvel-board: a simulated sampling board on a pseudo-terminal, for trying Quorvel
// without hardware and for the integration tests. See --help.

#include "board.h"
#include "options.h"
#include "stopsignals.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    std::string error;
    const auto options = board::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "quorvel-board: %s\n", error.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(board::HelpText().c_str(), stdout);
        return 0;
    }

    const int stopFd = platform::WatchStopSignals("quorvel-board");
    if (stopFd < 0)
        return 1;

    board::Board board(*options, stopFd);
    return board.Run();
}
