#include "ports/lockfile.h"

#include "ports/devicecheck.h"
#include "platform/openfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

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

namespace quorvel::ports {

namespace {

// A lock file is a few short lines; anything longer is not one.
constexpr qint64 kMaxLockFileBytes = 256;

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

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
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

// The process number a lock file holds, or 0 when it holds none: ASCII digits after
// optional blanks, ended by the file's end or a blank, newline or NUL (Qt's, HDB and
// minicom's forms), or, in a file of exactly four bytes that is not such text, the
// number as the machine stores it (the old binary form).
// Linux hands out process numbers up to 2^22; a larger "number" is text.
constexpr int32_t kLargestPid = 1 << 22;

// The binary form's number, or 0 when content is not that form: four bytes with a
// NUL among them, as a number below 2^22 has a zero top byte and the text forms hold
// none. (Read as text, the bytes of 14112, " 7\0\0", would name process 7, and those
// of 2678, "v\n\0\0", a program "v".)
qint64 BinaryPid(const QByteArray &content)
{
    if (content.size() != 4 || !content.contains('\0'))
        return 0;
    int32_t binary = 0;
    std::memcpy(&binary, content.constData(), sizeof binary);
    return binary > 0 && binary <= kLargestPid ? binary : 0;
}

qint64 ParsePid(const QByteArray &content)
{
    if (const qint64 binary = BinaryPid(content))
        return binary;
    qsizetype i = 0;
    while (i < content.size() && (content[i] == ' ' || content[i] == '\t'))
        ++i;
    const qsizetype first = i;
    qint64 pid = 0;
    while (i < content.size() && content[i] >= '0' && content[i] <= '9' && i - first < 10) {
        pid = pid * 10 + (content[i] - '0');
        ++i;
    }
    const bool ended = i == content.size() || content[i] == '\n' || content[i] == ' ' || content[i] == '\t'
        || content[i] == '\r' || content[i] == '\0';
    if (i > first && ended)
        return pid > 0 && pid <= std::numeric_limits<int32_t>::max() ? pid : 0;
    if (content.size() == 4) {
        int32_t binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return binary > 0 && binary <= kLargestPid ? binary : 0;
    }
    return 0;
}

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

QString ProcessName(qint64 pid)
{
    if (pid <= 0)
        return {};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.read(64).trimmed());
}

// What the process a lock names is, as far as a serial program could be it.
struct ProcessView
{
    bool zombie = false;        // ended, its exit not yet collected by its parent
    bool kernelThread = false;
    QStringList names;          // its name (15 characters at most), executable and argv[0]
};

QString BaseName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

ProcessView LookAtProcess(qint64 pid)
{
    ProcessView view;
#if defined(Q_OS_LINUX)
    // /proc/PID/stat: "pid (comm) state ppid pgrp session tty tpgid flags ...", the
    // name in parentheses free to hold any character.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.read(1024);
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
        constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
        if (close > 0 && fields.size() > 6) {
            view.zombie = fields[0] == "Z" || fields[0] == "X";
            view.kernelThread = (fields[6].toULong() & kKernelThreadFlag) != 0;
        }
    }
    view.names << ProcessName(pid);
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (!exe.isEmpty())
        view.names << BaseName(exe);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmdline.open(QIODevice::ReadOnly)) {
        const QByteArray first = cmdline.read(4096).split('\0').value(0);
        if (!first.isEmpty())
            view.names << BaseName(QString::fromLocal8Bit(first));
    }
#else
    Q_UNUSED(pid);
#endif
    return view;
}

// Whether the process may be the program a lock says made it: its executable's or
// argv[0]'s name, or its own name, which the kernel cuts to 15 characters.
bool MayBeProgram(const ProcessView &view, const QString &program)
{
    const QString wanted = BaseName(program);
    constexpr qsizetype kNameLength = 15;
    for (const QString &name : view.names) {
        if (name.isEmpty())
            continue;
        if (name == wanted || (name.size() == kNameLength && wanted.left(kNameLength) == name))
            return true;
    }
    return false;
}

// What a device is to a lock: its own numbers and, for a pseudo-terminal, its devpts
// instance (each instance numbers its terminals from 0, with the same device
// numbers); other devices are the same device wherever their node is.
struct DeviceId
{
    bool valid = false;
    dev_t fileSystem = 0;
    dev_t number = 0;
};

#if defined(Q_OS_LINUX)
DeviceId IdOf(const struct stat &info)
{
    DeviceId id;
    id.valid = S_ISCHR(info.st_mode);
    id.fileSystem = info.st_dev;
    id.number = info.st_rdev;
    return id;
}

