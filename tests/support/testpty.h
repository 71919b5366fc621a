// A pseudo-terminal made by a test, standing in for a device it controls directly,
// and helpers to see which devices the process holds open.
#pragma once

#include "platform/pty.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <termios.h>

class TestPty
{
public:
    TestPty();
    TestPty(const TestPty &) = delete;
    TestPty &operator=(const TestPty &) = delete;

    bool IsValid() const { return m_terminal.IsOpen(); }
    QString SlavePath() const { return QString::fromStdString(m_terminal.SlavePath()); }

    // Sends bytes towards whoever has the slave open.
    bool Write(const QByteArray &bytes);
    // Reads what arrived from the slave side within timeoutMs.
    QByteArray Read(int timeoutMs);
    // Closes the master: the slave side sees a hang-up.
    void HangUp() { m_terminal.Close(); }
    // The line settings of the terminal, as whoever opened the slave left them.
    bool LineSettings(struct termios &mode) const;

private:
    // Raw mode, the slave held open so nothing written is lost before the library opens it.
    quorvel::platform::PseudoTerminal m_terminal;
};

// Notices when anyone opens the watched files (inotify), to show that a device was
// never touched at all, not even opened and closed again at once.
class OpenWatch
{
public:
    explicit OpenWatch(const QStringList &paths);
    ~OpenWatch();
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    // The paths that could be watched (watching needs read permission on them).
    QStringList Watched() const { return m_watched; }
    // The watched paths opened since the watch began (or since the last call).
    QStringList Opened();

private:
    int m_fd = -1;
    QStringList m_watched;
    QList<int> m_handles;
};

// The line settings of a terminal, read through a descriptor of its own.
bool ReadLineSettings(const QString &device, struct termios &mode);
// Whether two sets of line settings agree in flags, speeds and control characters.
bool SameLineSettings(const struct termios &a, const struct termios &b);
QString DescribeLineSettings(const struct termios &mode);

// How many of this process's file descriptors refer to the given device path.
int OpenDescriptorsTo(const QString &device);

// CPU time used by this process so far, in milliseconds.
double ProcessCpuMs();

// This process's resident memory now, in KiB; -1 when it cannot be read.
long ProcessResidentKiB();

// Whether a terminal's exclusive mode can be read here (TIOCGEXCL) through fd, a
// terminal's descriptor: qemu's user-mode emulation lacks that ioctl (ENOSYS), and
// then neither a test nor the programs can tell an exclusive terminal.
bool ExclusiveModeReadable(int fd);
