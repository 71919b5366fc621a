// What a device is, decided from its kind and device numbers alone: nothing is opened.
// A port entry may name anything, but only a terminal device that is a serial line
// (or a pseudo-terminal standing in for one) can be a board's port. Among terminals a
// few must never be driven as a board's line: the program's own controlling
// terminal, the system console, the pseudo-terminal multiplexer (opening it makes a
// new terminal with nothing behind it) and the virtual consoles. Other character
// devices (/dev/null, /dev/zero, /dev/urandom, /dev/kmsg, ...) are no terminals.
#pragma once

#include <QString>

#include <vector>

namespace quorvel::ports {

// The reason given when such a device is refused.
inline constexpr char kNotASerialPort[] = "not a serial port";

struct DeviceCheck
{
    enum class Verdict {
        MayBePort,      // a terminal device that may be a serial port
        Missing,        // it cannot be looked at: error tells why (ENOENT for a missing one)
        Folder,         // a folder
        NotADevice,     // a regular file, a FIFO, a socket, a block device
        NotASerialPort, // a character device that is no terminal, or a terminal that is no port
    };
    Verdict verdict = Verdict::MayBePort;
    int error = 0;
    // What it is, in a few words, for all but MayBePort and Missing: "a folder", "a
    // regular file", "no terminal device", "the system console", ...
    QString kind;
};

// The terminal drivers' device numbers, from /proc/tty/drivers, read once: a look at
// many devices reads the table once, not once a device.
class TerminalDrivers
{
public:
    // Reads /proc/tty/drivers now.
    static TerminalDrivers Read();

    // Whether a character device of this number is driven by a terminal driver;
    // where the table could not be read, any but the memory devices of major 1.
    bool IsTerminal(unsigned long long number) const;

private:
    struct Range
    {
        unsigned major = 0;
        unsigned firstMinor = 0;
        unsigned lastMinor = 0;
    };
    std::vector<Range> m_ranges;
};

// Follows symbolic links, then decides from stat(2) and the terminal drivers'
// device numbers (drivers, else a fresh read of /proc/tty/drivers).
DeviceCheck CheckDevice(const QString &device, const TerminalDrivers *drivers = nullptr);

// The library's reason for refusing the device ("not a serial port", "not a serial
// device", "Is a directory", the system's reason for a missing one), or empty when
// it may be a port.
QString DeviceRefusal(const DeviceCheck &check);

// True when device, after following symbolic links, is /dev/tty, /dev/console,
// /dev/ptmx or a virtual console /dev/tty0../dev/tty63. Decided by the device's
// major and minor numbers, not by its name, so links and copies made with mknod are
// caught too. Serial devices and pseudo-terminal slaves (/dev/pts/N) are not such
// terminals; neither is anything that is not a character device or does not exist.
// Always false where these numbers are unknown (outside Linux).
bool IsNonPortTerminal(const QString &device);

// Whether the device number (st_rdev) is a Unix98 pseudo-terminal slave's
// (/dev/pts/N, majors 136 to 143); false outside Linux.
bool IsPseudoTerminal(unsigned long long number);

} // namespace quorvel::ports
