#include "support/testpty.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

TestPty::TestPty()
{
    std::string error;
    if (!m_terminal.Open(error))
        qWarning("cannot open a pseudo-terminal: %s", error.c_str());
}

bool TestPty::write(const QByteArray &bytes)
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
        if (::poll(&watch, 1, 1000) <= 0)
            return false;
    }
    return m_terminal.IsOpen() && done == bytes.size();
}

QByteArray TestPty::read(int timeoutMs)
{
    QByteArray bytes;
    pollfd watch{m_terminal.Master(), POLLIN, 0};
    while (m_terminal.IsOpen() && ::poll(&watch, 1, timeoutMs) > 0 && (watch.revents & POLLIN)) {
        char buffer[256];
        const ssize_t count = ::read(m_terminal.Master(), buffer, sizeof buffer);
        if (count <= 0)
            break;
        bytes.append(buffer, static_cast<qsizetype>(count));
        timeoutMs = 0;
    }
    return bytes;
}

bool TestPty::lineSettings(struct termios &mode) const
{
    return m_terminal.IsOpen() && ::tcgetattr(m_terminal.Slave(), &mode) == 0;
}

int OpenDescriptorsTo(const QString &device)
{
    // A terminal whose other side has gone is shown with " (deleted)" appended.
    const QByteArray path = QFile::encodeName(device);
    const QByteArray deleted = path + " (deleted)";
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(name)).constData(), target, sizeof target);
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
