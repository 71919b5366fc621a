#include "veldox/lockfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veldox {

QStringList LockFolders()
{
    QStringList folders;
    QStringList seen;
    for (const QString &folder : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock")}) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (canonical.isEmpty() || seen.contains(canonical))
            continue;
        seen << canonical;
        folders << folder;
    }
    return folders;
}

QString LockFileName(const QString &device)
{
    const QString dev = QStringLiteral("/dev/");
    QString name = device.startsWith(dev) ? device.mid(dev.size()) : QFileInfo(device).fileName();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

namespace {

// The process number at the start of a lock file: decimal digits, possibly after
// blanks (the classic form pads it to ten places).
qint64 ParsePid(const QByteArray &firstLine)
{
    bool ok = false;
    const qint64 pid = firstLine.trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

bool ProcessAlive(qint64 pid)
{
#if defined(Q_OS_UNIX)
    if (pid <= 0 || pid > 0x7fffffff)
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
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

// Whether the running process pid is the program named in a lock file: its
// name (which the system cuts to 15 characters) or its executable's.
bool IsProgram(qint64 pid, const QString &process, const QString &name)
{
    if (process == name || (process.size() == 15 && name.startsWith(process)))
        return true;
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return !executable.isEmpty() && QFileInfo(executable).fileName() == name;
}

bool MayRemove(const QString &folder, const QString &file)
{
#if defined(Q_OS_UNIX)
    struct stat folderInfo {};
    struct stat fileInfo {};
    if (::stat(QFile::encodeName(folder).constData(), &folderInfo) != 0
        || ::lstat(QFile::encodeName(file).constData(), &fileInfo) != 0)
        return false;
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return false;
    const uid_t me = ::geteuid();
    return !(folderInfo.st_mode & S_ISVTX) || me == 0 || fileInfo.st_uid == me || folderInfo.st_uid == me;
#else
    Q_UNUSED(folder);
    Q_UNUSED(file);
    return true;
#endif
}

} // namespace

LockHolder FindLockHolder(const QString &device, const QStringList &folders)
{
    LockHolder holder;
    const QString name = LockFileName(device);
    for (const QString &folder : folders) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        holder.lockFile = file.fileName();
        holder.removable = MayRemove(folder, holder.lockFile);
        // A lock file is a few short lines; more than this is not one.
        const QList<QByteArray> lines = file.read(4096).split('\n');
        holder.pid = ParsePid(lines.value(0));
        if (holder.pid == 0)
            return holder;
        holder.lockName = QString::fromLocal8Bit(lines.value(1).trimmed());
        holder.running = ProcessAlive(holder.pid);
        if (holder.running)
            holder.program = ProcessName(holder.pid);
        holder.held = holder.running
            && (holder.lockName.isEmpty() || IsProgram(holder.pid, holder.program, holder.lockName));
        return holder;
    }
    return holder;
}

} // namespace veldox
