// Writing the port folder: a port's entry made a link to its device (replaced
// atomically by quorvel-cli link; made only where it is free by the boards), and the
// folder made when missing.
#pragma once

#include "platform/pty.h"
#include "result/result.h"

#include <functional>
#include <optional>
#include <string>

namespace quorvel::ports {

// mkdir -p: makes folder and every missing folder above it. The failure's reason is
// the system's ("Not a directory").
Status MakeFolder(const std::string &folder);

// What the symbolic link at path points to, as written in it, however long (up to
// kMaxLinkTarget bytes, past any length a file system keeps); no value when path is
// no symbolic link or cannot be read.
inline constexpr std::size_t kMaxLinkTarget = 1 << 20;
std::optional<std::string> ReadLink(const std::string &path);

// Why ReplaceWithLink failed.
struct LinkFailure
{
    int error = 0;          // the system's error number
    bool replacing = false; // false: the link could not be made beside path; true: it
                            // was made but could not take path's place
    std::string temporary;  // the temporary name it was made under
};

// Makes path a symbolic link to target, replacing what is there: the link is made
// under a temporary name beside it (".NAME.PID.tmp", or with a number after the PID
// where that is taken, which stays as it is) and renamed over path, so path is never
// missing or half made. The folder must exist. When either step fails no
// temporary link is left behind; the reason names the step ("symlink TEMPORARY: ...",
// "rename to PATH: ..."), and failure, when given, tells it apart for callers that
// word it their own way.
Status ReplaceWithLink(const std::string &path, const std::string &target, LinkFailure *failure = nullptr);

// A board's own link entry -> target in a folder. It is made only where the entry
// is free (nothing there, or a board's leftover link), never over the user's own
// entry, and removed again only while it still points to the same target.
class PortLink
{
public:
    // Creates the folder when missing, then links folder/name to target. A taken
    // entry is left as it is, and no other name is tried: the reason says what holds
    // it and which ports are free ("COM2 is taken: PATH leads to /dev/ttyUSB0, and is
    // left as it is; start the board with --port and a free port (COM1, COM3), ...").
    Status Create(const std::string &folder, const std::string &name, const std::string &target);
    // Removes the link if it still points to the target it was made for.
    void Remove();

    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_target;
};

// Opens a fresh terminal, links it as COM<port> in folder and reports the link on
// stdout as "<program>: COMn -> DEVICE in FOLDER", the line tests and scripts wait
// for. beforeLink, when given, runs between the open and the link, while no program
// can know the terminal yet; a failure there is reported as any other. False after
// printing why on stderr (a taken entry as Create words it).
bool OpenAndLink(platform::PseudoTerminal &pty, PortLink &link, const std::string &folder, int port,
                 const char *program, const std::function<Status()> &beforeLink = {});

} // namespace quorvel::ports