bool SameDevice(const DeviceId &a, const DeviceId &b)
{
    return a.valid && b.valid && a.number == b.number && (!IsPseudoTerminal(a.number) || a.fileSystem == b.fileSystem);
}

DeviceId IdOfPath(const QString &device)
{
    struct stat info {};
    if (::stat(Encoded(device).constData(), &info) != 0)
        return {};
    return IdOf(info);
}

// "0:1a 88:3": the file system's and the device's numbers, in hexadecimal.
QByteArray IdText(const DeviceId &id)
{
    return QByteArray::number(::major(id.fileSystem), 16) + ':' + QByteArray::number(::minor(id.fileSystem), 16) + ' '
        + QByteArray::number(::major(id.number), 16) + ':' + QByteArray::number(::minor(id.number), 16);
}

bool ParseNumbers(const QByteArray &text, dev_t &number)
{
    const QList<QByteArray> parts = text.split(':');
    bool majorOk = false;
    bool minorOk = false;
    if (parts.size() != 2)
        return false;
    const unsigned majorNumber = parts[0].toUInt(&majorOk, 16);
    const unsigned minorNumber = parts[1].toUInt(&minorOk, 16);
    number = ::makedev(majorNumber, minorNumber);
    return majorOk && minorOk;
}

// Where the holder has a device open: this one, another of the lock's short name, or
// neither (or its descriptors cannot be seen).
enum class HolderDevice { This, Other, Unknown };

HolderDevice LookAtHolderDevices(qint64 pid, const DeviceId &device, const QString &lastName, QString &path)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    HolderDevice found = HolderDevice::Unknown;
    platform::ForEachOpenFile(static_cast<long>(pid), [&](const char *name, const struct stat &info) {
        if (!S_ISCHR(info.st_mode))
            return true;
        const QString target = QFile::symLinkTarget(QFile::decodeName(folder + '/' + name));
        if (SameDevice(IdOf(info), device)) {
            path = target;
            found = HolderDevice::This;
            return false;
        }
        if (BaseName(target) == lastName) {
            path = target;
            found = HolderDevice::Other;
        }
        return true;
    });
    return found;
}
#endif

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
        const QString canonical = Canonical(folder);
        if (seen.contains(canonical))
            continue;
        seen << canonical;
        folders << folder;
    }
    return folders;
}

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

namespace {

// What a lock file says beyond its number.
struct LockText
{
    QString program;   // the program that made it (Qt's second line, minicom's second word)
    QString host;      // the machine it was made on (Qt's third line)
    DeviceId device;   // the device it is for (this library's short-name locks)
    QString devicePath;
};

LockText ReadLockText(const QByteArray &content)
{
    LockText text;
    const QList<QByteArray> lines = content.split('\n');
    const QList<QByteArray> first = lines.value(0).simplified().split(' ');
    if (first.size() >= 2)
        text.program = QString::fromLocal8Bit(first[1]);  // minicom's "pid minicom user"
    else if (lines.size() >= 2)
        text.program = QString::fromLocal8Bit(lines[1].trimmed());
    const QByteArray third = lines.value(2).trimmed();
#if defined(Q_OS_LINUX)
    const QList<QByteArray> words = third.split(' ');
    dev_t fileSystem = 0;
    dev_t number = 0;
    if (words.size() >= 3 && ParseNumbers(words[0], fileSystem) && ParseNumbers(words[1], number)) {
        text.device.valid = true;
        text.device.fileSystem = fileSystem;
        text.device.number = number;
        text.devicePath = QString::fromLocal8Bit(third.mid(words[0].size() + words[1].size() + 2));
        return text;
    }
#endif
    text.host = QString::fromLocal8Bit(third);
    return text;
}

LockHolder ReadLock(const QString &path, LockText &said)
{
    LockHolder holder;
#if defined(Q_OS_UNIX)
    const QByteArray encoded = Encoded(path);
    struct stat before {};
    if (::lstat(encoded.constData(), &before) != 0)
        return holder;
    // Decided before anything is opened: a link, a FIFO or a device is not read.
    if (!S_ISREG(before.st_mode))
        return NotALock(path, KindOf(before.st_mode));
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return holder;  // gone meanwhile
        if (error == ELOOP)
            return NotALock(path, KindOf(S_IFLNK));
        return NotALock(path, QStringLiteral("unreadable: ") + qt_error_string(error));
    }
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
    holder.lockFile = path;
    holder.pid = pid;
    holder.removable = MayRemove(path);
    if (BinaryPid(content) == 0 && (content.size() != 4 || content.contains('\n')))
        said = ReadLockText(content);
    if (!ProcessAlive(pid)) {
        holder.state = LockHolder::State::Stale;
        return holder;
    }
    holder.program = ProcessName(pid);
    // Only a lock made on this machine names one of its processes; another machine's
    // (a lock folder shared over the network) is taken as held, as it always was.
    const bool here = said.host.isEmpty() || said.host == QSysInfo::machineHostName();
    const ProcessView process = here ? LookAtProcess(pid) : ProcessView{};
    if (process.kernelThread)
        holder.what = QStringLiteral("a kernel thread");
    else if (process.zombie)
        holder.what = QStringLiteral("it has ended, and waits for its parent to collect it");
    else if (here && !said.program.isEmpty() && !MayBeProgram(process, said.program))
        holder.what = QStringLiteral("the lock was made by %1").arg(said.program);
    if (!holder.what.isEmpty()) {
        holder.state = LockHolder::State::NotAHolder;
        return holder;
    }
    holder.state = LockHolder::State::Held;
#else
    Q_UNUSED(path);
    Q_UNUSED(said);
#endif
    return holder;
}

} // namespace

