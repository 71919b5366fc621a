#include "pty.h"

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

namespace board {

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
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error = SystemError("posix_openpt");
        return false;
    }
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = SystemError("grantpt/unlockpt");
        Close();
        return false;
    }
    const char *name = ::ptsname(master_);
    if (!name) {
        error = SystemError("ptsname");
        Close();
        return false;
    }
    slavePath_ = name;
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = SystemError(("open " + slavePath_).c_str());
        Close();
        return false;
    }
    // Raw from the start: with echo on, the board's own output would come back to it
    // as commands before a program has configured the line.
    termios mode {};
    if (::tcgetattr(slave_, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::cfsetispeed(&mode, B38400);
        ::cfsetospeed(&mode, B38400);
        ::tcsetattr(slave_, TCSANOW, &mode);
    }
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = SystemError("fcntl");
        Close();
        return false;
    }
    return true;
}

void PseudoTerminal::Close()
{
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = -1;
    slave_ = -1;
    slavePath_.clear();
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
    path_ = path;
    target_ = target;
    return true;
}

void PortLink::Remove()
{
    if (path_.empty())
        return;
    char buffer[4096];
    const ssize_t length = ::readlink(path_.c_str(), buffer, sizeof buffer - 1);
    if (length >= 0 && std::string(buffer, static_cast<std::size_t>(length)) == target_)
        ::unlink(path_.c_str());
    path_.clear();
    target_.clear();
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

} // namespace board
