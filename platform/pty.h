// A pseudo-terminal standing in for the board's serial line, and its link in the port folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // Opens a new terminal pair: the master non-blocking, the slave held open by the
    // board itself and put into raw mode. False, with error set, on failure.
    bool Open(std::string &error);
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

// mkdir -p: makes folder and every missing folder above it. False, with error set to
// the system's error number, when one cannot be made.
bool MakeFolder(const std::string &folder, int &error);

// Why ReplaceWithLink failed.
struct LinkFailure
{
    int error = 0;          // the system's error number
    bool replacing = false; // false: the link could not be made beside path; true: it
                            // was made but could not take path's place
    std::string temporary;  // the temporary name it was made under
};

// Makes path a symbolic link to target, replacing what is there: the link is made
// under a temporary name beside it (".NAME.PID.tmp") and renamed over path, so path
// is never missing or half made. The folder must exist. False, with failure set, when
// either step fails; no temporary link is left behind.
bool ReplaceWithLink(const std::string &path, const std::string &target, LinkFailure &failure);

// A symbolic link entry -> target in a folder, replaced atomically when it exists
// and removed again only while it still points to the same target.
class PortLink
{
public:
    // Creates the folder when missing, then links folder/name to target.
    bool Create(const std::string &folder, const std::string &name, const std::string &target,
                std::string &error);
    // Removes the link if it still points to the target it was made for.
    void Remove();

    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_target;
};

// Opens a fresh terminal, links it as COM<port> in folder and reports the link on
// stdout as "<program>: COMn -> DEVICE in FOLDER", the line tests and scripts wait
// for. False after printing why on stderr.
bool OpenAndLink(PseudoTerminal &pty, PortLink &link, const std::string &folder, int port,
                 const char *program);

} // namespace platform
