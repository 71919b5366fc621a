// A pseudo-terminal standing in for the board's serial line.
#pragma once

#include "result/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvel::platform {

class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // Opens a new terminal pair: the master non-blocking, the slave held open by the
    // board itself and put into raw mode.
    Status Open();
    // Closes both sides; a program still using the slave sees a hang-up.
    void Close();
    // Closes the board's own descriptor of the slave side. From then on the master
    // sees a hang-up (POLLHUP) whenever no program has the slave open, which tells a
    // board when a program opens its line.
    void ReleaseSlave();

    // Reads what waits on the master, a chunk at a time, handing each chunk to take as
    // it is read; returns once nothing more waits, or at once when the terminal is closed.
    void ReadWaiting(const std::function<void(const std::uint8_t *bytes, std::size_t count)> &take) const;

    bool IsOpen() const { return m_master >= 0; }
    int Master() const { return m_master; }
    // The board's own descriptor of the slave side, for reading its line settings.
    int Slave() const { return m_slave; }
    const std::string &SlavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    // Held so the master never sees a hang-up while no program has the slave open.
    int m_slave = -1;
    std::string m_slavePath;
};

} // namespace quorvel::platform
