// quorvel-cli's commands: reading the command line, and running ports, link, unlink
// and capture.
#pragma once

#include <QStringList>

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the port cannot be opened, a link refused, ...
inline constexpr int kExitUsage = 2;    // a bad command line

// Runs the command line (arguments[0] is the program's name) and returns the exit status.
int RunCommandLine(const QStringList &arguments);

} // namespace cli
