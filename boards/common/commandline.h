// The boards' command lines, parsed by Qt's parser with the boards' own wording for
// what is wrong, and the options and version line both boards have.
#pragma once

#include "result/result.h"

#include <QCommandLineParser>
#include <QStringList>

#include <string>
#include <string_view>

namespace quorvel::boards::common {

// Parses the arguments after the program name with parser, whose options are set up.
// Fails, with one line, for an unknown option, a missing value or a stray argument
// (the boards take none).
quorvel::Status ParseCommandLine(QCommandLineParser &parser, const QStringList &arguments);

// The options both boards take: -h/--help, -v/--version and --port COMn.
struct BoardOptions
{
    explicit BoardOptions(int defaultPort);

    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption port;
};

// The port number given with --port, into port (left as it is when the option is not
// given). Fails, with one line, for a name that is not COM1 to COM255.
quorvel::Status ReadPort(const QCommandLineParser &parser, const BoardOptions &options, int &port);

// Parses the arguments (ParseCommandLine) and reads the options both boards take into
// a board's Options: its help and version flags, and its port (ReadPort). Fails, with
// one line, for a command line that is not the board's.
template <typename Options>
quorvel::Status ParseBoardCommandLine(QCommandLineParser &parser, const BoardOptions &common,
                                      const QStringList &arguments, Options &options)
{
    if (quorvel::Status parsed = ParseCommandLine(parser, arguments); !parsed)
        return parsed;
    options.help = parser.isSet(common.help);
    options.version = parser.isSet(common.version);
    return ReadPort(parser, common, options.port);
}

// The --version text: the program's name and version, one line.
std::string VersionText(std::string_view program);

} // namespace quorvel::boards::common
