// quorvel-cli's commands and their options, declared once: each command's parser and
// every help and usage text are built from these declarations, and the defaults and
// ranges they state are the ones the program uses (protocol/protocol.h, the capture
// step, CaptureOptions).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <QCommandLineParser>

#include <optional>

namespace cli {

inline constexpr char kProgram[] = "quorvel-cli";

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the port cannot be opened, a link refused, ...
inline constexpr int kExitUsage = 2;    // a bad command line

// The largest --count, and the longest --interval (a day).
inline constexpr long long kMaxCount = 1'000'000'000'000LL;
inline constexpr long long kMaxIntervalMs = 86'400'000LL;

struct OptionDeclaration
{
    QString name;        // the long name: "port"
    QString valueName;   // the value's name in the help: "COMn"; empty for a switch
    QString usageValue;  // the value as the usage line shows it ("1..6"); empty: valueName
    QString description; // the help's words; a line end starts a new line in the column
};

struct ArgumentDeclaration
{
    QString name;        // "IMAGE"
    QString description; // as for an option
};

struct CommandDeclaration
{
    QString name;                     // "capture"
    QStringList arguments;            // the words after the options: "COMn", "DEVICE"
    QString summary;                  // the main help's words for it
    QString description;              // its help before the options
    QList<OptionDeclaration> options; // besides --help, which every command takes
    QString notes;                    // its help after the options; may be empty
    QList<ArgumentDeclaration> argumentHelp; // its help's words for the arguments; may be empty
};

CommandDeclaration PortsCommand();
CommandDeclaration LinkCommand();
CommandDeclaration UnlinkCommand();
CommandDeclaration CaptureCommand();
CommandDeclaration FlashCommand();

// The main help's and the usage line's list of commands, in their order.
QList<CommandDeclaration> Commands();

// "Usage: quorvel-cli COMMAND [options]   (ports, link, unlink, capture, flash; --help)"
QString MainUsage();
// quorvel-cli --help.
QString MainHelp();
// "Usage: quorvel-cli COMMAND [--option VALUE]... ARGUMENTS", wrapped under the
// command's name where it gets long; no line end after it.
QString UsageLine(const CommandDeclaration &command);
// quorvel-cli COMMAND --help.
QString HelpText(const CommandDeclaration &command);
// quorvel-cli --version: "quorvel-cli 1.2.3" and a line end.
QString VersionText();

// A parser for one command: its declared options and -h/--help, the command's own
// arguments after the command word. Every option may be given once: a second value
// would otherwise silently replace the first (--channel 7 --channel 1 hiding the 7).
class CommandParser
{
public:
    explicit CommandParser(const CommandDeclaration &command);

    // False, with error() set, for a command line that is not one of this command's.
    bool parse(const QStringList &commandArguments);
    const QString &error() const { return m_error; }

    bool helpAsked() const { return m_parser.isSet(m_help); }
    bool isSet(const QString &name) const { return m_parser.isSet(name); }
    QString value(const QString &name) const { return m_parser.value(name); }
    QStringList positionalArguments() const { return m_parser.positionalArguments(); }
    const CommandDeclaration &command() const { return m_command; }

private:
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

} // namespace cli
