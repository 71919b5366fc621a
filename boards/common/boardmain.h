// The main() both boards share: parse the options, answer --help and --version,
// watch the stop signals, then run the board until one comes.
#pragma once

#include "boards/common/commandline.h"
#include "platform/stopsignals.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <string>

namespace boards {

// What a board's main() needs from it. Options has help and version flags.
template <typename Options>
struct BoardProgram
{
    const char *name; // the program's name, in its messages and its --version line
    std::optional<Options> (*parseOptions)(const QStringList &arguments, std::string &error);
    std::string (*helpText)();
    int (*run)(const Options &options, int stopFd);
};

template <typename Options>
int BoardMain(int argc, char **argv, const BoardProgram<Options> &program)
{
    const QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(program.name));

    std::string error;
    const std::optional<Options> options = program.parseOptions(QCoreApplication::arguments().mid(1), error);
    if (!options) {
        std::fprintf(stderr, "%s: %s\n", program.name, error.c_str());
        return 2;
    }
    if (options->help || options->version) {
        std::fputs((options->help ? program.helpText() : VersionText(program.name)).c_str(), stdout);
        return 0;
    }

    const int stopFd = quorvel::platform::WatchStopSignals(program.name);
    if (stopFd < 0)
        return 1;
    return program.run(*options, stopFd);
}

} // namespace boards
