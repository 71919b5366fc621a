#include "boards/common/lineusers.h"

#include "platform/openfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace quorvel::boards::common {

namespace {

// The numbers in a folder of /proc, each a process or a descriptor, until each
// returns false.
template <typename Each>
void ForEachNumber(DIR *entries, const Each &each)
{
    while (const dirent *entry = ::readdir(entries)) {
        char *end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && number >= 0 && !each(number, entry->d_name))
            break;
    }
}

// Whether process pid has the node (device, inode) open: the node, not its device
// number, which a terminal of another devpts instance (a container's) has too.
bool HasOpen(long pid, dev_t device, ino_t inode)
{
    bool found = false;
    platform::ForEachOpenFile(pid, [&](const char *, const struct stat &info) {
        found = info.st_dev == device && info.st_ino == inode;
        return !found;
    });
    return found;
}

// The processes other than this one that have the node open, as far as this user
// may look (/proc/PID/fd of its own processes; every process's for root). A
// pseudo-terminal's slave only its owner and root may open to read and write.
std::vector<long> ProcessesWithOpen(dev_t device, ino_t inode)
{
    std::vector<long> processes;
    DIR *entries = ::opendir("/proc");
    if (!entries)
        return processes;
    const long self = static_cast<long>(::getpid());
    ForEachNumber(entries, [&](long pid, const char *) {
        if (pid != self && HasOpen(pid, device, inode))
            processes.push_back(pid);
        return true;
    });
    ::closedir(entries);
    return processes;
}

} // namespace

LineUsers::~LineUsers()
{
    Stop();
}

Status LineUsers::Watch(const std::string &slavePath, int slaveFd)
{
    Stop();
    struct stat node {};
    if (::fstat(slaveFd, &node) != 0)
        return Failure{"fstat " + slavePath + ": " + std::strerror(errno)};
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return Failure{std::string("inotify_init1: ") + std::strerror(errno)};
    // Every open, and the last close of each (a killed program's too); an open
    // refused (busy) is neither.
    if (::inotify_add_watch(m_fd, slavePath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        const Failure failure{"inotify_add_watch " + slavePath + ": " + std::strerror(errno)};
        Stop();
        return failure;
    }
    m_slave = slaveFd;
    m_device = node.st_dev;
    m_inode = node.st_ino;
    return Status::Ok();
}

void LineUsers::Stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_slave = -1;
    m_holders.clear();
    m_lookDue = false;
}

bool LineUsers::Update()
{
    if (m_fd < 0)
        return false;
    // The events only say that something happened: the kernel merges alike events
    // that come together and drops them when too many wait. Who has the terminal
    // open is then looked up: after an open (or a lost event) everywhere, which
    // takes milliseconds and so waits for Idle() unless a close needs it; after
    // closes only among those who had it, at once, so the next program finds the
    // line free the moment the last one is gone.
    bool closed = false;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            // Lost events may have held the last close.
            m_lookDue = m_lookDue || (event.mask & (IN_OPEN | IN_Q_OVERFLOW)) != 0;
            closed = closed || (event.mask & (IN_CLOSE | IN_Q_OVERFLOW)) != 0;
        }
    }
    if (!closed)
        return false;
    // With nobody known to have it, the close is of an open the last look did not
    // see: one made since, or one that ended while that look went through /proc.
    if (m_lookDue || m_holders.empty()) {
        LookEverywhere();
        if (!m_holders.empty())
            return false;
        LastClose();
        return true;
    }
    std::erase_if(m_holders, [this](long pid) { return !HasOpen(pid, m_device, m_inode); });
    if (!m_holders.empty())
        return false;
    int exclusive = 0;
    const bool wasExclusive = ::ioctl(m_slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    // Cleared at once, so that the next program finds the line free the moment the
    // last one is gone; then looked everywhere, for a process that got the terminal
    // without opening it (a child that inherited its parent's descriptor). That one
    // still has the line, and gets its exclusive mode back; what waited unread for it
    // went with the clear.
    LastClose();
    LookEverywhere();
    if (m_holders.empty())
        return true;
    if (wasExclusive)
        static_cast<void>(::ioctl(m_slave, TIOCEXCL));
    return false;
}

void LineUsers::Idle()
{
    if (m_fd >= 0 && m_lookDue)
        LookEverywhere();
}

void LineUsers::LookEverywhere()
{
    m_holders = ProcessesWithOpen(m_device, m_inode);
    m_lookDue = false;
}

void LineUsers::LastClose()
{
    // What was sent and never read first, so that whoever finds the line shared
    // finds it empty. A program that closed the port itself has cleared its exclusive
    // mode already; one that was killed has not.
    static_cast<void>(::tcflush(m_slave, TCIFLUSH));
    static_cast<void>(::ioctl(m_slave, TIOCNXCL));
}

} // namespace quorvel::boards::common
