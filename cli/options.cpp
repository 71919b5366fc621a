#include "cli/options.h"

#include "cli/messages.h"
#include "ports/settings.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <string>

namespace quorvel::cli {

namespace {

// Where the help's descriptions start: two spaces and a 22-column field for the name.
constexpr int kNameIndent = 2;
constexpr int kDescriptionColumn = 24;
// The width usage lines are wrapped to.
constexpr int kUsageWidth = 90;

// "--port COMn" as the help names an option.
QString HelpName(const OptionDeclaration &option)
{
    QString name = QStringLiteral("--") + option.name;
    if (!option.valueName.isEmpty())
        name += QLatin1Char(' ') + option.valueName;
    return name;
}

// "[--port COMn]" as the usage line shows an option.
QString UsageWord(const OptionDeclaration &option)
{
    QString word = QStringLiteral("[--") + option.name;
    const QString value = option.usageValue.isEmpty() ? option.valueName : option.usageValue;
    if (!value.isEmpty())
        word += QLatin1Char(' ') + value;
    return word + QLatin1Char(']');
}

// The argument as the usage line shows it: "IMAGE", "[IMAGE]".
QString UsageWord(const ArgumentDeclaration &argument)
{
    return argument.optional ? QLatin1Char('[') + argument.name + QLatin1Char(']') : argument.name;
}

QStringList ArgumentWords(const CommandDeclaration &command)
{
    QStringList words;
    for (const ArgumentDeclaration &argument : command.arguments)
        words << UsageWord(argument);
    return words;
}

const OptionDeclaration kCommandHelp{QStringLiteral("help"), {}, {}, QStringLiteral("show this text"), {}};

// "a, b and c"
QString Listed(const QStringList &items)
{
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

} // namespace

QString HelpEntry(const QString &name, const QString &description)
{
    QString text = QString(kNameIndent, QLatin1Char(' ')) + name;
    if (text.size() < kDescriptionColumn)
        text += QString(kDescriptionColumn - text.size(), QLatin1Char(' '));
    else
        text += QLatin1Char('\n') + QString(kDescriptionColumn, QLatin1Char(' '));
    const QStringList lines = description.split(QLatin1Char('\n'));
    text += lines.join(QLatin1Char('\n') + QString(kDescriptionColumn, QLatin1Char(' ')));
    return text + QLatin1Char('\n');
}

QString OptionList(const QList<OptionDeclaration> &options)
{
    QString text;
    for (const OptionDeclaration &option : options)
        text += HelpEntry(HelpName(option), option.description);
    return text;
}

// Its whole usage when that fits the name's field, else "[options]" in place of its
// options, else its name and arguments alone.
QString Synopsis(const CommandDeclaration &command)
{
    QStringList options;
    for (const OptionDeclaration &option : command.options)
        options << UsageWord(option);
    const QStringList shortened = options.isEmpty() ? QStringList() : QStringList{QStringLiteral("[options]")};
    const QStringList arguments = ArgumentWords(command);
    for (const QStringList &middle : {options, shortened}) {
        const QString text = (QStringList{command.name} + middle + arguments).join(QLatin1Char(' '));
        if (kNameIndent + text.size() < kDescriptionColumn)
            return text;
    }
    return (QStringList{command.name} + arguments).join(QLatin1Char(' '));
}

QString UsageLine(const CommandDeclaration &command)
{
    const QString head = QStringLiteral("Usage: %1 %2 ").arg(QLatin1String(kProgram), command.name);
    QStringList words;
    for (const OptionDeclaration &option : command.options)
        words << UsageWord(option);
    words << ArgumentWords(command);
    QString text = head;
    qsizetype lineStart = 0;
    bool first = true;
    for (const QString &word : words) {
        if (!first && text.size() - lineStart + 1 + word.size() > kUsageWidth) {
            text += QLatin1Char('\n');
            lineStart = text.size();
            text += QString(head.size(), QLatin1Char(' '));
        } else if (!first) {
            text += QLatin1Char(' ');
        }
        text += word;
        first = false;
    }
    return text.trimmed();
}

QString HelpText(const CommandDeclaration &command)
{
    QString text = UsageLine(command) + QStringLiteral("\n\n") + command.description + QStringLiteral("\n\n");
    QString arguments;
    for (const ArgumentDeclaration &argument : command.arguments)
        if (!argument.description.isEmpty())
            arguments += HelpEntry(argument.name, argument.description);
    if (!arguments.isEmpty())
        text += QStringLiteral("Arguments:\n") + arguments + QLatin1Char('\n');
    text += QStringLiteral("Options:\n");
    text += OptionList(command.options + QList<OptionDeclaration>{kCommandHelp});
    const QString notes = command.helpNotes ? command.helpNotes() + QLatin1Char('\n') + command.notes : command.notes;
    if (!notes.isEmpty())
        text += QLatin1Char('\n') + notes + QLatin1Char('\n');
    return text;
}

CommandParser::CommandParser(const CommandDeclaration &command)
    : m_command(command)
    , m_help(QStringList{QStringLiteral("h"), kCommandHelp.name})
{
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_options << m_help;
    for (const OptionDeclaration &option : command.options)
        m_options << QCommandLineOption(option.name, QString(), option.valueName);
    m_parser.addOptions(m_options);
}

bool CommandParser::Parse(const QStringList &commandArguments)
{
    if (!m_parser.parse(QStringList{QString::fromLatin1(kProgram)} + commandArguments)) {
        m_error = m_parser.errorText();
        return false;
    }
    const QStringList given = m_parser.optionNames();
    for (const QCommandLineOption &option : m_options) {
        const QStringList names = option.names();
        const auto times = std::count_if(given.begin(), given.end(), [&](const QString &name) { return names.contains(name); });
        if (times > 1) {
            m_error = QStringLiteral("option '--%1' is given more than once").arg(names.last());
            return false;
        }
    }
    return true;
}

bool CommandParser::Refuse(const QString &message)
{
    m_error = message;
    return false;
}

bool CommandParser::Check()
{
    const QStringList given = m_parser.positionalArguments();
    const QList<ArgumentDeclaration> &declared = m_command.arguments;
    QStringList needed;
    for (const ArgumentDeclaration &argument : declared)
        if (!argument.optional)
            needed << argument.needed;
    if (given.size() < needed.size())
        return Refuse(QStringLiteral("%1 needs %2").arg(m_command.name, Listed(needed)));
    if (given.size() > declared.size())
        return Refuse(QStringLiteral("unexpected argument '%1'").arg(given[declared.size()]));
    for (qsizetype index = 0; index < given.size(); ++index) {
        const QString refusal = ValueRefusal(declared[index].value, given[index]);
        if (!refusal.isEmpty())
            return Refuse(refusal);
    }
    for (const OptionDeclaration &option : m_command.options) {
        if (option.value.kind == ValueKind::Flag || !m_parser.isSet(option.name))
            continue;
        const QString refusal = ValueRefusal(option.value, m_parser.value(option.name));
        if (!refusal.isEmpty())
            return Refuse(QStringLiteral("--%1: %2").arg(option.name, refusal));
    }
    return true;
}

int CommandParser::Port(const QString &name, int fallback) const
{
    return IsSet(name) ? ParsePortArgument(Value(name)).value_or(fallback) : fallback;
}

long long CommandParser::Number(const QString &name, long long fallback) const
{
    if (!IsSet(name))
        return fallback;
    const OptionDeclaration *declared = nullptr;
    for (const OptionDeclaration &option : m_command.options)
        if (option.name == name)
            declared = &option;
    if (!declared)
        return fallback;
    return ParseNumberArgument(Value(name), declared->value.minimum, declared->value.maximum).value_or(fallback);
}

QString CommandParser::Text(const QString &name, const QString &fallback) const
{
    return IsSet(name) ? Value(name) : fallback;
}

int CommandParser::ArgumentPort(qsizetype index) const
{
    return ParsePortArgument(Argument(index)).value_or(0);
}

QString CommandParser::Argument(qsizetype index, const QString &fallback) const
{
    const QStringList given = m_parser.positionalArguments();
    return index < given.size() ? given[index] : fallback;
}

ValueRule PortValue()
{
    return {ValueKind::Port, protocol::kFirstPort, protocol::kLastPort, {}, {}};
}

ValueRule NumberValue(long long minimum, long long maximum, const QString &what)
{
    return {ValueKind::Number, minimum, maximum, what, {}};
}

ValueRule ChoiceValue(const QStringList &choices)
{
    return {ValueKind::Choice, 0, 0, {}, choices};
}

ValueRule TextValue(const QString &what)
{
    return {ValueKind::Text, 0, 0, what, {}};
}

QString ValueRefusal(const ValueRule &rule, const QString &text)
{
    switch (rule.kind) {
    case ValueKind::Flag:
        break;
    case ValueKind::Port:
        if (!ParsePortArgument(text))
            return QStringLiteral("'%1' is not a port name %2").arg(text, PortRangeText());
        break;
    case ValueKind::Number:
        if (!ParseNumberArgument(text, rule.minimum, rule.maximum))
            return QStringLiteral("'%1' is not %2").arg(text, rule.what);
        break;
    case ValueKind::Choice:
        if (!rule.choices.contains(text))
            return QStringLiteral("'%1' is neither %2").arg(text, rule.choices.join(QStringLiteral(" nor ")));
        break;
    case ValueKind::Text:
        if (text.isEmpty() && !rule.what.isEmpty())
            return QStringLiteral("%1 is empty").arg(rule.what);
        break;
    }
    return {};
}

OptionDeclaration PortOption()
{
    // The port a run takes when none is named, as the window starts on it.
    const int port = protocol::kStartupPort;
    return {kPortOption, QStringLiteral("COMn"), {},
            QStringLiteral("the port (default %1)").arg(PortText(port)), PortValue()};
}

std::optional<int> ParsePortArgument(const QString &text)
{
    // The library's names are upper case; the commands take either.
    std::string name = text.toStdString();
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    const std::optional<int> port = ports::ParsePortName(name);
    if (!port || *port < protocol::kFirstPort || *port > protocol::kLastPort)
        return std::nullopt;
    return port;
}

QString PortRangeText()
{
    return QStringLiteral("%1 to %2").arg(PortText(protocol::kFirstPort), PortText(protocol::kLastPort));
}

std::optional<long long> ParseNumberArgument(const QString &text, long long minimum, long long maximum)
{
    const std::optional<std::int64_t> number = ports::ParseWholeNumber(text.toStdString(), maximum);
    if (!number || *number < minimum)
        return std::nullopt;
    return *number;
}

} // namespace quorvel::cli
