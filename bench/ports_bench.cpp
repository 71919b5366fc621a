// quorvel-ports-bench: what `quorvel-cli ports` costs as the machine's lock table and
// the ports that lead somewhere grow.
//
//   quorvel-ports-bench --ports M --locks N --runs R QUORVEL-CLI
//
// Links M pseudo-terminals of its own as COM1..COMM in a port folder of its own (the
// other ports to a device that is not there), holds N POSIX record locks on a file of its own (each
// its own line in /proc/locks, as N flocks would be) in a process of its own, then
// runs QUORVEL-CLI ports R
// times and prints, for each run,
//   cpu_ms  the processor time (user and system) the run took
// No Qt: only the system's calls, so nothing of its own weighs on the figures.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "protocol/protocol.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::bench {
namespace {

[[noreturn]] void Fail(const std::string &why)
{
    std::fprintf(stderr, "quorvel-ports-bench: %s\n", why.c_str());
    std::exit(1);
}

int Number(const char *text, const char *option)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1'000'000)
        Fail(std::string(option) + ": not a number: " + text);
    return static_cast<int>(value);
}

double Milliseconds(const timeval &time)
{
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

} // namespace
} // namespace quorvel::bench

int main(int argc, char **argv)
{
    using namespace quorvel::bench;
    int ports = quorvel::protocol::kPortCount;
    int locks = 0;
    int runs = 5;
    const char *cli = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--ports" || argument == "--locks" || argument == "--runs") && i + 1 < argc) {
            const int value = Number(argv[++i], argument.c_str());
            (argument == "--ports" ? ports : argument == "--locks" ? locks : runs) = value;
        } else if (!cli && argument.rfind("--", 0) != 0) {
            cli = argv[i];
        } else {
            Fail("usage: quorvel-ports-bench --ports M --locks N --runs R QUORVEL-CLI");
        }
    }
    if (!cli || ports > quorvel::protocol::kPortCount)
        Fail("usage: quorvel-ports-bench --ports 0.." + std::to_string(quorvel::protocol::kPortCount)
             + " --locks N --runs R QUORVEL-CLI");

    char folderTemplate[] = "/tmp/quorvel-ports-bench-XXXXXX";
    const char *folder = ::mkdtemp(folderTemplate);
    if (!folder)
        Fail(std::string("cannot make a folder: ") + std::strerror(errno));
    std::vector<int> masters;
    std::vector<std::string> made;
    for (int port = quorvel::protocol::kFirstPort; port <= quorvel::protocol::kLastPort; ++port) {
        const std::string entry = std::string(folder) + "/" + quorvel::protocol::PortName(port);
        made.push_back(entry);
        // The other ports lead nowhere, rather than to the system's own ports.
        if (quorvel::protocol::PortIndex(port) >= ports) {
            if (::symlink("/nonexistent-quorvel-ports-bench/tty", entry.c_str()) != 0)
                Fail("cannot link " + entry + ": " + std::strerror(errno));
            continue;
        }
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            Fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
        masters.push_back(master);
        if (::symlink(::ptsname(master), entry.c_str()) != 0)
            Fail("cannot link " + entry + ": " + std::strerror(errno));
    }
    // The locks are held by a process of their own, so that no program measured
    // has the locked file open (closing it would cost it a walk through its locks).
    // Every other byte locked: locks that do not touch stay apart in the table.
    const std::string lockFile = std::string(folder) + "/locked";
    made.push_back(lockFile);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        Fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    const pid_t holder = ::fork();
    if (holder < 0)
        Fail(std::string("cannot start the lock holder: ") + std::strerror(errno));
    if (holder == 0) {
        ::close(ready[0]);
        const int locked = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        bool held = locked >= 0;
        for (int i = 0; held && i < locks; ++i) {
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = 2 * static_cast<off_t>(i);
            range.l_len = 1;
            held = ::fcntl(locked, F_SETLK, &range) == 0;
        }
        const char answer = held ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1)
            std::_Exit(1);
        for (;;)
            ::pause();  // until the bench ends it
    }
    ::close(ready[1]);
    char answer = 'n';
    if (::read(ready[0], &answer, 1) != 1 || answer != 'y')
        Fail("the lock holder could not take its locks");
    ::close(ready[0]);

    ::setenv("VELDOX_PORTS", folder, 1);
    for (int run = 0; run < runs; ++run) {
        const pid_t child = ::fork();
        if (child < 0)
            Fail(std::string("cannot start ") + cli + ": " + std::strerror(errno));
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::close(null);
            }
            ::execl(cli, cli, "ports", static_cast<char *>(nullptr));
            std::_Exit(127);
        }
        int status = 0;
        rusage usage {};
        if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            Fail(std::string(cli) + " ports failed");
        std::printf("cpu_ms %.3f\n", Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime));
    }

    ::kill(holder, SIGTERM);
    ::waitpid(holder, nullptr, 0);
    for (const int master : masters)
        ::close(master);
    for (const std::string &path : made)
        ::unlink(path.c_str());
    ::rmdir(folder);
    return 0;
}
