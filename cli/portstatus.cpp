/*
 * Works out where a port number leads and whether it can be used, and lists the machine's serial
 * devices, both as text lines and as JSON objects. A port is examined in steps that each end the
 * look when they find an obstacle: resolving its folder entry, the device's type, this user's
 * access, then the lock files. The result is a PortStatus that the line and JSON functions only
 * format. Looks at several ports can share one PortTables, which keeps each system table after its
 * first reading. The device list takes finished statuses, so ports are examined before devices are
 * listed.
 */
#include "cli/portstatus.h"

#include "cli/messages.h"
#include "ports/devicecheck.h"
#include "ports/lockfile.h"
#include "ports/networkaddress.h"
#include "ports/permission.h"
#include "ports/portfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSerialPortInfo>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cli {

namespace {

// The path in the bytes the system calls take. The result is a temporary: its constData() holds
// until the end of the call it is passed to, so don't keep the pointer.
QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// What the checks have found so far. As constructed it means no objection, which is why a check
// that passes returns {}.
struct Verdict
{
    PortState state = PortState::Ok;
    QString detail;
    int error = 0; // the system's error number, for a missing device
};

// Missing or no serial device, from the device's kind alone (the library's check).
Verdict CheckDeviceType(const QString &device, struct stat &info, const ports::TerminalDrivers *drivers)
{
    // A null drivers is handed on as it is; info is filled only when the result is Ok, so callers
    // must not read it otherwise.
    const ports::DeviceCheck check = ports::CheckDevice(device, drivers);
    const QString notSerial = StateName(PortState::NotSerial);
    switch (check.verdict) {
    case ports::DeviceCheck::Verdict::MayBePort:
        break;
    case ports::DeviceCheck::Verdict::Missing:
        // These two errors say just that the path does not exist, so "missing" is enough. Any
        // other error is added in brackets, as in "missing (Permission denied)", since the device
        // may well be there.
        if (check.error == ENOENT || check.error == ENOTDIR)
            return {PortState::Missing, StateName(PortState::Missing), check.error};
        return {PortState::Missing,
                StateName(PortState::Missing) + QStringLiteral(" (") + ErrorText(check.error) + ')', check.error};
    case ports::DeviceCheck::Verdict::Folder:
    case ports::DeviceCheck::Verdict::NotADevice:
    case ports::DeviceCheck::Verdict::NotASerialPort:
        return {PortState::NotSerial, check.kind.isEmpty() ? notSerial : notSerial + QStringLiteral(" (") + check.kind + ')'};
    }
    // The check gives no stat data, and the caller needs the mode and device number. The device
    // can also vanish between the two looks, and then counts as missing.
    if (::stat(Encoded(device).constData(), &info) != 0)
        return {PortState::Missing, StateName(PortState::Missing), errno};
    return {};
}

// Whether a pseudo-terminal is in exclusive mode (TIOCEXCL), which a program that
// ended without closing it (killed outright) leaves behind when the program serving
// it keeps it: opened for a moment to see, as a pseudo-terminal has no line to
// disturb. A refused open is "busy" for anyone but root; root may open it and ask.
bool LeftExclusive(const QString &device)
{
#if defined(TIOCGEXCL)
    // O_NOCTTY keeps the terminal from becoming this process's controlling one, O_NONBLOCK keeps
    // the open from waiting, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(Encoded(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    // Reached when the open was allowed, so the mode has to be asked for. A failing ioctl counts
    // as not exclusive.
    int exclusive = 0;
    const bool left = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    ::close(fd);
    return left;
#else
    // Without this ioctl the answer is no, and the port is judged by its lock file alone.
    Q_UNUSED(device);
    return false;
#endif
}

QString PermissionDetail(const struct stat &info)
{
    return StateName(PortState::PermissionDenied) + ports::PermissionAdvice(info);
}

} // namespace

// These words are also the "state" value in the JSON. ExaminePort spells some of them again at the
// start of its longer details ("in use by process", "stale lock:"), so change both together.
QString StateName(PortState state)
{
    switch (state) {
    case PortState::Ok: return QStringLiteral("ok");
    case PortState::Missing: return QStringLiteral("missing");
    case PortState::NotSerial: return QStringLiteral("not a serial device");
    case PortState::PermissionDenied: return QStringLiteral("permission denied");
    case PortState::InUse: return QStringLiteral("in use");
    case PortState::StaleLock: return QStringLiteral("stale lock");
    case PortState::LeftExclusive: return QStringLiteral("left exclusive");
    case PortState::NotALock: return QStringLiteral("bad lock");
    case PortState::FolderProblem: return QStringLiteral("folder problem");
    case PortState::Network: return QStringLiteral("network port");
    }
    // Every enumerator returns above; this serves only a value outside the enum. With no default
    // case, a compiler can warn about a state added without words.
    return {};
}

