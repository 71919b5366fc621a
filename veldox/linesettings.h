// The device's line settings: saved before the port opens (together with the input
// that was already waiting), put back when it closes.
#pragma once

#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <termios.h>

class QSerialPort;

namespace veldox::internal {

// The device's line settings from before OPENCOM, put back when the port closes.
struct SavedLine
{
    bool valid = false;
    termios mode{};
    dev_t device = 0;
    QByteArray path;
};

// Reads, through the library's own descriptor of the device (the port lock's, opened
// before Qt opens the device and held until Qt has, so a real line's modem signals
// never drop in between), two things Qt would otherwise lose: the line
// settings it had (put back when the port closes), and the input that was waiting
// (some Qt versions discard the terminal's input queue when they open a port, others
// keep it; here it is kept on every version, so that only TIMEINIT drops unread
// input). The input of a port that another program holds is not ours and is left
// alone: such a port is refused before this. Both are replaced: saved is invalid, and
// waiting empty, when fd is no terminal.
void SaveLine(int fd, const QString &device, SavedLine &saved, QByteArray &waiting);

// Puts the saved settings back through the open port. A terminal that was hung up
// refuses; then they are put back through a fresh descriptor once the port is
// closed, provided the same device is still there (a vanished one needs nothing).
bool RestoreThroughPort(const SavedLine &saved, const QSerialPort &port);

void RestoreByPath(const SavedLine &saved);

} // namespace veldox::internal
#endif
