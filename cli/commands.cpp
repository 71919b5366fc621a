/*
 * Turns the program's arguments into one run: RunCommandLine() drops the program name, RunWord()
 * picks completions, a main option or a command by the first word, and RunCommand() parses the
 * rest and calls the command's function. The commands come from a registry that static
 * constructors fill before main() and Commands() reads, so help, usage line, lookup and dispatch
 * share one list. One Output is passed down the whole way and keeps a write error, which
 * RunCommandLine() looks at last to settle the exit status.
 */
#include "cli/commands.h"

#include "cli/completion.h"
#include "cli/messages.h"
#include "cli/output.h"

#include <algorithm>
#include <vector>

#include <unistd.h>

namespace quorvel::cli {

namespace {

struct Registered
{
    // Kept as a function and not called at registration: the declaration is built when Commands()
    // asks for it, so it does not depend on the order in which files' statics are set up.
    CommandDeclaration (*declaration)();
    int place;
};

// Filled by the command files' registrations before main() runs; a function's
// static, so that it is there whichever file's registration comes first.
std::vector<Registered> &Registry()
{
    static std::vector<Registered> registry;
    return registry;
}

const OptionDeclaration kMainHelp{
    QStringLiteral("help"), {}, {}, QStringLiteral("show this text; after a command, that command's help"), {}};
const OptionDeclaration kMainVersion{QStringLiteral("version"), {}, {}, QStringLiteral("show the version"), {}};

// True for the main option's long name, or its one-letter form (-h, -v).
bool Names(const QString &word, const OptionDeclaration &option)
{
    return word == QStringLiteral("--") + option.name || word == QStringLiteral("-") + option.name.left(1);
}

int RunWord(const QString &word, const QStringList &commandArguments, Output &out)
{
    // Tested before anything else, and the words are passed on unchecked: they are a half-typed
    // command line, which the usage checks below could refuse.
    if (word == QLatin1String(kCompleteOption))
        return PrintCompletions(commandArguments, out);
    for (const OptionDeclaration &option : {kMainHelp, kMainVersion}) {
        if (!Names(word, option))
            continue;
        // A main option stands alone: "--version capture" is a usage error naming "capture".
        if (!commandArguments.isEmpty())
            return UsageError(QStringLiteral("unexpected argument '%1'").arg(commandArguments.first()), MainUsage());
        // A failed write does not show in this status; it stays in out, where RunCommandLine()
        // finds it.
        Print(out, option.name == kMainHelp.name ? MainHelp() : VersionText());
        return kExitOk;
    }
    // The optional owns its copy of the declaration, which lives until the command has returned.
    if (const std::optional<CommandDeclaration> command = FindCommand(word))
        return RunCommand(*command, commandArguments, out);
    // Only the message differs from the case below: "--port COM2 capture" gets the hint that the
    // command comes first.
    if (word.startsWith(QLatin1Char('-')))
        return UsageError(QStringLiteral("unknown option '%1' (a command comes first)").arg(word), MainUsage());
    return UsageError(QStringLiteral("unknown command '%1'").arg(word), MainUsage());
}

} // namespace

CommandRegistration::CommandRegistration(CommandDeclaration (*declaration)(), int place)
{
    Registry().push_back({declaration, place});
}

QList<CommandDeclaration> Commands()
{
    // Sorted on a copy, so the registry keeps its registration order. The sort is stable: commands
    // with the same place stay in the order they were registered.
    std::vector<Registered> registered = Registry();
    std::stable_sort(registered.begin(), registered.end(),
                     [](const Registered &a, const Registered &b) { return a.place < b.place; });
    QList<CommandDeclaration> commands;
    for (const Registered &command : registered)
        commands << command.declaration();
    return commands;
}

// The match is exact, case included. Each call builds the declarations anew, and the result is a
// copy, so it outlives the list.
std::optional<CommandDeclaration> FindCommand(const QString &name)
{
    for (const CommandDeclaration &command : Commands())
        if (command.name == name)
            return command;
    return std::nullopt;
}

QList<OptionDeclaration> MainOptions()
{
    return {kMainHelp, kMainVersion};
}

QString MainUsage()
{
    QStringList names;
    for (const CommandDeclaration &command : Commands())
        names << command.name;
    return QStringLiteral("Usage: %1 COMMAND [options]   (%2; --help)")
        .arg(QLatin1String(kProgram), names.join(QStringLiteral(", ")));
}

QString MainHelp()
{
    QString text = QStringLiteral("Usage: %1 COMMAND [options]\n"
                                  "\n"
                                  "Finds and links the sampling board's serial port, and takes captures from the\n"
                                  "command line into CSV or JSON Lines, with the same serial library and the same\n"
                                  "capture cycle as the Quorvel window; writes the board's firmware to it.\n"
                                  "\n"
                                  "Commands:\n")
                       .arg(QLatin1String(kProgram));
    // Appended after arg() has filled the text above, so a percent sign in a summary is not taken
    // for a placeholder. For the same reason the arg() calls below apply to the last literal
    // alone.
    for (const CommandDeclaration &command : Commands())
        text += HelpEntry(Synopsis(command), command.summary);
    text += QStringLiteral("\nOptions:\n");
    text += OptionList(MainOptions());
    text += QStringLiteral("Each option may be given once; a repeated one is a usage error.\n"
                           "\n"
                           "The port folder is $VELDOX_PORTS, else $XDG_CONFIG_HOME/veldox, else\n"
                           "$HOME/.config/veldox. Without an entry there, COMn is the system port\n"
                           "/dev/ttyS<n-1>.\n"
                           "\n"
                           "Exit status: %1 success, %2 the port cannot be opened or was lost, the output\n"
                           "cannot be written, or the command failed; %3 a usage error.\n")
                .arg(kExitOk)
                .arg(kExitFailure)
                .arg(kExitUsage);
    return text;
}

QString VersionText()
{
    return QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), QStringLiteral(QUORVEL_VERSION));
}

int RunCommand(const CommandDeclaration &command, const QStringList &arguments, Output &out)
{
    CommandParser line(command);
    if (!line.Parse(arguments))
        return UsageError(line.Error(), command);
    // Asked between Parse() and Check(): a request for help is answered before Check() can refuse
    // the line, while an error from Parse() still comes first.
    if (line.HelpAsked()) {
        Print(out, HelpText(command));
        return kExitOk;
    }
    if (!line.Check())
        return UsageError(line.Error(), command);
    return command.run(line, out);
}

int RunCommandLine(const QStringList &arguments)
{
    const QStringList rest = arguments.mid(1);
    if (rest.isEmpty())
        return UsageError(QStringLiteral("no command given"), MainUsage());
    // Every command's text on standard output goes through here, so that a failed
    // write (a full disk, a closed descriptor) fails the command, whatever it is.
    Output out(STDOUT_FILENO);
    int status = RunWord(rest.first(), rest.mid(1), out);
    // A status that already tells of a failure is kept, so a command that reported the lost output
    // itself, as flash does, gets no second message.
    if (out.Error() != 0 && status == kExitOk)
        status = Failure(QStringLiteral("cannot write standard output: %1").arg(ErrorText(out.Error())));
    return status;
}

} // namespace quorvel::cli