// Defined here and not in the header, which only declares the table classes: unique_ptr needs the
// complete types to delete them.
PortTables::PortTables() = default;
PortTables::~PortTables() = default;

const ports::TerminalDrivers &PortTables::Drivers()
{
    // The reference returned stays valid as long as this object does. The table is a snapshot:
    // changes on the system after the first call are not seen.
    if (!m_drivers)
        m_drivers = std::make_unique<ports::TerminalDrivers>(ports::TerminalDrivers::Read());
    return *m_drivers;
}

const ports::KernelLockTable &PortTables::Locks()
{
    // Asked for only once a port has passed the type and access checks, so a run in which none
    // does never reads the lock table.
    if (!m_locks)
        m_locks = std::make_unique<ports::KernelLockTable>(ports::KernelLockTable::Read());
    return *m_locks;
}

const QStringList &PortTables::LockFolders()
{
    // Held by pointer so that an empty list still counts as read and is not looked up again.
    if (!m_lockFolders)
        m_lockFolders = std::make_unique<QStringList>(ports::LockFolders());
    return *m_lockFolders;
}

QString NotSerialReason(const QString &device)
{
    // Needed for the call only; the reason comes from the verdict. A missing device gives the
    // system's words alone, without the "missing" that ExaminePort's detail starts with.
    struct stat info {};
    const Verdict verdict = CheckDeviceType(device, info, nullptr);
    if (verdict.state == PortState::Ok)
        return {};
    if (verdict.state == PortState::Missing)
        return ErrorText(verdict.error);
    return verdict.detail;
}

PortStatus ExaminePort(int port)
{
    PortTables tables;
    return ExaminePort(port, tables);
}

