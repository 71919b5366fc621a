/*
 * Works out completions in two steps: gather the words that could stand at the cursor, then keep
 * those that start with what is typed. The first word is completed from the command names and main
 * options; later ones by replaying the words before the cursor against the command's declaration,
 * to see whether an option's value, an argument or an option is due. Nothing is reported for a
 * line that makes no sense; it just yields fewer words or none.
 */
#include "cli/completion.h"

#include "cli/commands.h"
#include "cli/messages.h"

namespace quorvel::cli {

namespace {

// A range this short is listed whole: the channels.
constexpr long long kListedRange = 16;

QStringList LongNames(const QList<OptionDeclaration> &options)
{
    QStringList names;
    for (const OptionDeclaration &option : options)
        names << QStringLiteral("--") + option.name;
    return names;
}

// The values a rule takes, where they are few enough to list.
QStringList ValueWords(const ValueRule &rule)
{
    QStringList words;
    switch (rule.kind) {
    case ValueKind::Port:
        for (int port = static_cast<int>(rule.minimum); port <= rule.maximum; ++port)
            words << PortText(port);
        break;
    case ValueKind::Number:
        // The difference is one less than the number of values: 1 to 16 gives 15 and is listed, 1
        // to 17 gives 16 and is not.
        if (rule.maximum - rule.minimum < kListedRange)
            for (long long number = rule.minimum; number <= rule.maximum; ++number)
                words << QString::number(number);
        break;
    case ValueKind::Choice:
        words = rule.choices;
        break;
    case ValueKind::Flag:
    case ValueKind::Text:
        break;
    }
    return words;
}

// The candidates after a command's word, before filtering by what is typed.
QStringList CommandCompletions(const CommandDeclaration &command, const QStringList &before, const QString &current)
{
    // Points into command.options while the last option read still lacks its value. After "--port
    // COM2 --channel" it is set and points to channel, so that option's values are offered.
    const OptionDeclaration *awaiting = nullptr;
    QStringList given;
    qsizetype positional = 0;
    bool argumentsOnly = false;
    for (const QString &word : before) {
        // Comes first, so that a value is skipped whatever it looks like, even "--" or a word with
        // a leading dash.
        if (awaiting) {
            awaiting = nullptr;
        } else if (!argumentsOnly && word == QStringLiteral("--")) {
            argumentsOnly = true;
        } else if (!argumentsOnly && word.startsWith(QStringLiteral("--"))) {
            for (const OptionDeclaration &option : command.options)
                if (word.mid(2) == option.name) {
                    given << word;
                    if (option.value.kind != ValueKind::Flag)
                        awaiting = &option;
                }
        } else if (argumentsOnly || !word.startsWith(QLatin1Char('-'))) {
            ++positional;
        }
    }
    if (awaiting)
        return ValueWords(awaiting->value);
    // Also guards the index into command.arguments below: once the declared arguments are used up
    // there is none to look up.
    const bool argumentDue = positional < command.arguments.size();
    // A due argument goes before the options until a dash is typed. For flash, an empty word
    // offers nothing, as its image is free text, while "-" brings up the options.
    if (argumentsOnly || (argumentDue && !current.startsWith(QLatin1Char('-'))))
        return argumentDue ? ValueWords(command.arguments[positional].value) : QStringList();
    // Every option may be given once.
    QStringList options;
    for (const QString &name : LongNames(command.options))
        if (!given.contains(name))
            options << name;
    return options << QStringLiteral("--help");
}

} // namespace

QStringList Completions(const QStringList &words)
{
    // Without words, current is empty and mid(0, -1) of the empty list is empty too, so the first
    // word's candidates are offered.
    const QString current = words.isEmpty() ? QString() : words.last();
    const QStringList before = words.mid(0, words.size() - 1);
    QStringList candidates;
    if (before.isEmpty()) {
        for (const CommandDeclaration &command : Commands())
            candidates << command.name;
        candidates << LongNames(MainOptions());
    } else if (const std::optional<CommandDeclaration> command = FindCommand(before.first())) {
        candidates = CommandCompletions(*command, before.mid(1), current);
    }
    QStringList fitting;
    // An empty current fits every candidate.
    for (const QString &candidate : candidates)
        if (candidate.startsWith(current))
            fitting << candidate;
    return fitting;
}

int PrintCompletions(const QStringList &words, Output &out)
{
    for (const QString &word : Completions(words))
        PrintLine(out, word);
    return kExitOk;
}

} // namespace quorvel::cli
