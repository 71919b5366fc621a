/*
 * Finds out which process, if any, has a serial device locked, and clears away a lock file whose
 * process has ended. FindLockHolder leads the search: it takes the candidate names from
 * LockFileNames, has ReadLockFile judge each path, and then asks FindDeviceLockHolder about kernel
 * locks. The answer travels as a LockHolder value, which HolderName and LockRefusal put into words
 * and RemoveStaleLock checks against the disk again before it deletes. Nothing is remembered
 * between calls, so an answer is a snapshot that may be out of date when it is used.
 */
#include "veldox/lockfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <limits>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace veldox {

namespace {

// A lock file is a few short lines; anything longer is not one.
constexpr qint64 kMaxLockFileBytes = 256;

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// access() also fails for a folder that does not exist, so QtLockFolder passes over missing
// folders without a test of its own.
bool Readable(const QString &folder)
{
#if defined(Q_OS_UNIX)
    return ::access(Encoded(folder).constData(), R_OK) == 0;
#else
    return QFileInfo(folder).isReadable();
#endif
}

bool Writable(const QString &folder)
{
#if defined(Q_OS_UNIX)
    return ::access(Encoded(folder).constData(), W_OK) == 0;
#else
    return QFileInfo(folder).isWritable();
#endif
}

// lstat looks at the name itself, so a symbolic link that leads nowhere still counts as existing.
bool Exists(const QString &path)
{
#if defined(Q_OS_UNIX)
    struct stat info {};
    return ::lstat(Encoded(path).constData(), &info) == 0;
#else
    return QFileInfo::exists(path);
#endif
}

QString Canonical(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath() is empty for a path that cannot be resolved; the cleaned path then
    // serves as the key LockFolders compares.
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

// The process number a lock file holds, or 0 when it holds none: ASCII digits after
// optional blanks, ended by the file's end or a blank, newline or NUL (Qt's, HDB and
// minicom's forms), or, in a file of exactly four bytes that is not such text, the
// number as the machine stores it (the old binary form).
qint64 ParsePid(const QByteArray &content)
{
    qsizetype i = 0;
    while (i < content.size() && (content[i] == ' ' || content[i] == '\t'))
        ++i;
    const qsizetype first = i;
    qint64 pid = 0;
    // Ten digits are enough for the largest accepted number, 2147483647, and cannot overflow pid.
    // An eleventh digit leaves the loop with "ended" false, so a longer run of digits counts as no
    // number.
    while (i < content.size() && content[i] >= '0' && content[i] <= '9' && i - first < 10) {
        pid = pid * 10 + (content[i] - '0');
        ++i;
    }
    // "      1234\n" and "1234 minicom root" both give 1234. "12ab" stops at the 'a' and is not
    // text of this form; being four bytes long it goes on to the binary test, where its value is
    // far above 2^22, and the result is 0.
    const bool ended = i == content.size() || content[i] == '\n' || content[i] == ' ' || content[i] == '\t'
        || content[i] == '\r' || content[i] == '\0';
    if (i > first && ended)
        return pid > 0 && pid <= std::numeric_limits<int32_t>::max() ? pid : 0;
    // Linux hands out process numbers up to 2^22; a larger "number" is text.
    constexpr int32_t kLargestPid = 1 << 22;
    if (content.size() == 4) {
        int32_t binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return binary > 0 && binary <= kLargestPid ? binary : 0;
    }
    return 0;
}

// Signal 0 only asks whether the process could be signalled and delivers nothing. The range is
// checked first because kill() takes zero and negative numbers as process groups, and a larger
// number would not survive the cast.
bool ProcessAlive(qint64 pid)
{
#if defined(Q_OS_UNIX)
    if (pid <= 0 || pid > std::numeric_limits<int32_t>::max())
        return false;
    // EPERM: the process exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

// The name serves messages only, so a process that has gone meanwhile, or a system without /proc,
// just gives an empty one. The kernel keeps at most 15 characters of it.
QString ProcessName(qint64 pid)
{
    if (pid <= 0)
        return {};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.read(64).trimmed());
}

// Deleting a file changes its folder, not the file, so the folder's write and search permissions
// decide and the file's own mode is never asked.
bool MayRemove(const QString &file)
{
#if defined(Q_OS_UNIX)
    const QString folder = QFileInfo(file).absolutePath();
    struct stat folderInfo {};
    struct stat fileInfo {};
    if (::stat(Encoded(folder).constData(), &folderInfo) != 0 || ::lstat(Encoded(file).constData(), &fileInfo) != 0)
        return false;
    if (::access(Encoded(folder).constData(), W_OK | X_OK) != 0)
        return false;
    // In a sticky folder such as /tmp, another user's lock file gives false for an ordinary user
    // and true for root; without the sticky bit, the folder access tested above is enough.
    const uid_t me = ::geteuid();
    return !(folderInfo.st_mode & S_ISVTX) || me == 0 || fileInfo.st_uid == me || folderInfo.st_uid == me;
#else
    Q_UNUSED(file);
    return true;
#endif
}

#if defined(Q_OS_UNIX)
QString KindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}
#endif

LockHolder NotALock(const QString &path, const QString &what)
{
    LockHolder holder;
    holder.state = LockHolder::State::NotALock;
    holder.lockFile = path;
    holder.what = what;
    holder.removable = MayRemove(path);
    return holder;
}

} // namespace

