// Terminals that are not serial ports. A port entry may name any device, but a few
// terminals must never be driven as a board's line: the program's own controlling
// terminal, the system console, the pseudo-terminal multiplexer (opening it makes a
// new terminal with nothing behind it) and the virtual consoles.
#pragma once

#include <QString>

namespace veldox {

// The reason given when such a device is refused.
inline constexpr char kNotASerialPort[] = "not a serial port";

// True when device, after following symbolic links, is /dev/tty, /dev/console,
// /dev/ptmx or a virtual console /dev/tty0../dev/tty63. Decided by the device's
// major and minor numbers, not by its name, so links and copies made with mknod are
// caught too. Serial devices and pseudo-terminal slaves (/dev/pts/N) are not such
// terminals; neither is anything that is not a character device or does not exist.
// Always false where these numbers are unknown (outside Linux).
bool IsNonPortTerminal(const QString &device);

} // namespace veldox