PortStatus ExaminePort(int port, PortTables &tables)
{
    // Fields are filled as the look gets further, so an early return leaves the later ones empty:
    // a folder problem has neither entry nor device.
    PortStatus status;
    status.port = port;
    const ports::DeviceLocation location = ports::ResolveDevice(port);
    if (!location.problem.isEmpty()) {
        status.state = PortState::FolderProblem;
        status.detail = location.problem;
        return status;
    }
    status.entry = location.entry;
    status.device = location.device;
    if (location.network) {
        // What the link says, checked for its form only: a connection would make the
        // server open the device, which resets an Uno.
        status.state = PortState::Network;
        const Result<ports::NetworkAddress> address = ports::ParseNetworkAddress(location.device);
        const QString problem = QString::fromStdString(address.Reason());
        status.detail = address ? StateName(PortState::Network)
                                      + QStringLiteral(", %1 (ports does not connect: that would make the server open the device)")
                                            .arg(ports::ProtocolName(address->protocol))
                                : StateName(PortState::Network) + QStringLiteral(", but malformed: ") + problem;
        return status;
    }
    if (!status.entry.isEmpty()) {
        const QFileInfo entry(status.entry);
        if (entry.isSymbolicLink()) {
            const QString target = entry.symLinkTarget();
            // Kept only when it adds a step. An entry linked to a /dev/serial/by-id/ name that
            // leads to /dev/ttyUSB0 has that name as target; one linked straight to /dev/ttyUSB0
            // has none.
            if (target != status.device)
                status.target = target;
        }
    }

    struct stat info {};
    Verdict verdict = CheckDeviceType(status.device, info, &tables.Drivers());
    if (verdict.state == PortState::Ok) {
        // access() asks for the real user without opening the device. Both reading and writing are
        // needed. Advice on permissions is given only for EACCES and EPERM; other errors, such as
        // a read-only file system, are shown in the system's words.
        if (::access(Encoded(status.device).constData(), R_OK | W_OK) != 0) {
            verdict = {PortState::PermissionDenied, errno == EACCES || errno == EPERM
                                                        ? PermissionDetail(info)
                                                        : StateName(PortState::PermissionDenied) + QStringLiteral(" (")
                                                              + ErrorText(errno) + ')'};
        } else {
            // The same reading as the library's open.
            using LockState = ports::LockHolder::State;
            const ports::LockHolder holder
                = ports::FindLockHolder(status.device, tables.Locks(), tables.LockFolders());
            // A lock held by this very process is no obstacle and ends as "ok" below. The holder's
            // pid may be unknown (not above 0), and the detail then says "another program".
            if (holder.state == LockState::Held && holder.pid != ::getpid()) {
                status.pid = holder.pid;
                status.program = holder.program;
                verdict.state = PortState::InUse;
                verdict.detail = holder.pid > 0 ? QStringLiteral("in use by process %1").arg(holder.pid)
                                                : QStringLiteral("in use by another program");
                if (!holder.program.isEmpty())
                    verdict.detail += QStringLiteral(" (%1)").arg(holder.program);
                // The next test comes before the one for stale locks, because removing the lock
                // file would not end exclusive mode. Its conditions run from cheap to costly:
                // st_rdev means something only for a device, and LeftExclusive, which opens the
                // terminal, is asked last.
                verdict.detail += ports::ShortNameNote(holder);
            } else if (holder.state == LockState::Stale && S_ISCHR(info.st_mode) && ports::IsPseudoTerminal(info.st_rdev) && LeftExclusive(status.device)) {
                // Only a port whose last program ended is looked at so: ports opens
                // no device otherwise.
                status.pid = holder.pid;
                verdict.state = PortState::LeftExclusive;
                verdict.detail = QStringLiteral("left exclusive: process %1 had it for itself alone and ended without "
                                                "closing it, and the program serving this terminal keeps it so; only "
                                                "root may open it until that program is restarted")
                                     .arg(holder.pid);
            } else if (holder.state == LockState::Stale && !holder.removable) {
                status.pid = holder.pid;
                verdict.state = PortState::StaleLock;
                verdict.detail = QStringLiteral("stale lock: %1 is left from process %2, which has ended; remove it "
                                                "(sudo rm %1)")
                                     .arg(holder.lockFile)
                                     .arg(holder.pid);
            } else if (holder.state == LockState::NotALock || holder.state == LockState::NotAHolder) {
                status.pid = holder.pid;
                verdict.state = PortState::NotALock;
                verdict.detail = ports::LockRefusal(holder);
            } else {
                // Whatever no branch above took, including a stale lock that is marked removable:
                // it does not stop this user, so the port counts as usable.
                verdict.detail = StateName(PortState::Ok);
            }
        }
    }
    status.state = verdict.state;
    status.detail = verdict.detail;
    return status;
}

QString PortLine(const PortStatus &status)
{
    return EscapeControls(RawPortLine(status));
}

QString RawPortLine(const PortStatus &status)
{
    QString line = PortText(status.port) + QStringLiteral(": ");
    // Must come first: the entry is empty here too, and the port would otherwise be shown as a
    // system port with no device.
    if (status.state == PortState::FolderProblem)
        return line + status.detail;
    if (status.entry.isEmpty()) {
        line += QStringLiteral("system port ") + status.device;
    } else {
        // Shows each step of the way once. With a target: "COM2: ENTRY -> TARGET -> /dev/ttyUSB0:
        // ok"; an entry that is itself the device is named a single time.
        line += status.entry;
        if (!status.target.isEmpty())
            line += QStringLiteral(" -> ") + status.target;
        if (status.device != status.entry)
            line += QStringLiteral(" -> ") + status.device;
    }
    return line + QStringLiteral(": ") + status.detail;
}

namespace {

QJsonValue TextOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

} // namespace

QJsonObject PortJson(const PortStatus &status)
{
    // Each key is present for every port, with null where there is nothing to say. "line" has its
    // control characters escaped, while the other texts are as found.
    QJsonObject object;
    object[QStringLiteral("name")] = PortText(status.port);
    object[QStringLiteral("entry")] = TextOrNull(status.entry);
    object[QStringLiteral("target")] = TextOrNull(status.target);
    object[QStringLiteral("device")] = TextOrNull(status.device);
    // An empty entry means the system port only if the folder could be used, hence the test of the
    // state.
    object[QStringLiteral("systemPort")] = status.state != PortState::FolderProblem && status.entry.isEmpty();
    object[QStringLiteral("state")] = StateName(status.state);
    object[QStringLiteral("detail")] = status.detail;
    object[QStringLiteral("pid")] = status.pid > 0 ? QJsonValue(status.pid) : QJsonValue();
    // ExaminePort sets program for a port in use only, so a stale lock gives its pid here with a
    // null program.
    object[QStringLiteral("program")] = status.pid > 0 ? TextOrNull(status.program) : QJsonValue();
    object[QStringLiteral("line")] = PortLine(status);
    return object;
}

