// quorvel-cli capture: reads its options, opens the port through the library and the
// output (a FIFO without blocking, a file only once the port is open), and runs the
// captures (CaptureSession) until they are done, a stop signal or a lost port ends them.
#pragma once

#include <QStringList>

namespace cli {

class Output;

// Runs `capture` with the arguments after the command word; returns the exit status.
int RunCapture(const QStringList &arguments, Output &out);

} // namespace cli
