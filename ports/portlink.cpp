#include "ports/portlink.h"

#include "protocol/protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quorvel::ports {

Status MakeFolder(const std::string &folder)
{
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST)
        return Status::Ok();
    // Only ENOENT can be cured by making the parent first.
    if (errno != ENOENT)
        return Failure{std::strerror(errno)};
    // The parent: the folder without its last name (and the slashes after it).
    const std::size_t end = folder.find_last_not_of('/');
    // For "/a/b/" end is 3 and slash is 2, so the parent is "/a".
    const std::size_t slash = end == std::string::npos ? std::string::npos : folder.rfind('/', end);
    // "x" and "/x" have no parent left to make, which ends the recursion.
    if (slash == std::string::npos || slash == 0)
        return Failure{std::strerror(ENOENT)};
    if (Status parent = MakeFolder(folder.substr(0, slash)); !parent)
        return parent;
    // EEXIST counts as success again: another process may have made the folder meanwhile.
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

namespace {

// Hidden names beside path, ".NAME.PID.SUFFIX", then with a number after the PID,
// tried in turn by make until it succeeds or fails for another reason than a name
// taken (a killed run's, or anyone's, which stays as it is). Gives the last name
// tried and whether make succeeded there, errno as make left it.
template <typename Make>
std::pair<std::string, bool> TryHiddenNames(const std::string &path, const std::string &suffix, const Make &make)
{
    constexpr int kAttempts = 100;
    const std::size_t slash = path.rfind('/');
    const std::string stem =
        path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." + std::to_string(::getpid());
    std::string name;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        name = stem + (attempt == 0 ? "" : "." + std::to_string(attempt)) + "." + suffix;
        if (make(name))
            return {name, true};
        if (errno != EEXIST)
            break;
    }
    return {name, false};
}

} // namespace

Status ReplaceWithLink(const std::string &path, const std::string &target, LinkFailure *failure)
{
    const std::pair<std::string, bool> tried = TryHiddenNames(
        path, "tmp", [&target](const std::string &name) { return ::symlink(target.c_str(), name.c_str()) == 0; });
    const std::string &temporary = tried.first;
    const auto fail = [&](bool replacing) {
        const int error = errno;
        if (failure)
            *failure = {error, replacing, temporary};
        return Failure{(replacing ? "rename to " + path : "symlink " + temporary) + ": " + std::strerror(error)};
    };
    if (!tried.second)
        return fail(false);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const Failure failed = fail(true);
        ::unlink(temporary.c_str());
        return failed;
    }
    return Status::Ok();
}

