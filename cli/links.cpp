#include "cli/links.h"

#include "cli/messages.h"
#include "cli/options.h"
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

namespace cli {

namespace {

bool LStat(const QString &path, struct stat &info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The command line of link or unlink, read against its declaration: the port its
// first argument names, and all its arguments. No port where the command ends here,
// with status its exit status (a usage error, or its help printed on out). A line
// with fewer arguments than declared is refused with missing.
struct PortCommandLine
{
    std::optional<int> port;
    QStringList arguments;
    int status = kExitOk;
};

PortCommandLine ReadPortCommandLine(const CommandDeclaration &declaration, const QStringList &arguments,
                                    const QString &missing, Output &out)
{
    PortCommandLine line;
    CommandParser command(declaration);
    if (!command.parse(arguments)) {
        line.status = UsageError(command.error(), declaration);
        return line;
    }
    if (command.helpAsked()) {
        Print(out, HelpText(declaration));
        return line;
    }
    line.arguments = command.positionalArguments();
    const qsizetype count = declaration.arguments.size();
    if (line.arguments.size() != count) {
        line.status = UsageError(line.arguments.size() < count
                                     ? missing
                                     : QStringLiteral("unexpected argument '%1'").arg(line.arguments[count]),
                                 declaration);
        return line;
    }
    line.port = ParsePortArgument(line.arguments[0]);
    if (!line.port)
        line.status
            = UsageError(QStringLiteral("'%1' is not a port name %2").arg(line.arguments[0], PortRangeText()), declaration);
    return line;
}

} // namespace

int RunLink(const QStringList &arguments, Output &out)
{
    const PortCommandLine line
        = ReadPortCommandLine(LinkCommand(), arguments, QStringLiteral("link needs a port and a device"), out);
    if (!line.port)
        return line.status;
    const int port = *line.port;
    const QString given = line.arguments[1];
    if (given.isEmpty())
        return UsageError(QStringLiteral("the device is empty"), LinkCommand());

    QString target;
    if (quorvel::ports::LooksLikeUrl(given)) {
        // A port on another machine: only its form is checked, as connecting would
        // make the server there open the device.
        const quorvel::Result<quorvel::ports::NetworkAddress> address = quorvel::ports::ParseNetworkAddress(given);
        if (!address)
            return UsageError(QStringLiteral("'%1' is not a network port: %2").arg(given, QString::fromStdString(address.Reason())),
                              LinkCommand());
        target = address->Url();
    } else {
        const QString device = QDir::cleanPath(QDir::current().absoluteFilePath(given));
        const QString refusal = NotSerialReason(device);
        if (!refusal.isEmpty())
            return Failure(QStringLiteral("cannot link COM%1 to %2: %3").arg(port).arg(given, refusal));

        // A kernel name (not itself a link) is replaced by its stable name, which stays
        // the same when the adapter is plugged in elsewhere or in another order.
        target = device;
        if (QFileInfo(device).canonicalFilePath() == device) {
            const QString stable = StableName(device);
            if (!stable.isEmpty())
                target = stable;
        }
    }

    const QString folder = quorvel::ports::PortFolder();
    struct stat info {};
    if (!LStat(folder, info)) {
        const quorvel::Status made = quorvel::ports::MakeFolder(QFile::encodeName(folder).toStdString());
        if (!made)
            return Failure(QStringLiteral("cannot make the port folder %1: %2").arg(folder, QString::fromStdString(made.Reason())));
    }
    if (const quorvel::Status usable = quorvel::ports::CheckPortFolder(); !usable)
        return Failure(QStringLiteral("cannot link COM%1: %2").arg(port).arg(QString::fromStdString(usable.Reason())));

    const QString entry = quorvel::ports::PortEntryPath(port);
    quorvel::ports::LinkFailure failure;
    if (!quorvel::ports::ReplaceWithLink(QFile::encodeName(entry).toStdString(), QFile::encodeName(target).toStdString(),
                                         &failure)) {
        if (failure.replacing)
            return Failure(QStringLiteral("cannot link %1: %2").arg(entry, qt_error_string(failure.error)));
        return Failure(QStringLiteral("cannot link COM%1 in %2: %3").arg(port).arg(folder, qt_error_string(failure.error)));
    }
    PrintLine(out, PortLine(ExaminePort(port)));
    return kExitOk;
}

int RunUnlink(const QStringList &arguments, Output &out)
{
    const PortCommandLine line
        = ReadPortCommandLine(UnlinkCommand(), arguments, QStringLiteral("unlink needs a port"), out);
    if (!line.port)
        return line.status;
    const int port = *line.port;

    if (const quorvel::Status usable = quorvel::ports::CheckPortFolder(); !usable)
        return Failure(QStringLiteral("cannot unlink COM%1: %2").arg(port).arg(QString::fromStdString(usable.Reason())));
    const QString entry = quorvel::ports::PortEntryPath(port);
    struct stat info {};
    if (!LStat(entry, info)) {
        if (errno != ENOENT)
            return Failure(QStringLiteral("cannot unlink %1: %2").arg(entry, qt_error_string(errno)));
        PrintMessage(QStringLiteral("COM%1 has no entry in %2; nothing removed").arg(port).arg(quorvel::ports::PortFolder()));
    } else if (S_ISDIR(info.st_mode)) {
        return Failure(QStringLiteral("cannot unlink %1: it is a folder, not a port entry").arg(entry));
    } else if (::unlink(QFile::encodeName(entry).constData()) != 0) {
        return Failure(QStringLiteral("cannot unlink %1: %2").arg(entry, qt_error_string(errno)));
    }
    PrintLine(out, PortLine(ExaminePort(port)));
    return kExitOk;
}

} // namespace cli