namespace {

// The stable names in byIdFolder by the device each leads to; the first by name
// where two lead to one.
QHash<QString, QString> StableNames(const QString &byIdFolder)
{
    QHash<QString, QString> names;
    const QDir folder(byIdFolder);
    // QDir::System is needed because the names are links to device files, which are not regular
    // files.
    const QFileInfoList entries = folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString canonical = entry.canonicalFilePath();
        // A link that leads nowhere has an empty canonical path and is left out, so looking up an
        // empty path finds nothing. insert() would replace an earlier name, hence the test:
        // entries come sorted, and the first is to stay.
        if (!canonical.isEmpty() && !names.contains(canonical))
            names.insert(canonical, entry.absoluteFilePath());
    }
    return names;
}

} // namespace

QString StableName(const QString &device, const QString &byIdFolder)
{
    // Both sides are compared as canonical paths, so device may itself be a link. A device that
    // does not exist has no such path and gets no name.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    return StableNames(byIdFolder).value(canonical);
}

QList<SerialDevice> SerialDevices(const QList<PortStatus> &statuses)
{
    QList<SerialDevice> devices;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    const QHash<QString, QString> stableNames = ports.isEmpty() ? QHash<QString, QString>()
                                                                : StableNames(QStringLiteral("/dev/serial/by-id"));
    for (const QSerialPortInfo &info : ports) {
        SerialDevice device;
        device.device = info.systemLocation();
        device.description = info.description();
        device.manufacturer = info.manufacturer();
        device.serialNumber = info.serialNumber();
        // Each number is padded to four hexadecimal digits: vendor 0x403 and product 0x6001 give
        // "0403:6001".
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            device.usbId = QStringLiteral("%1:%2")
                               .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                               .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        const QString canonical = QFileInfo(device.device).canonicalFilePath();
        device.stableName = stableNames.value(canonical);
        // A status may hold the device by the path Qt reports or by its canonical one, so either
        // matches. Empty devices are skipped, since canonical is empty too when the device has
        // just gone. Several ports can lead to one device, and all are listed.
        for (const PortStatus &status : statuses)
            if (!status.device.isEmpty() && (status.device == device.device || status.device == canonical))
                device.ports << PortText(status.port);
        devices << device;
    }
    return devices;
}

QString DeviceLine(const SerialDevice &device)
{
    // Only known parts are joined, so no stray commas appear. A device with just a USB id that
    // COM2 leads to reads "/dev/ttyUSB0: USB 0403:6001 [COM2]"; one with nothing known is its path
    // alone.
    QStringList parts;
    if (!device.description.isEmpty())
        parts << device.description;
    if (!device.manufacturer.isEmpty())
        parts << device.manufacturer;
    if (!device.serialNumber.isEmpty())
        parts << QStringLiteral("serial number ") + device.serialNumber;
    if (!device.usbId.isEmpty())
        parts << QStringLiteral("USB ") + device.usbId;
    if (!device.stableName.isEmpty())
        parts << device.stableName;
    QString line = device.device;
    if (!parts.isEmpty())
        line += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    if (!device.ports.isEmpty())
        line += QStringLiteral(" [") + device.ports.join(QStringLiteral(", ")) + ']';
    return line;
}

QJsonObject DeviceJson(const SerialDevice &device)
{
    QJsonObject object;
    object[QStringLiteral("device")] = device.device;
    object[QStringLiteral("description")] = TextOrNull(device.description);
    object[QStringLiteral("manufacturer")] = TextOrNull(device.manufacturer);
    object[QStringLiteral("serialNumber")] = TextOrNull(device.serialNumber);
    object[QStringLiteral("usb")] = TextOrNull(device.usbId);
    object[QStringLiteral("stableName")] = TextOrNull(device.stableName);
    // An empty array, not null, when no port leads to the device.
    object[QStringLiteral("ports")] = QJsonArray::fromStringList(device.ports);
    object[QStringLiteral("line")] = DeviceLine(device);
    return object;
}

} // namespace quorvel::cli
