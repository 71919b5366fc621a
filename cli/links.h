// quorvel-cli link and unlink: a port folder entry made to lead to a serial device,
// or taken away, and the port's line after it.
#pragma once

#include <QStringList>

namespace cli {

class Output;

// Run `link` and `unlink` with the arguments after the command word; return the exit
// status.
int RunLink(const QStringList &arguments, Output &out);
int RunUnlink(const QStringList &arguments, Output &out);

} // namespace cli
