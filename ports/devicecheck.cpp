/*
 * Classifies a device path by stat and turns the verdict into a refusal text. CheckDevice sorts
 * out missing paths, folders and other non-character files first, then on Linux compares the
 * device number with a few fixed terminal numbers and with the ranges TerminalDrivers took from
 * /proc/tty/drivers. DeviceRefusal words the resulting verdict, while IsNonPortTerminal runs just
 * the fixed-number test. Outside Linux the number tests drop out, so a character device keeps the
 * default MayBePort.
 */
#include "ports/devicecheck.h"

#include <QFile>

#include <vector>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <sys/stat.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/sysmacros.h>
#endif

namespace quorvel::ports {

namespace {

#if defined(Q_OS_LINUX)
// Linux's fixed device numbers (Documentation/admin-guide/devices.txt).
constexpr unsigned kMemoryMajor = 1;      // /dev/null, /dev/zero, /dev/urandom, /dev/kmsg, ...
constexpr unsigned kTtyAuxMajor = 5;      // 5:0 /dev/tty, 5:1 /dev/console, 5:2 /dev/ptmx
constexpr unsigned kLastTtyAuxMinor = 2;
constexpr unsigned kVirtualConsoleMajor = 4;  // 4:0 /dev/tty0 .. 4:63 /dev/tty63; 4:64 on are ttyS*
constexpr unsigned kLastVirtualConsoleMinor = 63;
constexpr unsigned kFirstPseudoTerminalMajor = 136;  // Unix98 slaves, /dev/pts/N
constexpr unsigned kLastPseudoTerminalMajor = 143;

bool IsNonPortTerminalNumber(dev_t number)
{
    const unsigned majorNumber = ::major(number);
    const unsigned minorNumber = ::minor(number);
    if (majorNumber == kTtyAuxMajor)
        return minorNumber <= kLastTtyAuxMinor;
    // Major 4 is shared with the serial lines, so the minor decides: 4:63 is refused here, 4:64
    // passes.
    if (majorNumber == kVirtualConsoleMajor)
        return minorNumber <= kLastVirtualConsoleMinor;
    return false;
}

// Expects a number IsNonPortTerminalNumber has accepted: whatever is not major 5 is named a
// virtual console.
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

#endif

} // namespace

TerminalDrivers TerminalDrivers::Read()
{
    TerminalDrivers drivers;
#if defined(Q_OS_LINUX)
    // Each line ends with the major number, the minor number or range, and the
    // driver's type.
    QFile table(QStringLiteral("/proc/tty/drivers"));
    // A table that cannot be opened leaves m_ranges empty, which switches IsTerminal to its looser
    // rule.
    if (!table.open(QIODevice::ReadOnly))
        return drivers;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The piece after the table's last newline is empty and splits into one empty field, so it
        // is dropped here.
        if (fields.size() < 4)
            continue;
        bool ok = false;
        Range range;
        // Counted from the end, so the words in front do not matter: "serial /dev/ttyS 4 64-95
        // serial" gives major 4 and minors 64 to 95.
        range.major = fields[fields.size() - 3].toUInt(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> minors = fields[fields.size() - 2].split('-');
        range.firstMinor = minors.value(0).toUInt(&ok);
        if (!ok)
            continue;
        // A minor without a dash makes a range of one: "0" gives 0 to 0.
        range.lastMinor = minors.size() > 1 ? minors[1].toUInt(&ok) : range.firstMinor;
        if (ok)
            drivers.m_ranges.push_back(range);
    }
#endif
    return drivers;
}

bool IsPseudoTerminal(unsigned long long number)
{
#if defined(Q_OS_LINUX)
    const unsigned majorNumber = ::major(static_cast<dev_t>(number));
    return majorNumber >= kFirstPseudoTerminalMajor && majorNumber <= kLastPseudoTerminalMajor;
#else
    Q_UNUSED(number);
    return false;
#endif
}

bool TerminalDrivers::IsTerminal(unsigned long long number) const
{
#if defined(Q_OS_LINUX)
    const auto device = static_cast<dev_t>(number);
    const unsigned majorNumber = ::major(device);
    const unsigned minorNumber = ::minor(device);
    // With no ranges, the loop below would reject every device, real ports included, so just the
    // memory major is ruled out.
    if (m_ranges.empty())
        return majorNumber != kMemoryMajor;
    for (const Range &range : m_ranges)
        if (range.major == majorNumber && minorNumber >= range.firstMinor && minorNumber <= range.lastMinor)
            return true;
    return false;
#else
    Q_UNUSED(number);
    return true;
#endif
}

DeviceCheck CheckDevice(const QString &device, const TerminalDrivers *drivers)
{
    DeviceCheck check;
#if defined(Q_OS_UNIX)
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0) {
        check.verdict = DeviceCheck::Verdict::Missing;
        // Saved at once, since a later call may overwrite errno; DeviceRefusal turns it into the
        // system's text.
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
    const auto isTerminal = [&info, drivers] {
        // Kept in a lambda so that the table is read only if the fixed-number test has not settled
        // the matter and the caller passed none.
        return drivers ? drivers->IsTerminal(info.st_rdev) : TerminalDrivers::Read().IsTerminal(info.st_rdev);
    };
    // This test has to come before isTerminal(), which can accept these numbers too: without a
    // table, 5:1 passes there because its major is not 1.
    if (IsNonPortTerminalNumber(info.st_rdev)) {
        check.verdict = DeviceCheck::Verdict::NotASerialPort;
        check.kind = NonPortKind(info.st_rdev);
    } else if (!isTerminal()) {
        check.verdict = DeviceCheck::Verdict::NotASerialPort;
        check.kind = QStringLiteral("no terminal device");
    }
#else
    Q_UNUSED(drivers);
#endif
#else
    Q_UNUSED(device);
    Q_UNUSED(drivers);
#endif
    return check;
}

QString DeviceRefusal(const DeviceCheck &check)
{
    switch (check.verdict) {
    case DeviceCheck::Verdict::MayBePort:
        return {};
    case DeviceCheck::Verdict::Missing:
        return qt_error_string(check.error);
    case DeviceCheck::Verdict::Folder:
#if defined(Q_OS_UNIX)
        // stat succeeded on the folder, so check.error is still 0 and the error code has to be
        // supplied here.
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
    // A path that cannot be looked at is just false here; CheckDevice is what reports it as
    // Missing.
    if (::stat(QFile::encodeName(device).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    return IsNonPortTerminalNumber(info.st_rdev);
#else
    Q_UNUSED(device);
    return false;
#endif
}

} // namespace quorvel::ports
