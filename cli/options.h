// quorvel-cli's commands as declarations: each command's name, its arguments and
// typed options, its help, and the function that runs it. The parser, the checks of
// the values (with the messages users get), every help and usage text, the
// completion's words and the dispatch are all built from these.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <QCommandLineParser>

#include <optional>

namespace quorvel::cli {

class Output;
class CommandParser;

inline constexpr char kProgram[] = "quorvel-cli";

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the port cannot be opened, a link refused, ...
inline constexpr int kExitUsage = 2;    // a bad command line

// What a value is, and so how it is checked before the command runs.
enum class ValueKind {
    Flag,   // an option without a value
    Port,   // COMn in either case, from the first port to the last
    Number, // a whole number in decimal digits alone, within a range
    Choice, // one of a few words
    Text,   // any text; not empty where it names what must be there
};

struct ValueRule
{
    ValueKind kind = ValueKind::Flag;
    long long minimum = 0;  // Number: the range
    long long maximum = 0;
    // Number: what it is, for the message about any other value ("a channel 1 to 6");
    // Text: what must not be empty ("the file name"), or empty where it may be.
    QString what;
    QStringList choices;    // Choice: the words taken
};

ValueRule PortValue();
ValueRule NumberValue(long long minimum, long long maximum, const QString &what);
ValueRule ChoiceValue(const QStringList &choices);
ValueRule TextValue(const QString &what = {});

struct OptionDeclaration
{
    QString name;        // the long name: "port"
    QString valueName;   // the value's name in the help: "COMn"; empty for a flag
    QString usageValue;  // the value as the usage line shows it ("1..6"); empty: valueName
    QString description; // the help's words; a line end starts a new line in the column
    ValueRule value;     // how its value is checked; a flag has none
};

struct ArgumentDeclaration
{
    QString name;        // "COMn", "DEVICE", "IMAGE"
    ValueRule value;
    bool optional = false;  // shown as "[IMAGE]"; only the last ones may be
    QString needed;      // for the message when it is left out: "a port"
    QString description; // its help, as for an option; empty: not listed there
};

struct CommandDeclaration
{
    QString name;                          // "capture"
    QString summary;                       // the main help's words for it
    QString description;                   // its help before the options
    QList<ArgumentDeclaration> arguments;  // the words after the options
    QList<OptionDeclaration> options;      // besides --help, which every command takes
    QString notes;                         // its help after the options; may be empty
    // Runs the command on a command line that has passed every check above, and
    // returns the exit status.
    int (*run)(const CommandParser &line, Output &out) = nullptr;
    // Help worked out only when it is asked for, put before the notes; may be null.
    QString (*helpNotes)() = nullptr;
};

// --port, as every command that opens a port declares it.
inline constexpr QLatin1String kPortOption("port");
OptionDeclaration PortOption();

// "Usage: quorvel-cli COMMAND [--option VALUE]... ARGUMENTS", wrapped under the
// command's name where it gets long; no line end after it.
QString UsageLine(const CommandDeclaration &command);
// quorvel-cli COMMAND --help.
QString HelpText(const CommandDeclaration &command);
// What the main help lists for a command: its whole usage when that fits the
// column, else a shorter form.
QString Synopsis(const CommandDeclaration &command);
// One entry of a help's list: the name in its field, the description's lines in
// the column after it, and a line end.
QString HelpEntry(const QString &name, const QString &description);
// The entries of a list of options, as a help shows them.
QString OptionList(const QList<OptionDeclaration> &options);

// A parser for one command: its declared options and -h/--help, the command's own
// arguments after the command word. Every option may be given once: a second value
// would otherwise silently replace the first (--channel 7 --channel 1 hiding the 7).
class CommandParser
{
public:
    explicit CommandParser(const CommandDeclaration &command);

    // False, with Error() set, for a command line that is not one of this command's.
    bool Parse(const QStringList &commandArguments);
    // After Parse, with no help asked: false, with Error() set, for a wrong number
    // of arguments or a value that is not what its declaration takes.
    bool Check();
    const QString &Error() const { return m_error; }

    bool HelpAsked() const { return m_parser.isSet(m_help); }
    bool IsSet(const QString &name) const { return m_parser.isSet(name); }
    QString Value(const QString &name) const { return m_parser.value(name); }
    QStringList PositionalArguments() const { return m_parser.positionalArguments(); }
    const CommandDeclaration &Command() const { return m_command; }

    // Checked values: the option's (or the argument's) value as its kind reads it,
    // or fallback where it was not given.
    int Port(const QString &name, int fallback) const;
    long long Number(const QString &name, long long fallback) const;
    QString Text(const QString &name, const QString &fallback = {}) const;
    int ArgumentPort(qsizetype index) const;
    QString Argument(qsizetype index, const QString &fallback = {}) const;

private:
    bool Refuse(const QString &message);

    CommandDeclaration m_command;
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QList<QCommandLineOption> m_options;
    QString m_error;
};

// A port as the commands take it: COMn in either case, n from COM1 to COM6
// (protocol/protocol.h); no value for anything else.
std::optional<int> ParsePortArgument(const QString &text);
// The ports the commands take, for messages: "COM1 to COM6".
QString PortRangeText();

// A whole number in decimal digits alone, from minimum to maximum; no value for
// anything else.
std::optional<long long> ParseNumberArgument(const QString &text, long long minimum, long long maximum);

// Why text is not a value that rule takes, or empty when it is one: "'COM9' is not a
// port name COM1 to COM6".
QString ValueRefusal(const ValueRule &rule, const QString &text);

} // namespace quorvel::cli
