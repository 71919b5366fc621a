#include "cli/portstatus.h"

#include "cli/messages.h"
#include "veldox/devicecheck.h"
#include "veldox/lockfile.h"
#include "veldox/networkaddress.h"
#include "veldox/portfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSerialPortInfo>

#include <cerrno>
#include <optional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace cli {

namespace {

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

struct Verdict
{
    PortState state = PortState::Ok;
    QString detail;
    int error = 0; // the system's error number, for a missing device
};

// Missing or no serial device, from the device's kind alone (the library's check).
Verdict CheckDeviceType(const QString &device, struct stat &info, const veldox::TerminalDrivers *drivers)
{
    const veldox::DeviceCheck check = veldox::CheckDevice(device, drivers);
    const QString notSerial = StateName(PortState::NotSerial);
    switch (check.verdict) {
    case veldox::DeviceCheck::Verdict::MayBePort:
        break;
    case veldox::DeviceCheck::Verdict::Missing:
        if (check.error == ENOENT || check.error == ENOTDIR)
            return {PortState::Missing, StateName(PortState::Missing), check.error};
        return {PortState::Missing,
                StateName(PortState::Missing) + QStringLiteral(" (") + qt_error_string(check.error) + ')', check.error};
    case veldox::DeviceCheck::Verdict::Folder:
    case veldox::DeviceCheck::Verdict::NotADevice:
    case veldox::DeviceCheck::Verdict::NotASerialPort:
        return {PortState::NotSerial, check.kind.isEmpty() ? notSerial : notSerial + QStringLiteral(" (") + check.kind + ')'};
    }
    if (::stat(Encoded(device).constData(), &info) != 0)
        return {PortState::Missing, StateName(PortState::Missing), errno};
    return {};
}

QString UserName()
{
    const passwd *user = ::getpwuid(::getuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::getuid());
}

QString GroupName(gid_t group)
{
    const struct group *entry = ::getgrgid(group);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(group);
}

QString OwnerName(uid_t owner)
{
    const passwd *user = ::getpwuid(owner);
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(owner);
}

// This process has the group now.
bool SessionHasGroup(gid_t group)
{
    if (::getegid() == group || ::getgid() == group)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    return false;
}

// The user is a member of the group in the group database (and so gets it at the
// next login).
bool UserInGroup(gid_t group)
{
    const passwd *user = ::getpwuid(::getuid());
    if (!user)
        return false;
    if (user->pw_gid == group)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    return false;
}

QString PermissionDetail(const struct stat &info)
{
    const QString denied = StateName(PortState::PermissionDenied);
    const QString group = GroupName(info.st_gid);
    const bool groupMayUse = (info.st_mode & S_IRGRP) && (info.st_mode & S_IWGRP) && info.st_gid != 0;
    if (groupMayUse && !SessionHasGroup(info.st_gid)) {
        if (UserInGroup(info.st_gid))
            return denied + QStringLiteral(": you are in the %1 group, but this login started before you joined it; log in again").arg(group);
        return denied + QStringLiteral(": join the %1 group (sudo usermod -aG %1 %2), then log in again")
                            .arg(group, UserName());
    }
    return denied + QStringLiteral(" (owner %1, group %2, mode %3)")
                        .arg(OwnerName(info.st_uid), group)
                        .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

} // namespace

QString StateName(PortState state)
{
    switch (state) {
    case PortState::Ok: return QStringLiteral("ok");
    case PortState::Missing: return QStringLiteral("missing");
    case PortState::NotSerial: return QStringLiteral("not a serial device");
    case PortState::PermissionDenied: return QStringLiteral("permission denied");
    case PortState::InUse: return QStringLiteral("in use");
    case PortState::StaleLock: return QStringLiteral("stale lock");
    case PortState::NotALock: return QStringLiteral("bad lock");
    case PortState::FolderProblem: return QStringLiteral("folder problem");
    case PortState::Network: return QStringLiteral("network port");
    }
    return {};
}

PortTables::PortTables() = default;
PortTables::~PortTables() = default;

const veldox::TerminalDrivers &PortTables::drivers()
{
    if (!m_drivers)
        m_drivers = std::make_unique<veldox::TerminalDrivers>(veldox::TerminalDrivers::Read());
    return *m_drivers;
}

const veldox::KernelLockTable &PortTables::locks()
{
    if (!m_locks)
        m_locks = std::make_unique<veldox::KernelLockTable>(veldox::KernelLockTable::Read());
    return *m_locks;
}

const QStringList &PortTables::lockFolders()
{
    if (!m_lockFolders)
        m_lockFolders = std::make_unique<QStringList>(veldox::LockFolders());
    return *m_lockFolders;
}

QString NotSerialReason(const QString &device)
{
    struct stat info {};
    const Verdict verdict = CheckDeviceType(device, info, nullptr);
    if (verdict.state == PortState::Ok)
        return {};
    if (verdict.state == PortState::Missing)
        return qt_error_string(verdict.error);
    return verdict.detail;
}

PortStatus ExaminePort(int port)
{
    PortTables tables;
    return ExaminePort(port, tables);
}

PortStatus ExaminePort(int port, PortTables &tables)
{
    PortStatus status;
    status.port = port;
    const veldox::DeviceLocation location = veldox::ResolveDevice(port);
    if (!location.problem.isEmpty()) {
        status.state = PortState::FolderProblem;
        status.detail = location.problem;
        return status;
    }
    status.entry = location.entry;
    status.device = location.device;
    if (location.network) {
        // What the link says, checked for its form only.
        status.state = PortState::Network;
        QString problem;
        const std::optional<veldox::NetworkAddress> address = veldox::ParseNetworkAddress(location.device, &problem);
        status.detail = address ? StateName(PortState::Network)
                                      + QStringLiteral(", %1 (not connected to: that would open the device there)")
                                            .arg(veldox::ProtocolName(address->protocol))
                                : StateName(PortState::Network) + QStringLiteral(", but malformed: ") + problem;
        return status;
    }
    if (!status.entry.isEmpty()) {
        const QFileInfo entry(status.entry);
        if (entry.isSymbolicLink()) {
            const QString target = entry.symLinkTarget();
            if (target != status.device)
                status.target = target;
        }
    }

    struct stat info {};
    Verdict verdict = CheckDeviceType(status.device, info, &tables.drivers());
    if (verdict.state == PortState::Ok) {
        if (::access(Encoded(status.device).constData(), R_OK | W_OK) != 0) {
            verdict = {PortState::PermissionDenied, errno == EACCES || errno == EPERM
                                                        ? PermissionDetail(info)
                                                        : StateName(PortState::PermissionDenied) + QStringLiteral(" (")
                                                              + qt_error_string(errno) + ')'};
        } else {
            // The same reading as the library's open.
            using LockState = veldox::LockHolder::State;
            const veldox::LockHolder holder
                = veldox::FindLockHolder(status.device, tables.locks(), tables.lockFolders());
            if (holder.state == LockState::Held && holder.pid != ::getpid()) {
                status.pid = holder.pid;
                status.program = holder.program;
                verdict.state = PortState::InUse;
                verdict.detail = holder.pid > 0 ? QStringLiteral("in use by process %1").arg(holder.pid)
                                                : QStringLiteral("in use by another program");
                if (!holder.program.isEmpty())
                    verdict.detail += QStringLiteral(" (%1)").arg(holder.program);
                verdict.detail += veldox::ShortNameNote(holder);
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
                verdict.detail = veldox::LockRefusal(holder);
            } else {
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
    QString line = QStringLiteral("COM%1: ").arg(status.port);
    if (status.state == PortState::FolderProblem)
        return line + status.detail;
    if (status.entry.isEmpty()) {
        line += QStringLiteral("system port ") + status.device;
    } else {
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
    QJsonObject object;
    object[QStringLiteral("name")] = QStringLiteral("COM%1").arg(status.port);
    object[QStringLiteral("entry")] = TextOrNull(status.entry);
    object[QStringLiteral("target")] = TextOrNull(status.target);
    object[QStringLiteral("device")] = TextOrNull(status.device);
    object[QStringLiteral("systemPort")] = status.state != PortState::FolderProblem && status.entry.isEmpty();
    object[QStringLiteral("state")] = StateName(status.state);
    object[QStringLiteral("detail")] = status.detail;
    object[QStringLiteral("pid")] = status.pid > 0 ? QJsonValue(status.pid) : QJsonValue();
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
    const QFileInfoList entries = folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString canonical = entry.canonicalFilePath();
        if (!canonical.isEmpty() && !names.contains(canonical))
            names.insert(canonical, entry.absoluteFilePath());
    }
    return names;
}

} // namespace

QString StableName(const QString &device, const QString &byIdFolder)
{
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
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            device.usbId = QStringLiteral("%1:%2")
                               .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                               .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        const QString canonical = QFileInfo(device.device).canonicalFilePath();
        device.stableName = stableNames.value(canonical);
        for (const PortStatus &status : statuses)
            if (!status.device.isEmpty() && (status.device == device.device || status.device == canonical))
                device.ports << QStringLiteral("COM%1").arg(status.port);
        devices << device;
    }
    return devices;
}

QString DeviceLine(const SerialDevice &device)
{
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
    object[QStringLiteral("ports")] = QJsonArray::fromStringList(device.ports);
    object[QStringLiteral("line")] = DeviceLine(device);
    return object;
}

} // namespace cli
