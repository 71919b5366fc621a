/*
 * Plants lock files for tests and finds or removes those that name a given process. Plant records
 * the identity of what it made with lstat; Untouched and the destructor compare the path against
 * that record, so a lock put there by another program is told apart from the planted one. The free
 * functions build lock contents in several formats, supply a process number that has ended, pick a
 * pseudo-terminal without a lock, and clear up after a killed run.
 */
#include "support/lockplant.h"

#include "ports/lockfile.h"
#include "support/deadlines.h"
#include "support/testpty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

// Access time is left out on purpose of the comparison: a program that merely reads the lock has
// not touched it. Permissions and owner are not compared either.
bool SameStat(const struct stat &a, const struct stat &b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT)
        && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

PlantedLock::~PlantedLock()
{
    if (!m_planted)
        return;
    const QByteArray path = QFile::encodeName(m_path);
    struct stat now {};
    // Only what was planted: a program may have put its own lock there since.
    if (::lstat(path.constData(), &now) != 0 || now.st_ino != m_info.st_ino || now.st_dev != m_info.st_dev)
        return;
    // rmdir removes the folder only while it is empty; unlink on a symbolic link removes the link
    // and leaves its target.
    if (S_ISDIR(now.st_mode))
        ::rmdir(path.constData());
    else
        ::unlink(path.constData());
}

bool PlantedLock::Plant(const QString &form, const QByteArray &content)
{
    const QByteArray path = QFile::encodeName(m_path);
    struct stat existing {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // something at the path.
    if (::lstat(path.constData(), &existing) == 0)
        return false;
    bool made = false;
    if (form == QLatin1String("file")) {
        // The file is closed at the end of this branch, which flushes it before the last lstat
        // records its size and modification time.
        QFile file(m_path);
        made = file.open(QIODevice::NewOnly | QIODevice::WriteOnly) && file.write(content) == content.size();
        m_content = content;
    } else if (form == QLatin1String("fifo")) {
        made = ::mkfifo(path.constData(), 0644) == 0;
    } else if (form == QLatin1String("folder")) {
        made = ::mkdir(path.constData(), 0755) == 0;
    } else if (form.startsWith(QLatin1String("link:"))) {
        // "link:/dev/null" minus its first five characters leaves the target /dev/null. The target
        // need not exist.
        made = ::symlink(QFile::encodeName(form.mid(5)).constData(), path.constData()) == 0;
    }
    m_planted = made || ::lstat(path.constData(), &existing) == 0;
    return made && ::lstat(path.constData(), &m_info) == 0;
}

bool PlantedLock::Untouched() const
{
    struct stat now {};
    if (!m_planted || ::lstat(QFile::encodeName(m_path).constData(), &now) != 0 || !SameStat(now, m_info))
        return false;
    // Only a regular file is opened, since opening a fifo for reading would block until a writer
    // came. Comparing content also catches a rewrite of equal length that leaves the modification
    // time unchanged.
    if (S_ISREG(now.st_mode)) {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) && file.readAll() == m_content;
    }
    return true;
}

bool PlantedLock::Exists() const
{
    struct stat now {};
    return ::lstat(QFile::encodeName(m_path).constData(), &now) == 0;
}

QByteArray UucpLock(qint64 pid)
{
    // 4242 becomes six spaces, the four digits and a newline, eleven bytes in all.
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

QByteArray MinicomLock(qint64 pid, const QByteArray &program)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + ' ' + program + " root\n";
}

QByteArray QtLock(qint64 pid, const QByteArray &program)
{
    return QByteArray::number(pid) + '\n' + program + '\n' + QSysInfo::machineHostName().toLocal8Bit() + '\n';
}

QByteArray BinaryLock(qint64 pid)
{
    // The bytes are in the machine's own order: 4242 is 0x1092, stored as 92 10 00 00 on a
    // little-endian machine.
    const auto number = static_cast<std::int32_t>(pid);
    QByteArray bytes(sizeof number, '\0');
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

qint64 EndedProcess()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    if (!ended.waitForStarted(kEventWaitMs))
        return 0;
    const qint64 pid = ended.processId();
    // Waiting also reaps the child; until then its number would still be taken. The result is 0
    // when the child could not be run to its end.
    return ended.waitForFinished(kEventWaitMs) ? pid : 0;
}

TestPty *UnlockedPty(std::vector<std::unique_ptr<TestPty>> &ptys)
{
    // Rejected terminals stay in ptys, and those the caller already had count towards the limit:
    // with eight on entry the result is null at once.
    while (ptys.size() < 8) {
        ptys.push_back(std::make_unique<TestPty>());
        if (!ptys.back()->IsValid())
            return nullptr;
        if (quorvel::ports::FindLockHolder(ptys.back()->SlavePath()).state == quorvel::ports::LockHolder::State::Free)
            return ptys.back().get();
    }
    return nullptr;
}

QStringList LocksOf(qint64 pid)
{
    QStringList found;
    for (const QString &folder : quorvel::ports::LockFolders()) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList({QStringLiteral("LCK..*")}, QDir::Files | QDir::System | QDir::Hidden)) {
            const QString path = dir.filePath(name);
            // The name only selects candidates; the process number read from the file decides.
            if (quorvel::ports::ReadLockFile(path).pid == pid)
                found << path;
        }
    }
    return found;
}

void RemoveLocksOf(qint64 pid)
{
    for (const QString &path : LocksOf(pid))
        QFile::remove(path);
}