// The order matters to QtLockFolder, which returns the first folder that fits. The last entry may
// repeat an earlier one; LockFolders drops such repeats.
QStringList QtLockFolders()
{
    return {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock"), QDir::tempPath()};
}

QString QtLockFolder(const QString &device)
{
    const QString name = LockFileName(device);
    for (const QString &folder : QtLockFolders()) {
        if (!Readable(folder))
            continue;
        if (Exists(QDir(folder).filePath(name)) || Writable(folder))
            return folder;
    }
    return {};
}

QStringList LockFolders()
{
    QStringList folders;
    QStringList seen;
    QStringList candidates{QStringLiteral("/var/lock"), QStringLiteral("/run/lock")};
    candidates += QtLockFolders();
    for (const QString &folder : std::as_const(candidates)) {
        if (!QFileInfo(folder).isDir())
            continue;
        // Folders are compared by canonical path but returned as listed: where /var/lock links to
        // /run/lock, both have the key /run/lock, and only /var/lock, met first, is kept.
        const QString canonical = Canonical(folder);
        if (seen.contains(canonical))
            continue;
        seen << canonical;
        folders << folder;
    }
    return folders;
}

// Works on the text alone, without a look at the disk, so a link to a device and the device itself
// give different lock names.
QString LockFileName(const QString &device)
{
    const QString dev = QStringLiteral("/dev/");
    QString name = device.startsWith(dev) ? device.mid(dev.size()) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

QStringList LockFileNames(const QString &device)
{
    QStringList names{LockFileName(device)};
    const QString uucp = QStringLiteral("LCK..") + QFileInfo(device).fileName();
    if (!names.contains(uucp))
        names << uucp;
    return names;
}

LockHolder ReadLockFile(const QString &path)
{
    LockHolder holder;
#if defined(Q_OS_UNIX)
    const QByteArray encoded = Encoded(path);
    struct stat before {};
    // Any failure here, not just a missing file, is reported as Free.
    if (::lstat(encoded.constData(), &before) != 0)
        return holder;
    // Decided before anything is opened: a link, a FIFO or a device is not read.
    if (!S_ISREG(before.st_mode))
        return NotALock(path, KindOf(before.st_mode));
    // The name may change hands after lstat, so the flags guard the open as well: O_NOFOLLOW fails
    // on a link with ELOOP, O_NONBLOCK keeps a FIFO without a writer from hanging the call, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, since later calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT)
            return holder;  // gone meanwhile
        if (error == ELOOP)
            return NotALock(path, KindOf(S_IFLNK));
        return NotALock(path, QStringLiteral("unreadable: ") + qt_error_string(error));
    }
    // From here on a problem is noted in "what" instead of returned, so that every path reaches
    // the one close() below.
    struct stat info {};
    QByteArray content;
    QString what;
    if (::fstat(fd, &info) != 0) {
        what = QStringLiteral("unreadable: ") + qt_error_string(errno);
    } else if (!S_ISREG(info.st_mode) || info.st_ino != before.st_ino || info.st_dev != before.st_dev) {
        what = KindOf(info.st_mode);  // replaced between the look and the open
    } else if (info.st_size > kMaxLockFileBytes) {
        what = QStringLiteral("%1 bytes long").arg(info.st_size);
    } else {
        // The buffer bounds the read even if the file has grown since fstat.
        char buffer[kMaxLockFileBytes];
        ssize_t got = 0;
        do
            got = ::read(fd, buffer, sizeof buffer);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            what = QStringLiteral("unreadable: ") + qt_error_string(errno);
        else
            content = QByteArray(buffer, static_cast<qsizetype>(got));
    }
    ::close(fd);
    if (!what.isEmpty())
        return NotALock(path, what);
    if (content.isEmpty())
        return NotALock(path, QStringLiteral("empty"));
    const qint64 pid = ParsePid(content);
    if (pid == 0)
        return NotALock(path, QStringLiteral("no process number in it"));
    // The path and number are filled in for a stale lock too: RemoveStaleLock needs both to
    // recognise the file again.
    holder.lockFile = path;
    holder.pid = pid;
    holder.removable = MayRemove(path);
    if (ProcessAlive(pid)) {
        holder.state = LockHolder::State::Held;
        holder.held = holder.running = true;
        holder.program = ProcessName(pid);
    } else {
        holder.state = LockHolder::State::Stale;
    }
#else
    Q_UNUSED(path);
#endif
    return holder;
}

LockHolder FindDeviceLockHolder(const QString &device)
{
    LockHolder holder;
#if defined(Q_OS_LINUX)
    struct stat info {};
    // stat follows links, so a device named through a link is compared by the node it leads to,
    // which is what the kernel lists.
    if (::stat(Encoded(device).constData(), &info) != 0)
        return holder;
    // /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:1e:3 0 EOF", the file as the
    // file system's major:minor (hexadecimal) and the inode; "->" marks a waiter.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return holder;
    // st_dev is the file system the node lies on, not the device's own number. Major 0, minor 30
    // and inode 3 give "00:1e:3".
    const QByteArray wanted = QByteArray::number(::major(info.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(::minor(info.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(static_cast<qulonglong>(info.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        // simplified() folds the padding between columns, so the type is field 1, the process
        // field 4 and the file field 5. A waiter's "->" would shift them all by one.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.value(1) == "->")
            continue;
        if (fields[1] != "FLOCK" && fields[1] != "POSIX" && fields[1] != "OFDLCK")
            continue;
        if (fields[5] != wanted)
            continue;
        holder.state = LockHolder::State::Held;
        holder.held = holder.running = true;
        holder.flock = true;
        holder.pid = fields[4].toLongLong();
        // For a process number of -1 the name is empty, and HolderName then says "another
        // program".
        holder.program = ProcessName(holder.pid);
        return holder;
    }
#else
    Q_UNUSED(device);
#endif
    return holder;
}

LockHolder FindLockHolder(const QString &device, const QStringList &folders)
{
    LockHolder notALock;
    LockHolder stale;
    // A running holder ends the search at once; of the other finds, the first of each kind is kept
    // while the search goes on.
    for (const QString &folder : folders) {
        for (const QString &name : LockFileNames(device)) {
            const LockHolder found = ReadLockFile(QDir(folder).filePath(name));
            switch (found.state) {
            case LockHolder::State::Held:
                return found;
            case LockHolder::State::NotALock:
                if (notALock.state == LockHolder::State::Free)
                    notALock = found;
                break;
            case LockHolder::State::Stale:
                if (stale.state == LockHolder::State::Free)
                    stale = found;
                break;
            case LockHolder::State::Free:
                break;
            }
        }
    }
    // Asked even after a stale file was found, since a program that locks only the device leaves
    // no file to show that it is running.
    const LockHolder locked = FindDeviceLockHolder(device);
    if (locked.state == LockHolder::State::Held)
        return locked;
    // Goes before a stale lock, because LockRefusal may let a stale one pass and this obstacle
    // would then go unmentioned. With nothing found, "stale" is still in its initial Free state.
    if (notALock.state != LockHolder::State::Free)
        return notALock;
    return stale;
}

QString HolderName(const LockHolder &holder)
{
    const QString program = holder.program.isEmpty() ? QStringLiteral("another program") : holder.program;
    // Covers both 0, no number known, and the kernel's -1.
    if (holder.pid <= 0)
        return program;
    return QStringLiteral("%1 (process %2)").arg(program).arg(holder.pid);
}

QString LockRefusal(const LockHolder &holder)
{
    switch (holder.state) {
    case LockHolder::State::Free:
        return {};
    case LockHolder::State::Held:
        return QStringLiteral("in use by ") + HolderName(holder);
    case LockHolder::State::NotALock:
        return QStringLiteral("a lock file that is not one: %1 (%2); remove it if no program uses the port")
            .arg(holder.lockFile, holder.what);
    case LockHolder::State::Stale:
        // An empty text here does not mean that there is no lock file, only that this process may
        // remove it.
        if (holder.removable)
            return {};
        return QStringLiteral("locked by a stale lock file %1 (process %2 has ended); remove it (sudo rm %1)")
            .arg(holder.lockFile)
            .arg(holder.pid);
    }
    return {};
}

bool RemoveStaleLock(const LockHolder &holder)
{
    if (holder.state != LockHolder::State::Stale || holder.lockFile.isEmpty())
        return false;
    // Read again just before: another program may have taken the port meanwhile.
    const LockHolder now = ReadLockFile(holder.lockFile);
    if (now.state == LockHolder::State::Free)
        return true;
    // A different number means another program has left its own lock there since, so this is no
    // longer the file the caller judged.
    if (now.state != LockHolder::State::Stale || now.pid != holder.pid)
        return false;
    // If the removal fails because someone else deleted the file first, the aim is still met.
    return QFile::remove(holder.lockFile) || !Exists(holder.lockFile);
}

} // namespace veldox
