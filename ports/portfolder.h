// The port folder: a directory of entries named COMn, normally symbolic links to
// USB serial adapters or pseudo-terminals, which map the library's port numbers to
// devices. The simulated board puts its link there; the library looks there first.
#pragma once

#include "result/result.h"

#include <QString>

namespace quorvel::ports {

// The folder named by VELDOX_PORTS, else $XDG_CONFIG_HOME/veldox, else
// $HOME/.config/veldox. The environment is read at every call. Empty or relative
// values of XDG_CONFIG_HOME are ignored, as the XDG convention asks. With HOME unset
// or empty the home folder comes from the password database.
QString PortFolder();

// Whether the folder in force can be used: ok when it can be searched, and for a
// default folder (not named by VELDOX_PORTS) that does not exist; else the reason
// is one phrase naming it, for example "port folder /etc/passwd: Not a directory".
// A folder named by VELDOX_PORTS must exist.
Status CheckPortFolder();

// The folder entry for port n: PortFolder()/COMn.
QString PortEntryPath(int port);

// The operating system's own name for port n when the folder has no entry:
// /dev/ttyS<n-1> on Linux, COMn on Windows.
QString PlatformDeviceName(int port);

struct DeviceLocation
{
    // The folder entry that named the device, or empty when the platform name is used.
    QString entry;
    // The device to open, with symbolic links resolved. For a dangling link this is
    // the path the link points to, so a message can name it.
    QString device;
    // Set (to CheckPortFolder()'s reason) when the port folder cannot be used; then entry
    // and device are empty and nothing is to be opened: falling back to the
    // system's own port could reach whatever hangs on that line.
    QString problem;
    // The entry is a link to a network port (see networkaddress.h): device holds the
    // link's text, "rfc2217://HOST:PORT" or "tcp://HOST:PORT", which may still be
    // malformed. No device here is involved, so none is checked or locked.
    bool network = false;
};

// Where port n leads: the folder entry when one exists (even a dangling link, or a
// link to a network port), otherwise the platform name; nothing, with the problem,
// when the folder is unusable.
DeviceLocation ResolveDevice(int port);

} // namespace quorvel::ports
