/*
 * Creates a pseudo-terminal pair, owns both descriptors and drains what arrives on the master.
 * Open drops an earlier pair first, and each failing step closes what was opened before it, so a
 * failed Open leaves the object closed. The value -1 marks a side that is not open, which makes
 * Close and ReleaseSlave harmless to repeat.
 */
#include "platform/pty.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace quorvel::platform {

namespace {

Failure SystemError(const std::string &what)
{
    return Failure{what + ": " + std::strerror(errno)};
}

} // namespace

PseudoTerminal::~PseudoTerminal()
{
    Close();
}

Status PseudoTerminal::Open()
{
    Close();
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return SystemError("posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        // The message is built before Close, whose own system calls may change errno.
        const Failure failure = SystemError("grantpt/unlockpt");
        Close();
        return failure;
    }
    const char *name = ::ptsname(m_master);
    if (!name) {
        const Failure failure = SystemError("ptsname");
        Close();
        return failure;
    }
    m_slavePath = name;
    m_slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        const Failure failure = SystemError("open " + m_slavePath);
        Close();
        return failure;
    }
    // Raw from the start: with echo on, the board's own output would come back to it
    // as commands before a program has configured the line.
    termios mode {};
    if (::tcgetattr(m_slave, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::cfsetispeed(&mode, B38400);
        ::cfsetospeed(&mode, B38400);
        ::tcsetattr(m_slave, TCSANOW, &mode);
    }
    // The other flags are kept. ReadWaiting depends on O_NONBLOCK: without it, its last read would
    // wait for input instead of returning.
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        const Failure failure = SystemError("fcntl");
        Close();
        return failure;
    }
    return Status::Ok();
}

void PseudoTerminal::ReleaseSlave()
{
    if (m_slave >= 0)
        ::close(m_slave);
    // Forgetting the number keeps a later Close from closing a descriptor that has since been
    // given to something else.
    m_slave = -1;
}

void PseudoTerminal::Close()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = -1;
    m_slave = -1;
    m_slavePath.clear();
}

void PseudoTerminal::ReadWaiting(const std::function<void(const std::uint8_t *bytes, std::size_t count)> &take) const
{
    if (m_master < 0)
        return;
    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t count = ::read(m_master, buffer, sizeof buffer);
        if (count <= 0)
            return;  // EAGAIN: all read
        take(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace quorvel::platform
