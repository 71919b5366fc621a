// Lock files: a program that opens a serial device through Qt Serial Port (this
// library included), or one of the classic terminal programs, first makes a file
// LCK..<name> in the system's lock folder holding its process number. Reading it
// tells who holds a port.
#pragma once

#include <QString>
#include <QStringList>

namespace veldox {

// The lock folders looked in, in order, each named once (/var/lock is usually a
// link to /run/lock).
QStringList LockFolders();

// The lock file's name for a device: "LCK.." and the device's path below /dev with
// each '/' turned into '_' (/dev/ttyUSB0 -> LCK..ttyUSB0, /dev/pts/3 -> LCK..pts_3);
// for a device outside /dev, its last name.
QString LockFileName(const QString &device);

struct LockHolder
{
    QString lockFile;  // the lock file found, empty when there is none
    qint64 pid = 0;    // the process it names, 0 when it names none readable
    QString lockName;  // the program's name written in it (Qt's form), may be empty
    bool running = false;  // a process with that number is running
    QString program;   // the running process's name, from /proc
    // The lock is held: its process runs and, where the lock names a program, is
    // that program (a running process of another name got a number that was freed
    // and handed out again).
    bool held = false;
    // Whether this process may delete the lock file. A lock that is not held is
    // cleared by the next program to open the port, but only if that program may
    // delete it (the lock folder is usually sticky, so only its owner or root may);
    // otherwise it keeps the port locked.
    bool removable = false;
};

// The holder named by the first lock file for device found in folders; pid stays 0
// when there is no lock file.
LockHolder FindLockHolder(const QString &device, const QStringList &folders = LockFolders());

} // namespace veldox
