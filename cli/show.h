// quorvel-cli ports: what each port leads to and its state, and the machine's serial
// devices, as lines or one JSON document. Nothing is opened.
#pragma once

#include <QStringList>

namespace cli {

class Output;

// Runs `ports` with the arguments after the command word; returns the exit status.
int RunPorts(const QStringList &arguments, Output &out);

} // namespace cli
