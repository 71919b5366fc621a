// What each port name leads to and whether it can be used, in words a person acts
// on; and the serial devices on this machine. The `ports`, `link` and `unlink`
// commands print these.
#pragma once

#include "protocol/protocol.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace quorvel::ports {
class KernelLockTable;
class TerminalDrivers;
}

namespace quorvel::cli {

using protocol::kFirstPort;
using protocol::kLastPort;

enum class PortState {
    Ok,
    Missing,          // the device (or the entry's target) does not exist
    NotSerial,        // not a terminal device, or a terminal that is no port
    PermissionDenied, // this user may not open it
    InUse,            // another running program holds its lock file
    StaleLock,        // a lock file of an ended program that this user cannot clear
    LeftExclusive,    // a pseudo-terminal an ended program left in exclusive mode
    NotALock,         // something under the lock file's name that is no lock file
    FolderProblem,    // the port folder itself cannot be used
    Network,          // the entry leads to a port on another machine; nothing is tried
};

// The state's words as they start the state text: "ok", "missing", ...
QString StateName(PortState state);

struct PortStatus
{
    int port = 0;
    QString entry;     // the port folder entry, empty for the system port
    QString target;    // what the entry names when that is not the device itself
                       // (a /dev/serial/by-id/ name), else empty
    QString device;    // the device reached; for a network port, its URL
    PortState state = PortState::Ok;
    QString detail;    // the state in full: "ok", "in use by process 12 (quorvel)", ...
    qint64 pid = 0;    // the holder, for InUse
    QString program;   // its name, for InUse
};

// The system tables a look at ports reads (the terminal drivers, the kernel's lock
// table, the lock folders): each read once, when first needed, however many ports
// are looked at.
class PortTables
{
public:
    PortTables();
    ~PortTables();
    PortTables(const PortTables &) = delete;
    PortTables &operator=(const PortTables &) = delete;

    const ports::TerminalDrivers &Drivers();
    const ports::KernelLockTable &Locks();
    const QStringList &LockFolders();

private:
    std::unique_ptr<ports::TerminalDrivers> m_drivers;
    std::unique_ptr<ports::KernelLockTable> m_locks;
    std::unique_ptr<QStringList> m_lockFolders;
};

// Where COMn leads and in what state; tables are the run's (a look at one port
// alone reads its own). A network port is named, never connected to: a connection
// makes the far side open the device, which resets an Uno.
PortStatus ExaminePort(int port, PortTables &tables);
PortStatus ExaminePort(int port);

// One line: "COM2: /home/ann/.config/veldox/COM2 -> /dev/ttyUSB0: ok", or
// "COM1: system port /dev/ttyS0: permission denied: ...". Control characters (from
// names) are shown escaped, so it is always one line.
QString PortLine(const PortStatus &status);
// The same without escaping.
QString RawPortLine(const PortStatus &status);
QJsonObject PortJson(const PortStatus &status);

// Why a device is no serial device, or empty when it may be one. Only its type and
// device numbers are looked at (the library's check): nothing is opened. A missing device gives the
// system's reason ("No such file or directory").
QString NotSerialReason(const QString &device);

// The stable name in byIdFolder (/dev/serial/by-id) that leads to the same device
// as device, or empty when there is none.
QString StableName(const QString &device, const QString &byIdFolder = QStringLiteral("/dev/serial/by-id"));

struct SerialDevice
{
    QString device;       // /dev/ttyUSB0
    QString description;
    QString manufacturer;
    QString serialNumber;
    QString usbId;        // "0403:6001", empty when not a USB device
    QString stableName;   // its /dev/serial/by-id/ name, if any
    QStringList ports;    // the COMn that lead to it
};

// Qt Serial Port's list of the machine's serial devices, each with the ports among
// statuses that lead to it and its stable name (the by-id folder read once).
QList<SerialDevice> SerialDevices(const QList<PortStatus> &statuses);
QString DeviceLine(const SerialDevice &device);
QJsonObject DeviceJson(const SerialDevice &device);

} // namespace quorvel::cli
