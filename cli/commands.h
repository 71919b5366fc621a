// quorvel-cli's command line: the one table of its commands (each declared and
// registered in its own file, cli/options.h says how to declare one), the main help,
// and the dispatch to the command the first word names.
#pragma once

#include "cli/options.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quorvel::cli {

// A command's file registers its declaration, at namespace scope:
//   const CommandRegistration kFlash{FlashCommand, 50};
// place orders the commands in the main help, its usage line and the completions.
// (The library is linked whole, so every command file's registration runs.)
struct CommandRegistration
{
    CommandRegistration(CommandDeclaration (*declaration)(), int place);
};

// The commands, in the order the main help lists them.
QList<CommandDeclaration> Commands();
// The command of that name; none for any other word.
std::optional<CommandDeclaration> FindCommand(const QString &name);

// The options taken before a command: --help and --version.
QList<OptionDeclaration> MainOptions();
// "Usage: quorvel-cli COMMAND [options]   (ports, link, unlink, capture, flash; --help)"
QString MainUsage();
// quorvel-cli --help.
QString MainHelp();
// quorvel-cli --version: "quorvel-cli 1.2.3" and a line end.
QString VersionText();

// Runs one command with the arguments after its word: reads and checks them against
// its declaration (a usage error, or its help, ends it there), then runs it.
int RunCommand(const CommandDeclaration &command, const QStringList &arguments, Output &out);

// Runs the command line (arguments[0] is the program's name) and returns the exit status.
int RunCommandLine(const QStringList &arguments);

} // namespace quorvel::cli
