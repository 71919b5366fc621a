#include "ports/portfolder.h"

#include "ports/networkaddress.h"
#include "protocol/protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvel::ports {

namespace {

struct FolderChoice
{
    QString path;
    // Named by VELDOX_PORTS, so it has to be there; a default folder may be missing.
    bool named = false;
};

QString HomeFolder()
{
    QString home = qEnvironmentVariable("HOME");
#if defined(Q_OS_UNIX)
    // Qt would fall back to "/"; the password database knows the real home.
    if (home.isEmpty()) {
        if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
            home = QFile::decodeName(entry->pw_dir);
    }
#endif
    if (home.isEmpty())
        home = QDir::homePath();
    return home;
}

FolderChoice ChooseFolder()
{
    const QString ports = qEnvironmentVariable("VELDOX_PORTS");
    if (!ports.isEmpty())
        return {QDir::cleanPath(ports), true};

    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.isEmpty() && QDir::isAbsolutePath(config))
        return {QDir::cleanPath(config + QStringLiteral("/veldox")), false};

    return {QDir::cleanPath(HomeFolder() + QStringLiteral("/.config/veldox")), false};
}

} // namespace

QString PortFolder()
{
    return ChooseFolder().path;
}

Status CheckPortFolder()
{
    const FolderChoice folder = ChooseFolder();
    QString reason;
#if defined(Q_OS_UNIX)
    const QByteArray path = QFile::encodeName(folder.path);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        const int error = errno;
        // A default folder that is not there (or whose parent is a file) just means
        // no entries; anything else is a real problem.
        if (!folder.named && (error == ENOENT || error == ENOTDIR))
            return Status::Ok();
        reason = qt_error_string(error);
    } else if (!S_ISDIR(info.st_mode)) {
        reason = qt_error_string(ENOTDIR);
    } else if (::access(path.constData(), X_OK) != 0) {
        reason = qt_error_string(errno);
    }
#else
    const QFileInfo info(folder.path);
    if (!info.exists()) {
        if (!folder.named)
            return Status::Ok();
        reason = QStringLiteral("No such file or directory");
    } else if (!info.isDir()) {
        reason = QStringLiteral("Not a directory");
    }
#endif
    if (reason.isEmpty())
        return Status::Ok();
    return Failure{(QStringLiteral("port folder ") + folder.path + QStringLiteral(": ") + reason).toStdString()};
}

QString PortEntryPath(int port)
{
    return PortFolder() + QLatin1Char('/') + QString::fromStdString(protocol::PortName(port));
}

QString PlatformDeviceName(int port)
{
#if defined(Q_OS_WIN)
    // Windows names its serial devices as the ports are named.
    return QString::fromStdString(protocol::PortName(port));
#else
    return QStringLiteral("/dev/ttyS") + QString::number(port - 1);
#endif
}

DeviceLocation ResolveDevice(int port)
{
    DeviceLocation location;
    if (const Status folder = CheckPortFolder(); !folder) {
        location.problem = QString::fromStdString(folder.Reason());
        return location;
    }

    const QString entry = PortEntryPath(port);
    const QFileInfo info(entry);
    if (info.isSymbolicLink() || info.exists()) {
        location.entry = entry;
        if (const std::optional<QString> url = NetworkLinkTarget(entry)) {
            location.device = *url;
            location.network = true;
            return location;
        }
        // canonicalFilePath() follows every link in the chain; it is empty when the
        // chain ends nowhere, and then the first target is the best name to report.
        const QString canonical = info.canonicalFilePath();
        location.device = !canonical.isEmpty() ? canonical : info.symLinkTarget();
        if (location.device.isEmpty())
            location.device = entry;
        return location;
    }

    location.device = PlatformDeviceName(port);
#if !defined(Q_OS_WIN)
    const QString canonical = QFileInfo(location.device).canonicalFilePath();
    if (!canonical.isEmpty())
        location.device = canonical;
#endif
    return location;
}

} // namespace quorvel::ports
