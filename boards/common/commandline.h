// The boards' command lines, parsed by Qt's parser with the boards' own wording for
// what is wrong, and the options and version line both boards have.
#pragma once

#include <QCommandLineParser>
#include <QStringList>

#include <string>
#include <string_view>

namespace quorvel::boards::common {

// Parses the arguments after the program name with parser, whose options are set up.
// False, with error set to one line, for an unknown option, a missing value or a stray
// argument (the boards take none).
bool ParseCommandLine(QCommandLineParser &parser, const QStringList &arguments, std::string &error);

// The options both boards take: -h/--help, -v/--version and --port COMn.
struct BoardOptions
{
    explicit BoardOptions(int defaultPort);

    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption port;
};

// The port number given with --port, into port (left as it is when the option is not
// given). False, with error set to one line, for a name that is not COM1 to COM255.
bool ReadPort(const QCommandLineParser &parser, const BoardOptions &options, int &port, std::string &error);

// Parses the arguments (ParseCommandLine) and reads the options both boards take into
// a board's Options: its help and version flags, and its port (ReadPort). False, with
// error set to one line, for a command line that is not the board's.
template <typename Options>
bool ParseBoardCommandLine(QCommandLineParser &parser, const BoardOptions &common, const QStringList &arguments,
                           Options &options, std::string &error)
{
    if (!ParseCommandLine(parser, arguments, error))
        return false;
    options.help = parser.isSet(common.help);
    options.version = parser.isSet(common.version);
    return ReadPort(parser, common, options.port, error);
}

// The --version text: the program's name and version, one line.
std::string VersionText(std::string_view program);

} // namespace quorvel::boards::common
