/*
 * Turns a port number into the device to open: a COM entry in the port folder decides, and without
 * one the platform's own name does. The folder is worked out from the environment at each lookup,
 * nothing is cached.
 */
#include "veldox/portfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

namespace veldox {

QString PortFolder()
{
    const QString ports = qEnvironmentVariable("VELDOX_PORTS");
    if (!ports.isEmpty())
        return QDir::cleanPath(ports);

    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path is passed over, as the XDG rules ask, and the home folder is used.
    if (!config.isEmpty() && QDir::isAbsolutePath(config))
        return QDir::cleanPath(config + QStringLiteral("/veldox"));

    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    return QDir::cleanPath(home + QStringLiteral("/.config/veldox"));
}

QString PortEntryPath(int port)
{
    return PortFolder() + QStringLiteral("/COM") + QString::number(port);
}

QString PlatformDeviceName(int port)
{
#if defined(Q_OS_WIN)
    return QStringLiteral("COM") + QString::number(port);
#else
    // COM numbers start at 1 and ttyS at 0, so port 3 gives /dev/ttyS2.
    return QStringLiteral("/dev/ttyS") + QString::number(port - 1);
#endif
}

DeviceLocation ResolveDevice(int port)
{
    DeviceLocation location;
    const QString entry = PortEntryPath(port);
    const QFileInfo info(entry);
    // exists() follows links and is false for a dangling one; the link test keeps such an entry
    // from falling through to the platform's device.
    if (info.isSymbolicLink() || info.exists()) {
        location.entry = entry;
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
    // A device that does not exist has no canonical path and keeps its plain name.
    if (!canonical.isEmpty())
        location.device = canonical;
#endif
    return location;
}

} // namespace veldox
