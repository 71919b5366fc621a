// Port locks: how serial programs on Linux tell each other that a device is taken.
//
// Lock files: Qt Serial Port (this library included) and the classic terminal
// programs make a file LCK..<name> in a lock folder before they open a device, holding
// their process number: Qt as three or more lines (number, program, host, ...),
// minicom as one line "pid minicom user", cu and other UUCP programs in the "HDB" form
// (the number padded to ten places and a newline), old programs as the number's four
// bytes. picocom and tio lock the open device itself with flock(2) instead; the
// kernel lists such locks in /proc/locks.
//
// The lock folder may be written by anyone, so a lock file is read with care: no
// link is followed, nothing is opened that could block or is not a regular file,
// and only its first few hundred bytes are read. A lock is stale only when its
// process has ended; a running holder's lock is never taken away, whatever else its
// file says.
#pragma once

#include <QString>
#include <QStringList>

namespace veldox {

// The folders Qt Serial Port may put its lock file in, in the order it tries them: it
// takes the first it may read that either holds the device's lock file already or
// that it may write, so with /run/lock closed to a user its lock lands in /tmp.
QStringList QtLockFolders();

// The folder Qt Serial Port would lock the device in now (see QtLockFolders); empty
// when none would do.
QString QtLockFolder(const QString &device);

// Every folder a lock of the device may be in: the UUCP folders /var/lock and
// /run/lock and Qt's folders, each named once (/var/lock is usually a link to
// /run/lock).
QStringList LockFolders();

// Qt's lock file name for a device: "LCK.." and the device's path below /dev with each
// '/' turned into '_' (/dev/ttyUSB0 -> LCK..ttyUSB0, /dev/pts/3 -> LCK..pts_3); for a
// device outside /dev, its whole path so turned (/tmp/x/tty1 -> LCK.._tmp_x_tty1).
QString LockFileName(const QString &device);

// The names other programs may use for the device's lock: Qt's, then the UUCP
// programs' (cu, minicom) "LCK.." and the device's last name, when that differs
// (/dev/pts/3 -> LCK..3).
QStringList LockFileNames(const QString &device);

struct LockHolder
{
    enum class State {
        Free,      // no lock of any kind
        Held,      // a running process holds the port (lock file or flock)
        Stale,     // a lock file whose process has ended
        NotALock,  // something in the lock folder under the lock's name that is no lock file
    };
    State state = State::Free;
    QString lockFile;  // the lock file found; empty for Free and for a flock
    bool flock = false;  // held through flock (or another kernel lock) on the device
    qint64 pid = 0;    // the process the lock names; 0 when it names none (a lock by a
                       // process of another pid namespace is shown as -1 by the kernel)
    QString program;   // the running holder's name, from /proc; may be empty
    QString what;      // for NotALock: what the file is ("a FIFO", "empty", ...)
    // Whether this process may delete the lock file (the lock folder is usually
    // sticky: only the file's owner, the folder's or root may).
    bool removable = false;
    // Kept for the callers that only ask these.
    bool held = false;     // state == Held
    bool running = false;  // state == Held
};

// Reads one lock file safely (see above); Free when there is nothing at path.
LockHolder ReadLockFile(const QString &path);

// A kernel lock (flock, POSIX or OFD) held on the device, from /proc/locks; Free when
// there is none.
LockHolder FindDeviceLockHolder(const QString &device);

// Who holds the device, in any form: a running holder's lock file, a flock on the
// device, then something that is no lock file, then a stale lock file; lock files are
// looked for under every name of LockFileNames in each of folders.
LockHolder FindLockHolder(const QString &device, const QStringList &folders = LockFolders());

// The holder in a few words: "picocom (process 12)", "another program (process 12)".
QString HolderName(const LockHolder &holder);

// Why a port with this holder cannot be opened, as the library reports it, with
// what to do; empty for Free and for a stale lock this process may remove.
QString LockRefusal(const LockHolder &holder);

// Removes a stale lock file, provided it is still the same stale file; true when it
// is gone.
bool RemoveStaleLock(const LockHolder &holder);

} // namespace veldox
