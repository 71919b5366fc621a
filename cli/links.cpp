#include "cli/links.h"

#include "cli/messages.h"
#include "cli/options.h"
#include "cli/portstatus.h"
#include "platform/pty.h"
#include "veldox/portfolder.h"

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

// The port named by the command's first argument, or a usage error's status.
std::optional<int> PortArgument(const QString &text, const CommandDeclaration &command, int &status)
{
    const std::optional<int> port = ParsePortArgument(text);
    if (!port)
        status = UsageError(QStringLiteral("'%1' is not a port name %2").arg(text, PortRangeText()), command);
    return port;
}

} // namespace

int RunLink(const QStringList &arguments, Output &out)
{
    CommandParser command(LinkCommand());
    if (!command.parse(arguments))
        return UsageError(command.error(), command.command());
    if (command.helpAsked()) {
        Print(out, HelpText(command.command()));
        return kExitOk;
    }
    const QStringList positional = command.positionalArguments();
    if (positional.size() != 2)
        return UsageError(positional.size() < 2 ? QStringLiteral("link needs a port and a device")
                                                : QStringLiteral("unexpected argument '%1'").arg(positional[2]),
                          command.command());
    int status = kExitOk;
    const std::optional<int> port = PortArgument(positional[0], command.command(), status);
    if (!port)
        return status;
    const QString given = positional[1];
    if (given.isEmpty())
        return UsageError(QStringLiteral("the device is empty"), command.command());

    const QString device = QDir::cleanPath(QDir::current().absoluteFilePath(given));
    const QString refusal = NotSerialReason(device);
    if (!refusal.isEmpty())
        return Failure(QStringLiteral("cannot link COM%1 to %2: %3").arg(*port).arg(given, refusal));

    // A kernel name (not itself a link) is replaced by its stable name, which stays
    // the same when the adapter is plugged in elsewhere or in another order.
    QString target = device;
    if (QFileInfo(device).canonicalFilePath() == device) {
        const QString stable = StableName(device);
        if (!stable.isEmpty())
            target = stable;
    }

    const QString folder = veldox::PortFolder();
    struct stat info {};
    if (!LStat(folder, info)) {
        int error = 0;
        if (!platform::MakeFolder(QFile::encodeName(folder).toStdString(), error))
            return Failure(QStringLiteral("cannot make the port folder %1: %2").arg(folder, qt_error_string(error)));
    }
    const QString problem = veldox::PortFolderProblem();
    if (!problem.isEmpty())
        return Failure(QStringLiteral("cannot link COM%1: %2").arg(*port).arg(problem));

    const QString entry = veldox::PortEntryPath(*port);
    platform::LinkFailure failure;
    if (!platform::ReplaceWithLink(QFile::encodeName(entry).toStdString(), QFile::encodeName(target).toStdString(),
                                   failure)) {
        if (failure.replacing)
            return Failure(QStringLiteral("cannot link %1: %2").arg(entry, qt_error_string(failure.error)));
        return Failure(QStringLiteral("cannot link COM%1 in %2: %3").arg(*port).arg(folder, qt_error_string(failure.error)));
    }
    PrintLine(out, PortLine(ExaminePort(*port)));
    return kExitOk;
}

int RunUnlink(const QStringList &arguments, Output &out)
{
    CommandParser command(UnlinkCommand());
    if (!command.parse(arguments))
        return UsageError(command.error(), command.command());
    if (command.helpAsked()) {
        Print(out, HelpText(command.command()));
        return kExitOk;
    }
    const QStringList positional = command.positionalArguments();
    if (positional.size() != 1)
        return UsageError(positional.isEmpty() ? QStringLiteral("unlink needs a port")
                                               : QStringLiteral("unexpected argument '%1'").arg(positional[1]),
                          command.command());
    int status = kExitOk;
    const std::optional<int> port = PortArgument(positional[0], command.command(), status);
    if (!port)
        return status;

    const QString problem = veldox::PortFolderProblem();
    if (!problem.isEmpty())
        return Failure(QStringLiteral("cannot unlink COM%1: %2").arg(*port).arg(problem));
    const QString entry = veldox::PortEntryPath(*port);
    struct stat info {};
    if (!LStat(entry, info)) {
        if (errno != ENOENT)
            return Failure(QStringLiteral("cannot unlink %1: %2").arg(entry, qt_error_string(errno)));
        PrintError(QStringLiteral("%1: COM%2 has no entry in %3; nothing removed\n")
                       .arg(QString::fromLatin1(kProgram))
                       .arg(*port)
                       .arg(veldox::PortFolder()));
    } else if (S_ISDIR(info.st_mode)) {
        return Failure(QStringLiteral("cannot unlink %1: it is a folder, not a port entry").arg(entry));
    } else if (::unlink(QFile::encodeName(entry).constData()) != 0) {
        return Failure(QStringLiteral("cannot unlink %1: %2").arg(entry, qt_error_string(errno)));
    }
    PrintLine(out, PortLine(ExaminePort(*port)));
    return kExitOk;
}

} // namespace cli
