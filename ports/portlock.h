// Holding a serial port the way other serial programs expect, for any program of
// this project that uses a port: the library's OPENCOM, and tools that hand a port to
// another program (a flasher) without opening it through the library.
//
// Before anything is opened, the device's kind is checked (see devicecheck.h) and
// the lock files another program may hold on it are read (see lockfile.h): a port
// held so is refused with its holder, and its lock is left alone. A port found free
// is then taken as minicom takes one, lock files first: a lock file in Qt's form
// (QLockFile: the process number on its first line, which minicom and cu read as a
// live lock), in the folder Qt Serial Port would use, and, where the UUCP programs
// name the lock otherwise (LCK..3 for /dev/pts/3, where Qt writes LCK..pts_3), one
// under their name too, each made only where there is none yet; a program that locks
// the port meanwhile is refused by it, or refuses this one, before the device is
// opened at all. Only then is the device opened, and flock(2) taken on that
// descriptor, which picocom and tio heed, and which refuses a device they hold: the
// kernel's lock table is read only then, to name such a holder.
#pragma once

#include "result/result.h"

#include <QString>

#include <memory>

class QLockFile;

namespace quorvel::ports {

class PortLock
{
public:
    PortLock();
    ~PortLock();
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // Why the device cannot be taken now, as the library words it ("not a serial
    // port", "in use by picocom (process 12)", "a lock file that is not one: ..."),
    // or empty when nothing is seen in its way. Opens nothing and reads no kernel
    // table, so a device held by flock alone is found only by Acquire. A lock file
    // left by a process that has ended is removed when this process may; a port held
    // a moment ago is looked at again a few times, as when a program of ours lets go
    // of a pseudo-terminal whose number is handed out again at once.
    static QString Refusal(const QString &device);

    // Takes the port: Refusal, the lock files, then a descriptor of the device of its
    // own (non-blocking, never the controlling terminal) and flock on it. On failure
    // the reason says why not, and nothing is kept.
    Status Acquire(const QString &device);

    // Lets go of Qt's lock file alone, for a Qt Serial Port that is about to open the
    // device and makes that file itself; the rest stays held.
    void HandOverQtLockFile();

    // Moves the flock from the descriptor acquire opened, which is closed, to fd (the
    // library's Qt Serial Port's, once it has the device open), so that the port is
    // held by one descriptor. On failure the reason says who holds the device now
    // (the rest is kept then; Release lets go of it).
    Status MoveFlockTo(int fd, const QString &device);

    // Lets go of what Acquire took: the lock files, the flock and the descriptor.
    // Harmless when nothing is held.
    void Release();

    bool IsHeld() const;
    // The descriptor Acquire opened (the one that holds the flock until MoveFlockTo),
    // or -1.
    int Descriptor() const { return m_ownFd; }
    // The lock file in Qt's form that Acquire made, or empty.
    QString LockFile() const;

private:
    Status TakeUucpLock(const QString &device, const QString &folder);
    Status TakeFlock(int fd, const QString &device);

    std::unique_ptr<QLockFile> m_file;
    QString m_uucpFile;
    QString m_lockFile;
    int m_ownFd = -1;
    int m_lockedFd = -1;  // a descriptor opened elsewhere that holds the flock
};

} // namespace quorvel::ports
