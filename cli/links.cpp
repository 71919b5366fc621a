// quorvel-cli link and unlink: a port folder entry made to lead to a serial device,
// or taken away, and the port's line after it.
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/portstatus.h"
#include "ports/networkaddress.h"
#include "ports/portfolder.h"
#include "ports/portlink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cli {

namespace {

// Uses lstat so that the entry itself is examined, not what it leads to: a link whose device is
// unplugged, or whose text is a network URL, still counts as present. On false the reason is left
// in errno, which RunUnlink reads.
bool LStat(const QString &path, struct stat &info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Works out the link's text first, then readies the port folder, and replaces the entry last, so a
// refused DEVICE or an unusable folder returns before the old entry is touched.
int RunLink(const CommandParser &line, Output &out)
{
    const int port = line.ArgumentPort(0);
    const QString given = line.Argument(1);

    QString target;
    if (ports::LooksLikeUrl(given)) {
        // A port on another machine: only its form is checked, as connecting would
        // make the server there open the device.
        const Result<ports::NetworkAddress> address = ports::ParseNetworkAddress(given);
        if (!address)
            return UsageError(QStringLiteral("'%1' is not a network port: %2").arg(given, QString::fromStdString(address.Reason())),
                              line.Command());
        // The link's text becomes the URL built from the parsed address, not the words typed. It
        // names no file, so the entry is a link that leads nowhere in the file system.
        target = address->Url();
    } else {
        // The path is made absolute because a relative link would be resolved from the port
        // folder, not from where the command was run. Given ttyUSB0 while in /dev, device is
        // /dev/ttyUSB0.
        const QString device = QDir::cleanPath(QDir::current().absoluteFilePath(given));
        const QString refusal = NotSerialReason(device);
        if (!refusal.isEmpty())
            return Failure(QStringLiteral("cannot link %1 to %2: %3").arg(PortText(port), given, refusal));

        // A kernel name (not itself a link) is replaced by its stable name, which stays
        // the same when the adapter is plugged in elsewhere or in another order.
        target = device;
        // Equal paths mean that no part of device is a symbolic link. A /dev/serial/by-id/ name
        // resolves to something like /dev/ttyUSB0, so it differs and is kept as the user gave it.
        // With no stable name, target stays the kernel name.
        if (QFileInfo(device).canonicalFilePath() == device) {
            const QString stable = StableName(device);
            if (!stable.isEmpty())
                target = stable;
        }
    }

    const QString folder = ports::PortFolder();
    struct stat info {};
    // Only a folder path with nothing at it leads to MakeFolder; a link standing there, even a
    // dangling one, counts as present and is left for CheckPortFolder to judge.
    if (!LStat(folder, info)) {
        const Status made = ports::MakeFolder(QFile::encodeName(folder).toStdString());
        if (!made)
            return Failure(QStringLiteral("cannot make the port folder %1: %2").arg(folder, QString::fromStdString(made.Reason())));
    }
    // Checked for a folder just made as well as for one that was there, and before the entry is
    // replaced.
    if (const Status usable = ports::CheckPortFolder(); !usable)
        return Failure(QStringLiteral("cannot link %1: %2").arg(PortText(port), QString::fromStdString(usable.Reason())));

    const QString entry = ports::PortEntryPath(port);
    ports::LinkFailure failure;
    if (!ports::ReplaceWithLink(QFile::encodeName(entry).toStdString(), QFile::encodeName(target).toStdString(),
                                &failure)) {
        // failure.replacing picks what the message names: the entry's own path when putting the
        // link in place failed, otherwise the port and its folder.
        if (failure.replacing)
            return Failure(QStringLiteral("cannot link %1: %2").arg(entry, ErrorText(failure.error)));
        return Failure(QStringLiteral("cannot link %1 in %2: %3").arg(PortText(port), folder, ErrorText(failure.error)));
    }
    // The port is examined after the change, so the line shows what the entry now leads to.
    PrintLine(out, PortLine(ExaminePort(port)));
    return kExitOk;
}

// Unlike RunLink this never makes the port folder. An entry that is already absent is no failure,
// so running it twice ends with kExitOk both times.
int RunUnlink(const CommandParser &line, Output &out)
{
    const int port = line.ArgumentPort(0);

    if (const Status usable = ports::CheckPortFolder(); !usable)
        return Failure(QStringLiteral("cannot unlink %1: %2").arg(PortText(port), QString::fromStdString(usable.Reason())));
    const QString entry = ports::PortEntryPath(port);
    struct stat info {};
    if (!LStat(entry, info)) {
        // Only ENOENT means there is no entry; any other error leaves it unknown whether one
        // exists, so the command fails. In the ENOENT case control goes on to print the port's
        // line.
        if (errno != ENOENT)
            return Failure(QStringLiteral("cannot unlink %1: %2").arg(entry, ErrorText(errno)));
        PrintMessage(QStringLiteral("%1 has no entry in %2; nothing removed").arg(PortText(port), ports::PortFolder()));
    } else if (S_ISDIR(info.st_mode)) {
        // Because the entry was read with lstat, this is a real folder; a link to a folder goes on
        // to unlink, which removes the link and leaves its target alone.
        return Failure(QStringLiteral("cannot unlink %1: it is a folder, not a port entry").arg(entry));
    } else if (::unlink(QFile::encodeName(entry).constData()) != 0) {
        return Failure(QStringLiteral("cannot unlink %1: %2").arg(entry, ErrorText(errno)));
    }
    PrintLine(out, PortLine(ExaminePort(port)));
    return kExitOk;
}

} // namespace

CommandDeclaration LinkCommand()
{
    // The order of the arguments matters: RunLink reads COMn as argument 0 and DEVICE as argument
    // 1.
    return {
        QStringLiteral("link"),
        QStringLiteral("make COMn in the port folder a link to DEVICE"),
        QStringLiteral("Makes the entry COMn in the port folder (made if needed) a symbolic link to\n"
                       "DEVICE, replacing what was there, and prints the port's line as `ports` does.\n"
                       "A kernel name such as /dev/ttyUSB0 or /dev/ttyACM0 is linked by its stable\n"
                       "/dev/serial/by-id/ name when it has one. A DEVICE that is not a serial device\n"
                       "(a file, /dev/tty, a console, /dev/ptmx) is refused.\n"
                       "DEVICE may also be a port that another machine serves over the network, as\n"
                       "ser2net does: rfc2217://HOST:PORT (telnet with RFC 2217, which sets the line\n"
                       "from here) or tcp://HOST:PORT (the bytes as they are), HOST a name, an IPv4\n"
                       "address or an IPv6 address in brackets. Only its form is checked: nothing is\n"
                       "connected to."),
        {{QStringLiteral("COMn"), PortValue(), false, QStringLiteral("a port"), {}},
         {QStringLiteral("DEVICE"), TextValue(QStringLiteral("the device")), false, QStringLiteral("a device"), {}}},
        {},
        {},
        RunLink,
    };
}

// Built during static initialization, so nothing in main has to name the command; it is given the
// function LinkCommand, not a finished declaration.
const CommandRegistration kLink{LinkCommand, 20};

CommandDeclaration UnlinkCommand()
{
    return {
        QStringLiteral("unlink"),
        QStringLiteral("remove COMn from the port folder"),
        QStringLiteral("Removes the entry COMn from the port folder and prints the port's line as\n"
                       "`ports` does (COMn is then the system port again)."),
        {{QStringLiteral("COMn"), PortValue(), false, QStringLiteral("a port"), {}}},
        {},
        {},
        RunUnlink,
    };
}

const CommandRegistration kUnlink{UnlinkCommand, 30};

} // namespace quorvel::cli
