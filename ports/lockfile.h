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
// file says. A lock whose number names a process that cannot be a serial program's
// (a kernel thread, a zombie, a process that is not the program the lock names, as
// after the number was handed out again) holds no port either, but is not taken
// away: it is refused with what to do.
//
// The UUCP programs name a lock after the device's last name alone (LCK..3 for
// /dev/pts/3), which another device may share (a pseudo-terminal of another devpts
// instance, /other/pts/3): a lock under that short name is this device's only when
// it says so (this library's own say which device they are for) or its holder has
// this device open; a holder seen to have another device of that name open, and not
// this one, holds another device's lock.
#pragma once

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>

namespace quorvel::ports {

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

// The content of the lock file this library makes under the UUCP programs' short
// name: the HDB form's number (which cu and minicom read), then the program's name
// and which device it is for (its file system's and its own device numbers, and its
// path), so that a device of the same last name is not taken for it.
QByteArray ShortLockContent(qint64 pid, const QString &program, const QString &device);

struct LockHolder
{
    enum class State {
        Free,        // no lock of any kind
        Held,        // a running process holds the port (lock file or flock)
        Stale,       // a lock file whose process has ended
        NotALock,    // something in the lock folder under the lock's name that is no lock file
        NotAHolder,  // a lock file naming a process that can be no serial program's (see above)
    };
    State state = State::Free;
    QString lockFile;  // the lock file found; empty for Free and for a flock
    bool flock = false;  // held through flock (or another kernel lock) on the device
    qint64 pid = 0;    // the process the lock names; 0 when it names none (a lock by a
                       // process of another pid namespace is shown as -1 by the kernel)
    QString program;   // the running holder's name, from /proc; may be empty
    QString what;      // for NotALock: what the file is ("a FIFO", "empty", ...); for
                       // NotAHolder: why its process is none ("a kernel thread", ...)
    // Found under the UUCP programs' short name, which names the device by its last
    // name alone; then the device the lock is for, when known (said by the lock, or
    // open in its holder), else empty.
    bool shortName = false;
    QString lockDevice;
    // Whether this process may delete the lock file (the lock folder is usually
    // sticky: only the file's owner, the folder's or root may).
    bool removable = false;

    bool IsHeld() const { return state == State::Held; }
};

// Reads one lock file safely (see above); Free when there is nothing at path.
LockHolder ReadLockFile(const QString &path);
// The same for a lock file found under the UUCP programs' short name of device: Free
// also when it is another device's lock (see above).
LockHolder ReadShortLockFile(const QString &path, const QString &device);

// The kernel's table of file locks (flock, POSIX and OFD locks), /proc/locks, read
// once: reading it can cost a kernel grace period, tens of milliseconds the first time
// a process does, so it is read only where a holder must be found without opening the
// device (`ports`), or named once a device refused to be locked.
class KernelLockTable
{
public:
    // Reads /proc/locks now; an empty table where it cannot be read.
    static KernelLockTable Read();

    // The holder of a lock on the device, Free when there is none.
    LockHolder HolderOf(const QString &device) const;

private:
    // Process numbers by the locked file: its file system's device number (major in
    // the high half) and its inode. The first holder the table lists for a file.
    QHash<QPair<quint64, quint64>, qint64> m_holders;
};

// A kernel lock held on the device, from a fresh read of /proc/locks; Free when there
// is none.
LockHolder FindDeviceLockHolder(const QString &device);

// Who holds the device by a lock file: a running holder's lock file, then something
// that is no lock file or whose process can hold none, then a stale lock file; lock
// files are looked for under every name of LockFileNames in each of folders. Reads
// no kernel table and opens no device.
LockHolder FindLockFileHolder(const QString &device, const QStringList &folders = LockFolders());

// Who holds the device, in any form: a running holder's lock file, a flock on the
// device (from table), then the rest as FindLockFileHolder.
LockHolder FindLockHolder(const QString &device, const KernelLockTable &table,
                          const QStringList &folders = LockFolders());
// The same with a fresh read of the kernel's table.
LockHolder FindLockHolder(const QString &device, const QStringList &folders = LockFolders());

// The holder in a few words: "picocom (process 12)", "another program (process 12)".
QString HolderName(const LockHolder &holder);

// For a holder found under the UUCP programs' short name, which lock file and which
// device: ", by its lock file /run/lock/LCK..3 for /dev/pts/3" (or "for a device named
// 3" when that is all that is known); empty for any other.
QString ShortNameNote(const LockHolder &holder);

// Why a port with this holder cannot be opened, as the library reports it, with
// what to do; empty for Free and for a stale lock this process may remove.
QString LockRefusal(const LockHolder &holder);

// Removes a stale lock file, provided it is still the same stale file; true when it
// is gone.
bool RemoveStaleLock(const LockHolder &holder);

} // namespace quorvel::ports
