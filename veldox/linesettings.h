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

struct Library;

// The device's line settings from before OPENCOM, put back when the port closes.
struct SavedLine
{
    bool valid = false;
    termios mode{};
    dev_t device = 0;
    QByteArray path;
};

// Opens the device once before Qt does, for two things Qt would otherwise lose: the
// line settings it had (put back when the port closes), and the input that was
// waiting (some Qt versions discard the terminal's input queue when they open a
// port, others keep it; here it is kept on every version, so that only TIMEINIT
// drops unread input). The descriptor stays open until Qt has opened the device too
// (see ReleaseLineProbe), so a real line's modem signals do not drop in between (a
// board that resets on that would reset twice). The input of a port that another
// program holds is not ours and is left alone: such a port is refused before this.
// Returns the descriptor, or -1 (with errno kept for the report).
int OpenProbe(Library &lib, const QString &device);

void ReleaseLineProbe(int fd);

// Puts the saved settings back through the open port. A terminal that was hung up
// refuses; then they are put back through a fresh descriptor once the port is
// closed, provided the same device is still there (a vanished one needs nothing).
bool RestoreThroughPort(const SavedLine &saved, const QSerialPort &port);

void RestoreByPath(const SavedLine &saved);

} // namespace veldox::internal
#endif
