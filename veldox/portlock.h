// Holding a serial port the way other serial programs expect, for any program of
// this project that uses a port: the library's OPENCOM, and tools that hand a port to
// another program (a flasher) without opening it through the library.
//
// Before anything is opened, the device's kind is checked (see devicecheck.h) and
// every form of lock another program may hold on it is looked for (see lockfile.h):
// a port held in any form is refused with its holder, and its lock is left alone. A
// port found free is then locked in both ways other programs look at: a lock file in
// Qt's form (QLockFile: the process number on its first line, which minicom and cu
// read as a live lock), in the folder Qt Serial Port would use, and flock(2) on a
// descriptor of the device, which picocom and tio heed. Where the UUCP programs name
// the lock otherwise (LCK..3 for /dev/pts/3, where Qt writes LCK..pts_3), a lock file
// in their form is made under their name as well.
#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace veldox {

class PortLock
{
public:
    PortLock();
    ~PortLock();
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // Why the device cannot be taken now, as the library words it ("not a serial
    // port", "in use by picocom (process 12)", "a lock file that is not one: ..."),
    // or empty when it can. Opens nothing. A lock file left by a process that has
    // ended is removed when this process may; a port held a moment ago is looked at
    // again a few times, as when a program of ours lets go of a pseudo-terminal whose
    // number is handed out again at once.
    static QString Refusal(const QString &device);

    // Takes the port: Refusal, then a lock file in Qt's form and flock on a
    // non-blocking descriptor of the device of its own (opened without becoming the
    // controlling terminal). Empty on success, else why not (nothing is kept then).
    QString acquire(const QString &device);

    // Takes flock on a descriptor opened elsewhere (the library's, whose Qt Serial
    // Port makes the lock file itself), and the UUCP programs' lock file where their
    // name differs from Qt's. Empty on success, else who holds the device (nothing is
    // kept then).
    QString lockDescriptor(int fd, const QString &device);

    // Lets go of what acquire or lockDescriptor took: the lock file, the flock and the
    // descriptor acquire opened. Harmless when nothing is held.
    void release();

    bool isHeld() const;
    // The descriptor acquire opened, or -1.
    int descriptor() const { return m_ownFd; }
    // The lock file acquire made, or empty.
    QString lockFile() const;

private:
    QString takeFlock(int fd, const QString &device);
    QString takeUucpLock(const QString &device);

    std::unique_ptr<QLockFile> m_file;
    QString m_uucpFile;
    QString m_lockFile;
    int m_ownFd = -1;
    int m_lockedFd = -1;
};

} // namespace veldox