QByteArray ShortLockContent(qint64 pid, const QString &program, const QString &device)
{
    QByteArray content = QByteArray::number(pid).rightJustified(10, ' ') + '\n' + program.toLocal8Bit() + '\n';
#if defined(Q_OS_LINUX)
    const DeviceId id = IdOfPath(device);
    if (id.valid)
        content += IdText(id) + ' ' + Encoded(device) + '\n';
#else
    Q_UNUSED(device);
#endif
    return content;
}

LockHolder ReadLockFile(const QString &path)
{
    LockText said;
    return ReadLock(path, said);
}

namespace {

// Reads a number in base from text up to end; false when it is none.
bool ParseNumber(const char *text, const char *end, int base, quint64 &value)
{
    if (text == end)
        return false;
    value = 0;
    for (; text < end; ++text) {
        const char c = *text;
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return false;
        value = value * static_cast<quint64>(base) + static_cast<quint64>(digit);
    }
    return true;
}

} // namespace

KernelLockTable KernelLockTable::Read()
{
    KernelLockTable table;
#if defined(Q_OS_LINUX)
    // /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:1e:3 0 EOF", the file as the
    // file system's major:minor (hexadecimal) and the inode; "->" marks a waiter.
    // Read in one pass without a copy a line: the table may hold many thousands.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return table;
    const QByteArray text = locks.readAll();
    const char *at = text.constData();
    const char *const end = at + text.size();
    while (at < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (!lineEnd)
            lineEnd = end;
        // The first six words of the line.
        const char *word[6] = {};
        const char *wordEnd[6] = {};
        int words = 0;
        for (const char *c = at; c < lineEnd && words < 6;) {
            while (c < lineEnd && *c == ' ')
                ++c;
            if (c == lineEnd)
                break;
            word[words] = c;
            while (c < lineEnd && *c != ' ')
                ++c;
            wordEnd[words++] = c;
        }
        at = lineEnd + 1;
        if (words < 6)
            continue;
        const QByteArrayView type(word[1], wordEnd[1] - word[1]);
        if (type != "FLOCK" && type != "POSIX" && type != "OFDLCK")
            continue;  // a waiter ("->"), a lease, ...
        const char *file = word[5];
        const char *firstColon = static_cast<const char *>(std::memchr(file, ':', static_cast<std::size_t>(wordEnd[5] - file)));
        if (!firstColon)
            continue;
        const char *secondColon
            = static_cast<const char *>(std::memchr(firstColon + 1, ':', static_cast<std::size_t>(wordEnd[5] - firstColon - 1)));
        quint64 majorNumber = 0;
        quint64 minorNumber = 0;
        quint64 inode = 0;
        quint64 pid = 0;
        if (!secondColon || !ParseNumber(file, firstColon, 16, majorNumber)
            || !ParseNumber(firstColon + 1, secondColon, 16, minorNumber)
            || !ParseNumber(secondColon + 1, wordEnd[5], 10, inode))
            continue;
        // A holder of another pid namespace shows as -1: no number.
        if (!ParseNumber(word[4], wordEnd[4], 10, pid))
            pid = 0;
        const QPair<quint64, quint64> key{(majorNumber << 32) | minorNumber, inode};
        if (!table.m_holders.contains(key))
            table.m_holders.insert(key, static_cast<qint64>(pid));
    }
#endif
    return table;
}

LockHolder KernelLockTable::HolderOf(const QString &device) const
{
    LockHolder holder;
#if defined(Q_OS_LINUX)
    if (m_holders.isEmpty())
        return holder;
    struct stat info {};
    if (::stat(Encoded(device).constData(), &info) != 0)
        return holder;
    const auto found = m_holders.constFind(
        {(static_cast<quint64>(::major(info.st_dev)) << 32) | ::minor(info.st_dev), static_cast<quint64>(info.st_ino)});
    if (found == m_holders.constEnd())
        return holder;
    holder.state = LockHolder::State::Held;
    holder.flock = true;
    holder.pid = found.value();
    holder.program = ProcessName(holder.pid);
#else
    Q_UNUSED(device);
#endif
    return holder;
}

