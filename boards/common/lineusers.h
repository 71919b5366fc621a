// What a board's terminal is left with when the last program on it goes: a serial
// adapter's terminal goes away with its last close, and with it what that program
// left (the exclusive mode Qt Serial Port sets at open, the bytes it did not read).
// A board's pseudo-terminal lives on while the board holds it, so a program killed
// outright would leave it exclusive, and every later open by anyone but root would
// fail "Device or resource busy". LineUsers sees every open and close of the
// terminal (inotify: a killed program's close too, when the kernel closes its
// files) and knows which processes have it open; when none has any more, it does
// what an adapter's last close does.
#pragma once

#include "result/result.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvel::boards::common {

class LineUsers
{
public:
    LineUsers() = default;
    ~LineUsers();
    LineUsers(const LineUsers &) = delete;
    LineUsers &operator=(const LineUsers &) = delete;

    // Watches the terminal at slavePath, which the board holds open as slaveFd.
    Status Watch(const std::string &slavePath, int slaveFd);
    void Stop();

    // Readable when opens or closes wait to be looked at (for poll); -1 when not watching.
    int Fd() const { return m_fd; }
    // Takes in the opens and closes that wait. After closes, looks which of the
    // processes that had the terminal open still have (everywhere, when it has been
    // opened since the last look); when none has, drops what was sent to the
    // terminal and not read, and clears its exclusive mode (TIOCNXCL). True when
    // that happened: the last program has gone, and what the board still meant to
    // send it has nobody to go to. Never blocks.
    bool Update();
    // Looks everywhere (all of /proc, some milliseconds) for who has the terminal
    // open, when it was opened since the last look: for when the board has nothing
    // to send, so that no answer waits for it.
    void Idle();

private:
    void LastClose();
    void LookEverywhere();

    int m_fd = -1;
    int m_slave = -1;
    dev_t m_device = 0;  // the terminal's node, as stat gives it
    ino_t m_inode = 0;
    std::vector<long> m_holders;  // the processes other than the board's that have it open
    bool m_lookDue = false;       // opened since m_holders was found
};

} // namespace quorvel::boards::common
