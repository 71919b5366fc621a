#include "ports/portlock.h"

#include "ports/devicecheck.h"
#include "ports/lockfile.h"
#include "ports/permission.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>

#include <chrono>
#include <thread>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace quorvel::ports {

namespace {

// A port found held is looked at this often, this many milliseconds apart.
constexpr int kLookAttempts = 5;
constexpr int kLookRetryMs = 20;
// How long Qt's lock file is tried for when one is found in its place: as long as
// the looks above, for the same reason.
constexpr int kLockFileWaitMs = kLookAttempts * kLookRetryMs;

// Who holds the device by a lock file, with a removable stale lock file cleared first.
QString HolderRefusal(const QString &device)
{
    LockHolder holder = FindLockFileHolder(device);
    for (int cleared = 0; holder.state == LockHolder::State::Stale && holder.removable && cleared < 3; ++cleared) {
        if (!RemoveStaleLock(holder))
            break;
        holder = FindLockFileHolder(device);
    }
    return LockRefusal(holder);
}

// The name other programs see in this program's locks: Qt's (the application's
// name, as Qt's own lock file has it), else the process's own.
QString OwnProgramName()
{
    if (QCoreApplication::instance() && !QCoreApplication::applicationName().isEmpty())
        return QCoreApplication::applicationName();
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.read(64).trimmed()) : QString();
}

} // namespace

PortLock::PortLock() = default;

PortLock::~PortLock()
{
    Release();
}

namespace {

Failure Refused(const QString &reason)
{
    return Failure{reason.toStdString()};
}

} // namespace

QString PortLock::Refusal(const QString &device)
{
    const QString kind = DeviceRefusal(CheckDevice(device));
    if (!kind.isEmpty())
        return kind;
    for (int attempt = 1;; ++attempt) {
        const QString refusal = HolderRefusal(device);
        if (refusal.isEmpty() || attempt == kLookAttempts)
            return refusal;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLookRetryMs));
    }
}

Status PortLock::TakeUucpLock(const QString &device, const QString &folder)
{
#if defined(Q_OS_UNIX)
    const QStringList names = LockFileNames(device);
    if (names.size() < 2)
        return Status::Ok();
    const QString path = QDir(folder).filePath(names[1]);
    const QByteArray encoded = QFile::encodeName(path);
    // The HDB form, with which device it is for.
    const QByteArray content = ShortLockContent(qint64(::getpid()), OwnProgramName(), device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0) {
            const bool written = ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
            ::close(fd);
            if (!written) {
                ::unlink(encoded.constData());
                return Refused(QStringLiteral("cannot write its lock file ") + path);
            }
            m_uucpFile = path;
            return Status::Ok();
        }
        if (errno != EEXIST)
            return Status::Ok();  // a folder this user may not write: Qt's lock stands alone
        const LockHolder holder = ReadShortLockFile(path, device);
        if (holder.state == LockHolder::State::Free)
            return Status::Ok();  // gone meanwhile, or another device's lock under the same short name
        if (holder.state == LockHolder::State::Stale && holder.removable && RemoveStaleLock(holder))
            continue;
        const QString refusal = LockRefusal(holder);
        if (!refusal.isEmpty())
            return Refused(refusal);
        return Refused(QStringLiteral("locked by a stale lock file ") + path);
    }
#else
    Q_UNUSED(device);
    Q_UNUSED(folder);
#endif
    return Status::Ok();
}

Status PortLock::TakeFlock(int fd, const QString &device)
{
#if defined(Q_OS_UNIX)
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK)
            return Refused(qt_error_string(error));
        // Only now is the kernel's lock table read: to name the holder.
        const LockHolder holder = FindDeviceLockHolder(device);
        return Refused(QStringLiteral("in use by ") + HolderName(holder));
    }
#else
    Q_UNUSED(fd);
    Q_UNUSED(device);
#endif
    return Status::Ok();
}

Status PortLock::Acquire(const QString &device)
{
    Release();
    const QString refusal = Refusal(device);
    if (!refusal.isEmpty())
        return Refused(refusal);
    const QString folder = QtLockFolder(device);
    if (folder.isEmpty())
        return Refused(QStringLiteral("no lock folder may be used (/run/lock, /tmp)"));
    m_lockFile = QDir(folder).filePath(LockFileName(device));
    m_file = std::make_unique<QLockFile>(m_lockFile);
    // The holders were looked at above: a lock file now in the way is a new one.
    m_file->setStaleLockTime(0);
    if (!m_file->tryLock(kLockFileWaitMs)) {
        const QLockFile::LockError error = m_file->error();
        m_file.reset();
        m_lockFile.clear();
        const QString holder = LockRefusal(FindLockFileHolder(device));
        if (!holder.isEmpty())
            return Refused(holder);
        return Refused(error == QLockFile::PermissionError ? qt_error_string(EACCES)
                                                           : QStringLiteral("cannot make its lock file in ") + folder);
    }
    if (Status uucp = TakeUucpLock(device, folder); !uucp) {
        Release();
        return uucp;
    }
#if defined(Q_OS_UNIX)
    // Only now, with every lock file in place, is the device opened.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        QString reason = qt_error_string(error);
        // The way in, as quorvel-cli ports gives it: the dialout group, most often.
        if (error == EACCES)
            reason += PermissionAdvice(device);
        Release();
        return Refused(reason);
    }
    m_ownFd = fd;
    if (Status flocked = TakeFlock(fd, device); !flocked) {
        Release();
        return flocked;
    }
#endif
    return Status::Ok();
}

void PortLock::HandOverQtLockFile()
{
    if (m_file) {
        m_file->unlock();
        m_file.reset();
    }
}

Status PortLock::MoveFlockTo(int fd, const QString &device)
{
#if defined(Q_OS_UNIX)
    if (fd < 0)
        return Refused(qt_error_string(EBADF));
    // The port stays locked meanwhile for programs that open it: Qt Serial Port has
    // it open in exclusive mode (TIOCEXCL).
    if (m_ownFd >= 0)
        ::close(m_ownFd);  // its flock goes with it
    m_ownFd = -1;
    Status flocked = TakeFlock(fd, device);
    if (flocked)
        m_lockedFd = fd;
    return flocked;
#else
    Q_UNUSED(fd);
    Q_UNUSED(device);
    return Status::Ok();
#endif
}

void PortLock::Release()
{
#if defined(Q_OS_UNIX)
    if (m_lockedFd >= 0)
        ::flock(m_lockedFd, LOCK_UN);
    if (m_ownFd >= 0)
        ::close(m_ownFd);  // its flock goes with it
#endif
    m_lockedFd = -1;
    m_ownFd = -1;
    if (!m_uucpFile.isEmpty()) {
        // Only if it is still ours.
        const LockHolder holder = ReadLockFile(m_uucpFile);
        if (holder.pid == qint64(::getpid()))
            QFile::remove(m_uucpFile);
        m_uucpFile.clear();
    }
    if (m_file) {
        m_file->unlock();
        m_file.reset();
    }
    m_lockFile.clear();
}

bool PortLock::IsHeld() const
{
    return m_ownFd >= 0 || m_lockedFd >= 0 || m_file != nullptr || !m_uucpFile.isEmpty();
}

QString PortLock::LockFile() const
{
    return m_lockFile;
}

} // namespace quorvel::ports
