#include "cli/commands.h"

#include "cli/capturecommand.h"
#include "cli/captureoutput.h"
#include "cli/flash.h"
#include "cli/links.h"
#include "cli/messages.h"
#include "cli/show.h"

#include <unistd.h>

namespace cli {

namespace {

// The commands, by the word that names them.
struct Command
{
    const char *name;
    int (*run)(const QStringList &arguments, Output &out);
};

const Command kCommands[] = {
    {"ports", RunPorts},
    {"link", RunLink},
    {"unlink", RunUnlink},
    {"capture", RunCapture},
    {"flash", RunFlash},
};

int RunWord(const QString &word, const QStringList &commandArguments, Output &out)
{
    if (word == QStringLiteral("--help") || word == QStringLiteral("-h")) {
        if (!commandArguments.isEmpty())
            return UsageError(QStringLiteral("unexpected argument '%1'").arg(commandArguments.first()), MainUsage());
        Print(out, MainHelp());
        return kExitOk;
    }
    if (word == QStringLiteral("--version") || word == QStringLiteral("-v")) {
        if (!commandArguments.isEmpty())
            return UsageError(QStringLiteral("unexpected argument '%1'").arg(commandArguments.first()), MainUsage());
        Print(out, VersionText());
        return kExitOk;
    }
    for (const Command &command : kCommands)
        if (word == QLatin1String(command.name))
            return command.run(commandArguments, out);
    if (word.startsWith(QLatin1Char('-')))
        return UsageError(QStringLiteral("unknown option '%1' (a command comes first)").arg(word), MainUsage());
    return UsageError(QStringLiteral("unknown command '%1'").arg(word), MainUsage());
}

} // namespace

int RunCommandLine(const QStringList &arguments)
{
    const QStringList rest = arguments.mid(1);
    if (rest.isEmpty())
        return UsageError(QStringLiteral("no command given"), MainUsage());
    // Every command's text on standard output goes through here, so that a failed
    // write (a full disk, a closed descriptor) fails the command, whatever it is.
    Output out(STDOUT_FILENO);
    int status = RunWord(rest.first(), rest.mid(1), out);
    if (out.error() != 0 && status == kExitOk)
        status = Failure(QStringLiteral("cannot write standard output: %1").arg(ErrorText(out.error())));
    return status;
}

} // namespace cli
