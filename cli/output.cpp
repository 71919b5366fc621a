#include "cli/output.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quorvel::cli {

bool Output::WaitUntilWritable()
{
    pollfd watch[2] = {{m_fd, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watch, m_stopFd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return true;  // the write itself says what is wrong
        }
        // Writable, or an error or hang-up that the write will report.
        if (watch[0].revents != 0)
            return true;
        if (watch[1].revents & POLLNVAL) {
            m_stopFd = -1;
            continue;
        }
        if (watch[1].revents != 0) {
            m_stopped = true;
            return false;
        }
    }
}

bool Output::Write(std::string_view text)
{
    if (Failed())
        return false;
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // A write is only started on a descriptor that takes at least some of it: a
        // write that then blocks on the rest ends early when a signal comes (with
        // what it wrote), so the stop is seen here before the next one.
        if (!WaitUntilWritable())
            return false;
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            m_error = errno;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void KeepStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Open the other way round on purpose: writing to a standard output or error
        // that was closed still fails (EBADF), as it would have on the closed one.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace quorvel::cli
