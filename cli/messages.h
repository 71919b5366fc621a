// What quorvel-cli says: a command's text on its output, and its one-line messages
// on standard error ("quorvel-cli: ..."), with the usage line after a usage error.
// Names in messages come from outside (file names, port links, what a program
// printed): their control characters are shown escaped, so that a message is the
// lines it means to be and sends a terminal no commands.
#pragma once

#include "cli/output.h"

#include <QString>
#include <QStringList>

namespace cli {

struct CommandDeclaration;

// Control characters as \n, \t, \r or \xNN, and the bytes of a name that were no
// UTF-8 (see platform/filenames.h) as \xNN.
QString EscapeControls(const QString &text);

// Text on standard error as it is; whatever cannot be said there cannot be said at all.
void PrintError(const QString &text);
// "quorvel-cli: message" on standard error, escaped, as one line.
void PrintMessage(const QString &message);
// Text on a command's output, and the same with a line end.
void Print(Output &out, const QString &text);
void PrintLine(Output &out, const QString &text);

// "quorvel-cli: message" and the usage line on standard error; returns kExitUsage.
int UsageError(const QString &message, const QString &usage);
int UsageError(const QString &message, const CommandDeclaration &command);
// "quorvel-cli: message" on standard error, then each of details on a line of its
// own, indented; all escaped. Returns kExitFailure.
int Failure(const QString &message, const QStringList &details = {});

// The system's words for an error number.
QString ErrorText(int error);

} // namespace cli
