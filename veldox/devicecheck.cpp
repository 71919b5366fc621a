/*
 * Decides from a file's type and device number whether it may be used as a serial port, and words
 * the refusal if not. CheckDevice takes one stat, which follows symbolic links, and narrows down:
 * missing, folder, no character device, then on Linux a terminal known not to be a port, or no
 * terminal at all. What passes keeps the verdict a new DeviceCheck starts with. DeviceRefusal
 * turns a verdict into text, while IsNonPortTerminal answers only for the known terminals. The
 * device itself is never opened here.
 */
#include "veldox/devicecheck.h"

#include <QFile>

#include <vector>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <sys/stat.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/sysmacros.h>
#endif

namespace veldox {

namespace {

#if defined(Q_OS_LINUX)
// Linux's fixed device numbers (Documentation/admin-guide/devices.txt).
constexpr unsigned kMemoryMajor = 1;      // /dev/null, /dev/zero, /dev/urandom, /dev/kmsg, ...
constexpr unsigned kTtyAuxMajor = 5;      // 5:0 /dev/tty, 5:1 /dev/console, 5:2 /dev/ptmx
constexpr unsigned kLastTtyAuxMinor = 2;
constexpr unsigned kVirtualConsoleMajor = 4;  // 4:0 /dev/tty0 .. 4:63 /dev/tty63; 4:64 on are ttyS*
constexpr unsigned kLastVirtualConsoleMinor = 63;

// Serial ports share major 4 with the consoles, so the major alone cannot decide: 4:63 is a
// virtual console, 4:64 is the first ttyS and gives false.
bool IsNonPortTerminalNumber(dev_t number)
{
    const unsigned majorNumber = ::major(number);
    const unsigned minorNumber = ::minor(number);
    if (majorNumber == kTtyAuxMajor)
        return minorNumber <= kLastTtyAuxMinor;
    if (majorNumber == kVirtualConsoleMajor)
        return minorNumber <= kLastVirtualConsoleMinor;
    return false;
}

// Only meaningful for a number that IsNonPortTerminalNumber accepted: it calls everything outside
// major 5 a virtual console, and every minor of major 5 above 1 the multiplexer.
QString NonPortKind(dev_t number)
{
    const unsigned minorNumber = ::minor(number);
    if (::major(number) == kTtyAuxMajor) {
        if (minorNumber == 0)
            return QStringLiteral("the controlling terminal");
        if (minorNumber == 1)
            return QStringLiteral("the system console");
        return QStringLiteral("the pseudo-terminal multiplexer");
    }
    return QStringLiteral("a virtual console");
}

// The terminal drivers' device numbers, from /proc/tty/drivers: each line ends with
// the major number, the minor number or range, and the driver's type.
struct DriverRange
{
    unsigned major = 0;
    unsigned firstMinor = 0;
    unsigned lastMinor = 0;
};

// Returns false when the list cannot be opened or has no usable line, so that the caller can tell
// "unknown" from "not listed". Lines that do not parse are skipped.
bool ReadTerminalDrivers(std::vector<DriverRange> &ranges)
{
    QFile drivers(QStringLiteral("/proc/tty/drivers"));
    if (!drivers.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : drivers.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4)
            continue;
        bool ok = false;
        DriverRange range;
        // Fields are counted from the end, so extra words at the front do no harm. "serial
        // /dev/ttyS 4 64-95 serial" gives major 4, minors 64 to 95; a lone minor "2" gives the
        // range 2 to 2.
        range.major = fields[fields.size() - 3].toUInt(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> minors = fields[fields.size() - 2].split('-');
        range.firstMinor = minors.value(0).toUInt(&ok);
        if (!ok)
            continue;
        range.lastMinor = minors.size() > 1 ? minors[1].toUInt(&ok) : range.firstMinor;
        if (ok)
            ranges.push_back(range);
    }
    return !ranges.empty();
}

// Whether a character device is driven by a terminal driver.
bool IsTerminal(dev_t number)
{
    const unsigned majorNumber = ::major(number);
    const unsigned minorNumber = ::minor(number);
    std::vector<DriverRange> ranges;
    // Without the list only the memory devices' major is ruled out; otherwise every real port
    // would be refused wherever /proc cannot be read.
    if (!ReadTerminalDrivers(ranges))
        return majorNumber != kMemoryMajor;
    for (const DriverRange &range : ranges)
        if (range.major == majorNumber && minorNumber >= range.firstMinor && minorNumber <= range.lastMinor)
            return true;
    return false;
}
#endif

} // namespace

DeviceCheck CheckDevice(const QString &device)
{
    DeviceCheck check;
#if defined(Q_OS_UNIX)
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0) {
        check.verdict = DeviceCheck::Verdict::Missing;
        // Kept at once, before another call can change errno; DeviceRefusal makes the text from it
        // later.
        check.error = errno;
        return check;
    }
    if (S_ISDIR(info.st_mode)) {
        check.verdict = DeviceCheck::Verdict::Folder;
        check.kind = QStringLiteral("a folder");
        return check;
    }
    if (!S_ISCHR(info.st_mode)) {
        check.verdict = DeviceCheck::Verdict::NotADevice;
        check.kind = S_ISREG(info.st_mode) ? QStringLiteral("a regular file")
            : S_ISFIFO(info.st_mode)       ? QStringLiteral("a FIFO")
            : S_ISSOCK(info.st_mode)       ? QStringLiteral("a socket")
            : S_ISBLK(info.st_mode)        ? QStringLiteral("a block device")
                                           : QString();
        return check;
    }
#if defined(Q_OS_LINUX)
    // Checked before anything opens it: opening /dev/ptmx alone makes a terminal,
    // reading /dev/kmsg takes the kernel's messages.
    if (IsNonPortTerminalNumber(info.st_rdev)) {
        // This test has to come before IsTerminal: these devices belong to terminal drivers too,
        // so the driver list alone would let them through.
        check.verdict = DeviceCheck::Verdict::NotASerialPort;
        check.kind = NonPortKind(info.st_rdev);
    } else if (!IsTerminal(info.st_rdev)) {
        check.verdict = DeviceCheck::Verdict::NotASerialPort;
        check.kind = QStringLiteral("no terminal device");
    }
#endif
#else
    Q_UNUSED(device);
#endif
    return check;
}

// An empty result means there is no refusal. The text depends on the verdict and, for Missing, on
// the saved errno; check.kind is not used.
QString DeviceRefusal(const DeviceCheck &check)
{
    switch (check.verdict) {
    case DeviceCheck::Verdict::MayBePort:
        return {};
    case DeviceCheck::Verdict::Missing:
        return qt_error_string(check.error);
    case DeviceCheck::Verdict::Folder:
#if defined(Q_OS_UNIX)
        return qt_error_string(EISDIR);
#else
        return QStringLiteral("Is a directory");
#endif
    case DeviceCheck::Verdict::NotADevice:
        return QStringLiteral("not a serial device");
    case DeviceCheck::Verdict::NotASerialPort:
        return QString::fromLatin1(kNotASerialPort);
    }
    return {};
}

bool IsNonPortTerminal(const QString &device)
{
#if defined(Q_OS_LINUX)
    struct stat info {};
    // st_rdev names a device only for device files, so the type is tested before the number is
    // used.
    if (::stat(QFile::encodeName(device).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    return IsNonPortTerminalNumber(info.st_rdev);
#else
    Q_UNUSED(device);
    return false;
#endif
}

} // namespace veldox