LockHolder FindDeviceLockHolder(const QString &device)
{
    return KernelLockTable::Read().HolderOf(device);
}

namespace {

// The lock file at path, under the UUCP programs' short name of the device when
// shortName: Free when it is another device's.
LockHolder ReadLockFor(const QString &path, bool shortName, const QString &device)
{
    LockText said;
    LockHolder found = ReadLock(path, said);
    if (!shortName || found.state == LockHolder::State::Free)
        return found;
    found.shortName = true;
#if defined(Q_OS_LINUX)
    const DeviceId id = IdOfPath(device);
    if (said.device.valid) {
        if (!SameDevice(said.device, id))
            return {};  // another device's, which shares the last name
        found.lockDevice = device;
    } else if (found.state == LockHolder::State::Held) {
        QString seen;
        switch (LookAtHolderDevices(found.pid, id, QFileInfo(device).fileName(), seen)) {
        case HolderDevice::This:
            found.lockDevice = seen;
            break;
        case HolderDevice::Other:
            return {};
        case HolderDevice::Unknown:
            break;
        }
    }
#else
    Q_UNUSED(device);
#endif
    return found;
}

} // namespace

LockHolder ReadShortLockFile(const QString &path, const QString &device)
{
    return ReadLockFor(path, true, device);
}

LockHolder FindLockFileHolder(const QString &device, const QStringList &folders)
{
    LockHolder notALock;
    LockHolder stale;
    const QStringList names = LockFileNames(device);
    for (const QString &folder : folders) {
        for (qsizetype i = 0; i < names.size(); ++i) {
            const LockHolder found = ReadLockFor(QDir(folder).filePath(names[i]), i > 0, device);
            switch (found.state) {
            case LockHolder::State::Held:
                return found;
            case LockHolder::State::NotALock:
            case LockHolder::State::NotAHolder:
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
    if (notALock.state != LockHolder::State::Free)
        return notALock;
    return stale;
}

LockHolder FindLockHolder(const QString &device, const KernelLockTable &table, const QStringList &folders)
{
    const LockHolder file = FindLockFileHolder(device, folders);
    if (file.state == LockHolder::State::Held)
        return file;
    const LockHolder locked = table.HolderOf(device);
    if (locked.state == LockHolder::State::Held)
        return locked;
    return file;
}

LockHolder FindLockHolder(const QString &device, const QStringList &folders)
{
    return FindLockHolder(device, KernelLockTable::Read(), folders);
}

QString HolderName(const LockHolder &holder)
{
    const QString program = holder.program.isEmpty() ? QStringLiteral("another program") : holder.program;
    if (holder.pid <= 0)
        return program;
    return QStringLiteral("%1 (process %2)").arg(program).arg(holder.pid);
}

QString ShortNameNote(const LockHolder &holder)
{
    if (!holder.shortName || holder.lockFile.isEmpty())
        return {};
    // The name says only the device's last name: say which lock, and which device.
    const QString device = !holder.lockDevice.isEmpty()
        ? holder.lockDevice
        : QStringLiteral("a device named ") + QFileInfo(holder.lockFile).fileName().mid(5);
    return QStringLiteral(", by its lock file %1 for %2").arg(holder.lockFile, device);
}

QString LockRefusal(const LockHolder &holder)
{
    switch (holder.state) {
    case LockHolder::State::Free:
        return {};
    case LockHolder::State::Held:
        return QStringLiteral("in use by ") + HolderName(holder) + ShortNameNote(holder);
    case LockHolder::State::NotAHolder: {
        const QString process = holder.program.isEmpty() ? QString::number(holder.pid)
                                                         : QStringLiteral("%1, %2").arg(holder.pid).arg(holder.program);
        return QStringLiteral("the lock file %1 names process %2, which is no serial program (%3); remove it (%4rm %1)")
            .arg(holder.lockFile, process, holder.what, holder.removable ? QString() : QStringLiteral("sudo "));
    }
    case LockHolder::State::NotALock:
        return QStringLiteral("a lock file that is not one: %1 (%2); remove it if no program uses the port")
            .arg(holder.lockFile, holder.what);
    case LockHolder::State::Stale:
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
    if (now.state != LockHolder::State::Stale || now.pid != holder.pid)
        return false;
    return QFile::remove(holder.lockFile) || !Exists(holder.lockFile);
}

} // namespace quorvel::ports
