// The words a shell completes on quorvel-cli's command line, from the commands'
// declarations. The bash completion script asks the program itself
// (quorvel-cli --complete WORD...), so it is right for whatever build it runs.
#pragma once

#include <QStringList>

namespace quorvel::cli {

class Output;

// The hidden first word that asks for completions instead of running a command.
inline constexpr char kCompleteOption[] = "--complete";

// The words that may stand where the last of words is being typed: words is the
// command line after the program's name, its last one the word being completed
// (empty when nothing of it is typed yet). Only the candidates that start with it.
QStringList Completions(const QStringList &words);

// Completions(words) on out, one a line; returns the exit status.
int PrintCompletions(const QStringList &words, Output &out);

} // namespace quorvel::cli
