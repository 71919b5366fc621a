// What quorvel-cli says: a command's text on its output, and its one-line messages
// on standard error ("quorvel-cli: ..."), with the usage line after a usage error.
// Names in messages come from outside (file names, port links, what a program
// printed): their control characters are shown escaped, so that a message is the
// lines it means to be and sends a terminal no commands.
#pragma once

#include "cli/output.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorvel::cli {

struct CommandDeclaration;

// Control characters as \n, \t, \r or \xNN, and the bytes of a name that were no
// UTF-8 (see platform/filenames.h) as \xNN.
QString EscapeControls(const QString &text);

// Text on standard error as it is; whatever cannot be said there cannot be said at all.
void PrintError(const QString &text);
// "quorvel-cli: message" on standard error, escaped, as one line: a warning, or what
// a run says as it goes ("lost COM2 ..."), that is no failure of the command.
void PrintMessage(const QString &message);
// A line on standard error without the program's name ("Writing ..."), escaped.
void PrintNote(const QString &text);
// What another program run on the user's behalf writes (avrdude), passed on to a
// terminal as it comes: its progress bars keep their line ends, returns and
// backspaces; any other control character is shown escaped.
void PassOnOutput(const QByteArray &bytes);
// Text on a command's output, and the same with a line end.
void Print(Output &out, const QString &text);
void PrintLine(Output &out, const QString &text);

// "quorvel-cli: message" and the usage line on standard error; returns kExitUsage.
int UsageError(const QString &message, const QString &usage);
int UsageError(const QString &message, const CommandDeclaration &command);
// "quorvel-cli: message" on standard error, then each of details on a line of its
// own, indented; all escaped. Returns kExitFailure.
int Failure(const QString &message, const QStringList &details = {});

// The system's words for an error number: the one way an errno becomes text.
QString ErrorText(int error);

// Milliseconds as seconds: 500 -> "0.5 s".
QString SecondsText(int milliseconds);

// A port's name in messages: "COM2".
QString PortText(int port);

} // namespace quorvel::cli
