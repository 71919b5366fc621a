/*
 * Makes a pseudo-terminal pair that stands in for a serial line, and measures what a process does
 * to devices and to its own resources. Bytes written to the master come out at the slave path, and
 * what is sent there is read back from the master. Both ends stay open until hangUp(), which also
 * marks them closed for the later calls. OpenWatch must be built before the opens it is to report,
 * since inotify tells only of events after a watch is added. The free functions read terminal
 * settings and /proc afresh on each call.
 */
#include "testpty.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

TestPty::TestPty()
{
    // The slave cannot be opened until grantpt() and unlockpt() have succeeded. After a failure
    // hangUp() leaves both descriptors at -1, which write(), read() and lineSettings() test for.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        hangUp();
        return;
    }
    slavePath_ = QString::fromLocal8Bit(::ptsname(master_));
    // Held open for the object's life: on Linux the master reports a hang-up once no slave
    // descriptor is left.
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode {};
    // cfmakeraw() changes only some of the flags, so it starts from the current settings. Raw mode
    // stops echo and newline translation, which would alter the bytes.
    if (slave_ < 0 || ::tcgetattr(slave_, &mode) != 0) {
        hangUp();
        return;
    }
    ::cfmakeraw(&mode);
    ::tcsetattr(slave_, TCSANOW, &mode);
}

TestPty::~TestPty()
{
    hangUp();
}

bool TestPty::write(const QByteArray &bytes)
{
    // A partial write counts as a failure.
    return master_ >= 0 && ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

QByteArray TestPty::read(int timeoutMs)
{
    QByteArray bytes;
    pollfd watch{master_, POLLIN, 0};
    // Only the first wait uses the caller's timeout. After data has come it drops to 0, so the
    // loop takes what is already there and returns.
    while (master_ >= 0 && ::poll(&watch, 1, timeoutMs) > 0 && (watch.revents & POLLIN)) {
        char buffer[256];
        const ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count <= 0)
            break;
        bytes.append(buffer, static_cast<qsizetype>(count));
        timeoutMs = 0;
    }
    return bytes;
}

void TestPty::hangUp()
{
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    // With -1 in both, a second call, such as the destructor's, closes nothing.
    slave_ = -1;
    master_ = -1;
}

bool TestPty::lineSettings(struct termios &mode) const
{
    return slave_ >= 0 && ::tcgetattr(slave_, &mode) == 0;
}

OpenWatch::OpenWatch(const QStringList &paths)
{
    // Non-blocking, so that the read loop in opened() ends when the queue is empty.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return;
    for (const QString &path : paths) {
        const int handle = ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN);
        // The two lists grow together: an index found in handles_ names the path in watched_.
        if (handle >= 0) {
            watched_.append(path);
            handles_.append(handle);
        }
    }
}

OpenWatch::~OpenWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QStringList OpenWatch::opened()
{
    QStringList paths;
    if (fd_ < 0)
        return paths;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            const qsizetype index = handles_.indexOf(event->wd);
            // An event without a known handle, such as a queue overflow with wd -1, gets index -1
            // and is passed over.
            if ((event->mask & IN_OPEN) && index >= 0 && !paths.contains(watched_[index]))
                paths.append(watched_[index]);
            // Events vary in length: len counts the name bytes that follow the header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return paths;
}

// The line settings of a terminal, read through a descriptor of its own.
bool ReadLineSettings(const QString &device, termios &mode)
{
    // O_NONBLOCK keeps the open from waiting for a carrier signal.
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
    // Compared field by field, since padding in the structure may differ between equal settings.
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
    // QDir::System is needed to list links to devices and links whose target is gone.
    for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[4096];
        // readlink() adds no terminating zero, so the length bounds the text.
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
    // For "VmRSS:   1234 kB", mid(6) drops the label, trimming leaves "1234 kB" and the first word
    // gives 1234.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}
