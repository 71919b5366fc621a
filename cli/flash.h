// quorvel-cli flash: writes the board's firmware through an Uno-type board's
// bootloader with avrdude, and checks what it wrote.
#pragma once

#include <QString>
#include <QStringList>

#include "cli/captureoutput.h"

namespace cli {

// The firmware image this program came with: ../share/quorvel/quorvel_board.hex from
// its own folder (installed or unpacked), or the build tree's when run from there.
// Empty when there is none.
QString PackagedImagePath();

// Runs `flash` with the arguments after the command word; what it says on standard
// output goes to out. Returns the exit status.
int RunFlash(const QStringList &arguments, Output &out);

} // namespace cli
