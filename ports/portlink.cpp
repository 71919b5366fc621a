#include "ports/portlink.h"

#include "protocol/protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::ports {

Status MakeFolder(const std::string &folder)
{
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST)
        return Status::Ok();
    if (errno != ENOENT)
        return Failure{std::strerror(errno)};
    // The parent: the folder without its last name (and the slashes after it).
    const std::size_t end = folder.find_last_not_of('/');
    const std::size_t slash = end == std::string::npos ? std::string::npos : folder.rfind('/', end);
    if (slash == std::string::npos || slash == 0)
        return Failure{std::strerror(ENOENT)};
    if (Status parent = MakeFolder(folder.substr(0, slash)); !parent)
        return parent;
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST)
        return Status::Ok();
    return Failure{std::strerror(errno)};
}

std::optional<std::string> ReadLink(const std::string &path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return std::nullopt;
    // st_size is the target's length on most file systems, 0 on some (/proc): a
    // buffer one byte longer than what is asked tells a whole read from a cut one.
    std::size_t size = std::max<std::size_t>(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1, 256);
    for (;;) {
        std::string target(std::min(size, kMaxLinkTarget + 1), '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        if (target.size() > kMaxLinkTarget)
            return std::nullopt;
        size = target.size() * 2;
    }
}

Status ReplaceWithLink(const std::string &path, const std::string &target, LinkFailure *failure)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string temporary = folder + "/." + name + "." + std::to_string(::getpid()) + ".tmp";
    ::unlink(temporary.c_str());
    const auto fail = [&](bool replacing) {
        const int error = errno;
        if (failure)
            *failure = {error, replacing, temporary};
        return Failure{(replacing ? "rename to " + path : "symlink " + temporary) + ": " + std::strerror(error)};
    };
    if (::symlink(target.c_str(), temporary.c_str()) != 0)
        return fail(false);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const Failure failed = fail(true);
        ::unlink(temporary.c_str());
        return failed;
    }
    return Status::Ok();
}

Status PortLink::Create(const std::string &folder, const std::string &name, const std::string &target)
{
    if (const Status made = MakeFolder(folder); !made)
        return Failure{"cannot create folder " + folder + ": " + made.Reason()};
    const std::string path = folder + "/" + name;
    if (Status linked = ReplaceWithLink(path, target); !linked)
        return linked;
    m_path = path;
    m_target = target;
    return Status::Ok();
}

void PortLink::Remove()
{
    if (m_path.empty())
        return;
    if (ReadLink(m_path) == m_target)
        ::unlink(m_path.c_str());
    m_path.clear();
    m_target.clear();
}

bool OpenAndLink(platform::PseudoTerminal &pty, PortLink &link, const std::string &folder, int port,
                 const char *program, const std::function<Status()> &beforeLink)
{
    if (const Status opened = pty.Open(); !opened) {
        std::fprintf(stderr, "%s: %s\n", program, opened.Reason().c_str());
        return false;
    }
    if (beforeLink) {
        if (const Status ready = beforeLink(); !ready) {
            std::fprintf(stderr, "%s: %s\n", program, ready.Reason().c_str());
            pty.Close();
            return false;
        }
    }
    const std::string name = protocol::PortName(port);
    if (const Status linked = link.Create(folder, name, pty.SlavePath()); !linked) {
        std::fprintf(stderr, "%s: %s\n", program, linked.Reason().c_str());
        pty.Close();
        return false;
    }
    std::printf("%s: %s -> %s in %s\n", program, name.c_str(), pty.SlavePath().c_str(), folder.c_str());
    std::fflush(stdout);
    return true;
}

} // namespace quorvel::ports
