/*
 * Carries a terminal's settings across an open and close. SaveLine records them with the device's
 * number and path, and drains the waiting input; RestoreThroughPort writes them back while the
 * port is open, and when it returns false RestoreByPath can do it by name. For an invalid
 * SavedLine both restores do nothing, and the first reports success.
 */
#include "veldox/linesettings.h"

#if defined(Q_OS_UNIX)
#include "veldox/exchangelimits.h"

#include <QFile>
#include <QSerialPort>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace veldox::internal {

void SaveLine(int fd, const QString &device, SavedLine &saved, QByteArray &waiting)
{
    saved = SavedLine{};
    waiting.clear();
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || ::tcgetattr(fd, &saved.mode) != 0)
        return;  // not a terminal: Qt's open will say so
    saved.valid = true;
    saved.device = info.st_rdev;
    saved.path = QFile::encodeName(device);
    // The port's locks are held: what waits on it is this program's to read.
    char buffer[1024];
    // The limit is tested before each read, so the result can pass it by up to 1023 bytes: 16383
    // held still allows a read of 1024, giving 17407.
    while (waiting.size() < kReadBufferBytes) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        waiting.append(buffer, static_cast<qsizetype>(count));
    }
}

bool RestoreThroughPort(const SavedLine &saved, const QSerialPort &port)
{
    return !saved.valid || ::tcsetattr(static_cast<int>(port.handle()), TCSANOW, &saved.mode) == 0;
}

void RestoreByPath(const SavedLine &saved)
{
    if (!saved.valid)
        return;
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the terminal from
    // becoming the process's controlling one.
    const int fd = ::open(saved.path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == saved.device)
        ::tcsetattr(fd, TCSANOW, &saved.mode);
    ::close(fd);
}

} // namespace veldox::internal
#endif