namespace {

// A name for a message line: control bytes written as \xNN, so it stays one line.
std::string Shown(const std::string &name)
{
    constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out;
}

bool IsPseudoTerminalName(const std::string &target)
{
    constexpr std::string_view prefix = "/dev/pts/";
    if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(target.begin() + static_cast<std::ptrdiff_t>(prefix.size()), target.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Moves what stands at path to a hidden name beside it (".NAME.PID.leftover", or with
// a number after the PID where that is taken) in one step that replaces nothing, and
// returns that name; a failure's kind is the system's error number (ENOENT: nothing
// was there).
Result<std::string, int> MoveAside(const std::string &path)
{
    const std::pair<std::string, bool> tried = TryHiddenNames(path, "leftover", [&path](const std::string &name) {
        return ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0;
    });
    if (tried.second)
        return tried.first;
    const int error = errno;
    if (error == EEXIST)
        return KindedFailure<int>{EEXIST, "every hidden name beside it is taken"};
    return KindedFailure<int>{error, std::strerror(error)};
}

// Takes the entry at path away when it is the one isOurs tells: whatever is at path
// is first moved aside in one step and asked there, so a link another program makes
// meanwhile is never the one removed; anything else is moved back. A failure's kind
// is the system's error number of the move aside, 0 when it could not be moved back.
template <typename IsOurs>
Result<bool, int> RemoveIfOurs(const std::string &path, IsOurs isOurs)
{
    const Result<std::string, int> aside = MoveAside(path);
    if (!aside)
        return aside.FailureKind() == ENOENT ? Result<bool, int>(false)
                                             : KindedFailure<int>{aside.FailureKind(), aside.Reason()};
    if (isOurs(*aside)) {
        ::unlink(aside->c_str());
        return true;
    }
    // Back under its name, unless another entry has taken the name meanwhile; that
    // one then stands, and this one stays beside it under the hidden name.
    if (::renameat2(AT_FDCWD, aside->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
        return KindedFailure<int>{
            0, Shown(path) + " changed while it was looked at; what stood there is now " + Shown(*aside)};
    return false;
}

// What stands at a port-folder entry, in words for a message: "leads to /dev/ttyUSB0",
// "is a file", "is a folder"; empty when nothing is there.
std::string DescribeEntry(const std::string &path)
{
    struct stat entry{};
    if (::lstat(path.c_str(), &entry) != 0)
        return {};
    if (S_ISLNK(entry.st_mode)) {
        const std::optional<std::string> target = ReadLink(path);
        return "leads to " + (target ? Shown(*target) : std::string("a name too long to read"));
    }
    if (S_ISDIR(entry.st_mode))
        return "is a folder";
    if (S_ISREG(entry.st_mode))
        return "is a file";
    return "is no link (a device, FIFO or socket)";
}

// True when path is what a board leaves behind when it is killed: a symbolic link to
// a pseudo-terminal (/dev/pts/N) that has gone. Such a link can lead nowhere useful
// again (the number goes to the next terminal opened), so a board may take its place.
bool IsLeftoverBoardLink(const std::string &path)
{
    const std::optional<std::string> target = ReadLink(path);
    if (!target || !IsPseudoTerminalName(*target))
        return false;
    struct stat device{};
    return ::stat(target->c_str(), &device) != 0 && errno == ENOENT;
}

// The ports of COM1 to COM6 with no entry in folder (or only a board's leftover), as
// "COM1, COM3"; empty when none is.
std::string FreePorts(const std::string &folder)
{
    std::string names;
    for (int port = protocol::kFirstPort; port <= protocol::kLastPort; ++port) {
        const std::string path = folder + "/" + protocol::PortName(port);
        struct stat entry{};
        const bool none = ::lstat(path.c_str(), &entry) != 0 && errno == ENOENT;
        if (none || IsLeftoverBoardLink(path))
            names += (names.empty() ? "" : ", ") + protocol::PortName(port);
    }
    return names;
}

} // namespace

Status PortLink::Create(const std::string &folder, const std::string &name, const std::string &target)
{
    if (const Status made = MakeFolder(folder); !made)
        return Failure{"cannot create folder " + Shown(folder) + ": " + made.Reason()};
    const std::string path = folder + "/" + name;
    // A killed board's link may lead to the very terminal this board has just been
    // given (the lowest free number goes first): it is this board's link already.
    if (ReadLink(path) == target) {
        m_path = path;
        m_target = target;
        return Status::Ok();
    }
    if (IsLeftoverBoardLink(path)) {
        // Whether it is still one is asked again of what was moved aside.
        const Result<bool, int> removed = RemoveIfOurs(path, IsLeftoverBoardLink);
        if (!removed && removed.FailureKind() != 0)
            return Failure{name + " is a killed board's link: " + Shown(path) + " " + DescribeEntry(path)
                           + ", a terminal that has gone, but cannot be moved aside: " + removed.Reason()};
        if (!removed)
            return removed.ToStatus();
    }
    // symlink() makes the entry only where there is none, in one step: nothing the
    // user put there is ever replaced.
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        const int error = errno;
        if (error != EEXIST)
            return Failure{"symlink " + Shown(path) + ": " + std::strerror(error)};
        // No other port is picked in its place: the user says which.
        const std::string freePorts = FreePorts(folder);
        const std::string other =
            freePorts.empty() ? "a port that has no entry there" : "a free port (" + freePorts + ")";
        return Failure{name + " is taken: " + Shown(path) + " " + DescribeEntry(path)
                       + ", and is left as it is; start the board with --port and " + other
                       + ", or remove the entry first if it is not wanted (quorvel-cli unlink " + name + ")"};
    }
    m_path = path;
    m_target = target;
    return Status::Ok();
}

void PortLink::Remove()
{
    if (m_path.empty())
        return;
    // Moved aside first: a link another program puts there meanwhile is never the one
    // removed.
    const auto isOurs = [this](const std::string &aside) { return ReadLink(aside) == m_target; };
    if (isOurs(m_path))
        static_cast<void>(RemoveIfOurs(m_path, isOurs));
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
    std::printf("%s: %s -> %s in %s\n", program, name.c_str(), pty.SlavePath().c_str(), Shown(folder).c_str());
    std::fflush(stdout);
    return true;
}

} // namespace quorvel::ports
