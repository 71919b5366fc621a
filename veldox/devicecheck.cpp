#include "veldox/devicecheck.h"

#include <QFile>

#if defined(Q_OS_LINUX)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace veldox {

namespace {

#if defined(Q_OS_LINUX)
// Linux's fixed device numbers (Documentation/admin-guide/devices.txt).
constexpr unsigned kTtyAuxMajor = 5;      // 5:0 /dev/tty, 5:1 /dev/console, 5:2 /dev/ptmx
constexpr unsigned kLastTtyAuxMinor = 2;
constexpr unsigned kVirtualConsoleMajor = 4;  // 4:0 /dev/tty0 .. 4:63 /dev/tty63; 4:64 on are ttyS*
constexpr unsigned kLastVirtualConsoleMinor = 63;
#endif

} // namespace

bool IsNonPortTerminal(const QString &device)
{
#if defined(Q_OS_LINUX)
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    const unsigned majorNumber = ::major(info.st_rdev);
    const unsigned minorNumber = ::minor(info.st_rdev);
    if (majorNumber == kTtyAuxMajor)
        return minorNumber <= kLastTtyAuxMinor;
    if (majorNumber == kVirtualConsoleMajor)
        return minorNumber <= kLastVirtualConsoleMinor;
    return false;
#else
    Q_UNUSED(device);
    return false;
#endif
}

} // namespace veldox
