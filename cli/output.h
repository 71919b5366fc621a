// The descriptor every command's text goes to, and the standard descriptors kept
// open from the start.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quorvel::cli {

// Where text goes: a file descriptor written with plain write calls, so that a
// capture's text is handed to the system as soon as it is ready, nothing waits in a
// buffer, and every failure is seen.
class Output
{
public:
    // name is what messages call the output ("standard output", a file name).
    // stopFd is the stop signals' pipe (see platform/stopsignals.h), or -1: a write
    // that cannot go on (a reader that does not read, a stopped terminal) waits
    // until the descriptor takes more or a stop signal comes, whichever is first.
    explicit Output(int fd, std::string name = "standard output", int stopFd = -1)
        : m_fd(fd), m_name(std::move(name)), m_stopFd(stopFd) {}

    // False when the text was not all written: on a write error (Error() is then
    // the system's error number), or when a stop signal came while the write was
    // blocked (Stopped() is then true, and part of the text may have gone out).
    // A descriptor that takes more as it comes is written to the end, whatever
    // signals arrive meanwhile.
    bool Write(std::string_view text);
    int Error() const { return m_error; }
    bool Stopped() const { return m_stopped; }
    // Nothing is written once a write has failed.
    bool Failed() const { return m_error != 0 || m_stopped; }
    const std::string &Name() const { return m_name; }

private:
    bool WaitUntilWritable();

    int m_fd;
    std::string m_name;
    int m_stopFd;
    int m_error = 0;
    bool m_stopped = false;
};

// Makes sure descriptors 0 to 2 are open, before anything else opens one: a closed
// standard output would otherwise be handed out again (to the first file or socket
// the program opens), and the text meant for it would go there. A closed one gets
// /dev/null opened so that using it still fails.
void KeepStandardDescriptors();

} // namespace quorvel::cli
