// What quorvel-cli says: a command's text on its output, and its one-line messages
// on standard error ("quorvel-cli: ..."), with the usage line after a usage error.
#pragma once

#include "cli/captureoutput.h"

#include <QString>

namespace cli {

struct CommandDeclaration;

// Text on standard error as it is; whatever cannot be said there cannot be said at all.
void PrintError(const QString &text);
// Text on a command's output, and the same with a line end.
void Print(Output &out, const QString &text);
void PrintLine(Output &out, const QString &text);

// "quorvel-cli: message" and the usage line on standard error; returns kExitUsage.
int UsageError(const QString &message, const QString &usage);
int UsageError(const QString &message, const CommandDeclaration &command);
// "quorvel-cli: message" on standard error; returns kExitFailure.
int Failure(const QString &message);

// The system's words for an error number.
QString ErrorText(int error);

} // namespace cli
