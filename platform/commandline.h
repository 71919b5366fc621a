// The boards' command lines, parsed by Qt's parser with the boards' own wording for
// what is wrong.
#pragma once

#include <QCommandLineParser>
#include <QStringList>

#include <string>

namespace platform {

// Parses the arguments after the program name with parser, whose options are set up.
// False, with error set to one line, for an unknown option, a missing value or a stray
// argument (the boards take none).
bool parseCommandLine(QCommandLineParser &parser, const QStringList &arguments, std::string &error);

} // namespace platform
