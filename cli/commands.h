// quorvel-cli's command line: the command word picks the command, which reads the
// rest (cli/options.h declares them all).
#pragma once

#include "cli/options.h"

#include <QStringList>

namespace cli {

// Runs the command line (arguments[0] is the program's name) and returns the exit status.
int RunCommandLine(const QStringList &arguments);

} // namespace cli
