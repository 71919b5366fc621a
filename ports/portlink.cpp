#include "ports/portlink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::ports {

bool MakeFolder(const std::string &folder, int &error)
{
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT) {
        error = errno;
        return false;
    }
    // The parent: the folder without its last name (and the slashes after it).
    const std::size_t end = folder.find_last_not_of('/');
    const std::size_t slash = end == std::string::npos ? std::string::npos : folder.rfind('/', end);
    if (slash == std::string::npos || slash == 0) {
        error = ENOENT;
        return false;
    }
    if (!MakeFolder(folder.substr(0, slash), error))
        return false;
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST)
        return true;
    error = errno;
    return false;
}

bool ReplaceWithLink(const std::string &path, const std::string &target, LinkFailure &failure)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string temporary = folder + "/." + name + "." + std::to_string(::getpid()) + ".tmp";
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        failure = {errno, false, temporary};
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = {errno, true, temporary};
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool PortLink::Create(const std::string &folder, const std::string &name, const std::string &target,
                      std::string &error)
{
    int folderError = 0;
    if (!MakeFolder(folder, folderError)) {
        error = "cannot create folder " + folder + ": " + std::strerror(folderError);
        return false;
    }
    const std::string path = folder + "/" + name;
    LinkFailure failure;
    if (!ReplaceWithLink(path, target, failure)) {
        error = (failure.replacing ? "rename to " + path : "symlink " + failure.temporary) + ": "
            + std::strerror(failure.error);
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

bool OpenAndLink(platform::PseudoTerminal &pty, PortLink &link, const std::string &folder, int port,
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

} // namespace quorvel::ports
