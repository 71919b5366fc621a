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

// Makes sure descriptors 0 to 2 are open, before anything else opens one: a closed
// standard output would otherwise be handed out again (to the first file or socket
// the program opens), and the text meant for it would go there. A closed one gets
// /dev/null opened so that using it still fails.
void KeepStandardDescriptors();

} // namespace cli
