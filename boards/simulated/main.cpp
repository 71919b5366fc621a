// quorvel-board: a simulated sampling board on a pseudo-terminal, for trying Quorvel
// without hardware and for the integration tests. See --help.

#include "boards/simulated/board.h"
#include "boards/simulated/options.h"
#include "platform/stopsignals.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-board"));

    std::string error;
    const auto options = board::ParseOptions(QCoreApplication::arguments().mid(1), error);
    if (!options) {
        std::fprintf(stderr, "quorvel-board: %s\n", error.c_str());
        return 2;
    }
    if (options->help || options->version) {
        std::fputs((options->help ? board::HelpText() : board::versionText()).c_str(), stdout);
        return 0;
    }

    const int stopFd = platform::WatchStopSignals("quorvel-board");
    if (stopFd < 0)
        return 1;

    board::Board board(*options, stopFd);
    return board.Run();
}
