// quorvel-avr-board: the board's own firmware on a simulated ATmega328P, its serial
// line on a pseudo-terminal, for trying Quorvel and its firmware without hardware and
// for the tests. See --help.

#include "boards/avr/emulatedboard.h"
#include "boards/avr/emulatoroptions.h"
#include "platform/stopsignals.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-avr-board"));

    std::string error;
    const auto options = avrboard::ParseOptions(QCoreApplication::arguments().mid(1), error);
    if (!options) {
        std::fprintf(stderr, "quorvel-avr-board: %s\n", error.c_str());
        return 2;
    }
    if (options->help || options->version) {
        std::fputs((options->help ? avrboard::HelpText() : avrboard::versionText()).c_str(), stdout);
        return 0;
    }

    const int stopFd = platform::WatchStopSignals("quorvel-avr-board");
    if (stopFd < 0)
        return 1;

    avrboard::EmulatedBoard board(*options, stopFd);
    return board.Run();
}
