#include "platform/pty.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

std::string SystemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

PseudoTerminal::~PseudoTerminal()
{
    Close();
}

bool PseudoTerminal::Open(std::string &error)
{
    Close();
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        error = SystemError("posix_openpt");
        return false;
    }
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        error = SystemError("grantpt/unlockpt");
        Close();
        return false;
    }
    const char *name = ::ptsname(m_master);
    if (!name) {
        error = SystemError("ptsname");
        Close();
        return false;
    }
    m_slavePath = name;
    m_slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        error = SystemError(("open " + m_slavePath).c_str());
        Close();
        return false;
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
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = SystemError("fcntl");
        Close();
        return false;
    }
    return true;
}

void PseudoTerminal::ReleaseSlave()
{
    if (m_slave >= 0)
        ::close(m_slave);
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

bool PortLink::Create(const std::string &folder, const std::string &name, const std::string &target,
                      std::string &error)
{
    if (!QDir().mkpath(QFile::decodeName(folder.c_str()))) {
        error = "cannot create folder " + folder;
        return false;
    }
    const std::string path = folder + "/" + name;
    const std::string temporary = folder + "/." + name + "." + std::to_string(::getpid()) + ".tmp";
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        error = SystemError(("symlink " + temporary).c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = SystemError(("rename to " + path).c_str());
        ::unlink(temporary.c_str());
        return false;
    }
    m_path = path;
    m_target = target;
    return true;
}

void PortLink::Remove()
{
    if (m_path.empty())
        return;
    char buffer[4096];
    const ssize_t length = ::readlink(m_path.c_str(), buffer, sizeof buffer - 1);
    if (length >= 0 && std::string(buffer, static_cast<std::size_t>(length)) == m_target)
        ::unlink(m_path.c_str());
    m_path.clear();
    m_target.clear();
}

bool OpenAndLink(PseudoTerminal &pty, PortLink &link, const std::string &folder, int port,
                 const char *program)
{
    std::string error;
    if (!pty.Open(error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return false;
    }
    const std::string name = "COM" + std::to_string(port);
    if (!link.Create(folder, name, pty.SlavePath(), error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        pty.Close();
        return false;
    }
    std::printf("%s: %s -> %s in %s\n", program, name.c_str(), pty.SlavePath().c_str(), folder.c_str());
    std::fflush(stdout);
    return true;
}

} // namespace platform
