/*
 * Plays the far end of a serial line through a pseudo-terminal and reports what the process does
 * with terminals. Bytes pass through the master, while line settings are read from the slave that
 * the same object holds. Once the terminal is closed or failed to open, transfers and settings
 * reads report failure or nothing instead of touching a descriptor. The free functions keep no
 * state: they ask the kernel afresh on each call, through a terminal's descriptor, a clock or
 * /proc.
 */
#include "support/testpty.h"

#include "support/deadlines.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <string>

TestPty::TestPty()
{
    // A failure here only warns; IsValid() then stays false, so a test has to check it before
    // relying on the terminal.
    if (const quorvel::Status opened = m_terminal.Open(); !opened)
        qWarning("cannot open a pseudo-terminal: %s", opened.Reason().c_str());
}

bool TestPty::Write(const QByteArray &bytes)
{
    // The master is non-blocking: wait for room when the terminal's queue is full.
    qsizetype done = 0;
    while (m_terminal.IsOpen() && done < bytes.size()) {
        const ssize_t count = ::write(m_terminal.Master(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (count > 0) {
            done += count;
            continue;
        }
        pollfd watch{m_terminal.Master(), POLLOUT, 0};
        if (count < 0 && errno != EAGAIN)
            return false;
        // The limit holds for each wait, not for the whole call, so a slow reader that keeps
        // draining the queue never causes a failure.
        if (::poll(&watch, 1, kEventWaitMs) <= 0)
            return false;
    }
    // With no bytes to send the loop is skipped: true on an open terminal, false on a closed one.
    return m_terminal.IsOpen() && done == bytes.size();
}

QByteArray TestPty::Read(int timeoutMs)
{
    QByteArray bytes;
    pollfd watch{m_terminal.Master(), POLLIN, 0};
    while (m_terminal.IsOpen() && ::poll(&watch, 1, timeoutMs) > 0 && (watch.revents & POLLIN)) {
        char buffer[256];
        const ssize_t count = ::read(m_terminal.Master(), buffer, sizeof buffer);
        if (count <= 0)
            break;
        bytes.append(buffer, static_cast<qsizetype>(count));
        // Only the first wait may last timeoutMs; after that the loop takes what is already queued
        // and returns at the first gap. Bytes that come later are left for the next call.
        timeoutMs = 0;
    }
    return bytes;
}

bool TestPty::LineSettings(struct termios &mode) const
{
    return m_terminal.IsOpen() && ::tcgetattr(m_terminal.Slave(), &mode) == 0;
}

OpenWatch::OpenWatch(const QStringList &paths)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    for (const QString &path : paths) {
        const int handle = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
        if (handle >= 0) {
            // The two lists grow together, so an event's handle and its path share one index; a
            // path that cannot be watched enters neither.
            m_watched.append(path);
            m_handles.append(handle);
        }
    }
}

OpenWatch::~OpenWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList OpenWatch::Opened()
{
    QStringList paths;
    if (m_fd < 0)
        return paths;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            const qsizetype index = m_handles.indexOf(event->wd);
            if ((event->mask & IN_OPEN) && index >= 0 && !paths.contains(m_watched[index]))
                paths.append(m_watched[index]);
            // Records vary in length: a name of len bytes may follow the fixed part, so the step
            // must include it to land on the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return paths;
}

// The line settings of a terminal, read through a descriptor of its own.
bool ReadLineSettings(const QString &device, termios &mode)
{
    // O_NOCTTY keeps the terminal from becoming the process's controlling one, and O_NONBLOCK
    // keeps the open from waiting for a carrier. An OpenWatch on the device sees this open too.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::tcgetattr(fd, &mode) == 0;
    ::close(fd);
    return ok;
}

QString DescribeLineSettings(const termios &mode)
{
    return QStringLiteral("speed %1/%2 iflag %3 oflag %4 cflag %5 lflag %6")
        .arg(cfgetispeed(&mode)).arg(cfgetospeed(&mode))
        .arg(mode.c_iflag, 0, 8).arg(mode.c_oflag, 0, 8).arg(mode.c_cflag, 0, 8).arg(mode.c_lflag, 0, 8);
}

bool SameLineSettings(const termios &a, const termios &b)
{
    // Fields are compared one by one, since padding bytes in the structure could differ between
    // equal settings.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
           && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b)
           && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

int OpenDescriptorsTo(const QString &device)
{
    // A terminal whose other side has gone is shown with " (deleted)" appended.
    const QByteArray path = QFile::encodeName(device);
    const QByteArray deleted = path + " (deleted)";
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed to list links whose target does not exist, as with a deleted
    // terminal.
    for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(name)).constData(), target, sizeof target);
        // readlink() adds no terminating zero, so the length bounds the text; a failed call gives
        // an empty link.
        const QByteArray link(target, length > 0 ? static_cast<qsizetype>(length) : 0);
        if (link == path || link == deleted)
            ++count;
    }
    return count;
}

double ProcessCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // For example, 2 s and 500000000 ns give 2000 + 500 = 2500 ms, summed over all threads.
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

long ProcessResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

bool ExclusiveModeReadable(int fd)
{
    int exclusive = 0;
    // Only these three errors mean the request is not supported; any other failure still counts as
    // readable.
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 || (errno != ENOSYS && errno != EINVAL && errno != ENOTTY);
}
