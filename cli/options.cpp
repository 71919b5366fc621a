/*
 * Declares the command line of quorvel-cli as data and turns it into both help texts and parsers.
 * One function per command builds its declaration, filling in defaults, ranges and exit codes from
 * the constants and CaptureOptions, and Commands() fixes their order. The help functions lay the
 * declarations out through shared helpers for names, usage words and columns, while CommandParser
 * registers the same options with Qt's parser, so an option added to a declaration is both
 * documented and accepted. Values come out of the parser as plain strings; the two argument
 * parsers at the end turn them into checked numbers.
 */
#include "cli/options.h"

#include "acquisition/capture.h"
#include "protocol/protocol.h"
#include "cli/captureoutput.h"
#include "cli/capturesession.h"
#include "ports/settings.h"

#include <algorithm>
#include <string>

namespace cli {

namespace {

// Where the help's descriptions start: two spaces and a 22-column field for the name.
constexpr int kNameIndent = 2;
// A name must leave at least one space before this column, so with the indent of 2 the longest
// name that shares a line with its description has 21 characters (2 + 21 = 23 < 24).
constexpr int kDescriptionColumn = 24;
// The width usage lines are wrapped to.
constexpr int kUsageWidth = 90;

QString Port(int port)
{
    return QString::fromStdString(quorvel::protocol::PortName(port));
}

QString Format(OutputFormat format)
{
    const std::string_view name = OutputFormatName(format);
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// How the window opens a port, from its settings string: "38400 baud, 8N1".
QString LineSettingsText()
{
    // The text is derived from the settings string of the first port, which stands for all of
    // them, so the help follows the protocol constant when that changes.
    const std::optional<quorvel::ports::PortSettings> settings = quorvel::ports::ParseSettings(quorvel::protocol::PortSettings(quorvel::protocol::kFirstPort));
    // A string the library cannot parse is shown as it stands, so the help still says something
    // about the line.
    if (!settings)
        return QString::fromStdString(quorvel::protocol::PortSettings(quorvel::protocol::kFirstPort));
    char parity = 'N';
    switch (settings->parity) {
    case quorvel::ports::Parity::None: parity = 'N'; break;
    case quorvel::ports::Parity::Even: parity = 'E'; break;
    case quorvel::ports::Parity::Odd: parity = 'O'; break;
    case quorvel::ports::Parity::Mark: parity = 'M'; break;
    case quorvel::ports::Parity::Space: parity = 'S'; break;
    }
    // Whatever is neither One nor OneAndHalf is shown as 2 stop bits, so a new enumerator would
    // need its own case here.
    const char *stop = settings->stopBits == quorvel::ports::StopBits::One ? "1"
        : settings->stopBits == quorvel::ports::StopBits::OneAndHalf       ? "1.5"
                                                                   : "2";
    return QStringLiteral("%1 baud, %2%3%4")
        .arg(settings->baud)
        .arg(settings->dataBits)
        .arg(QLatin1Char(parity))
        .arg(QLatin1String(stop));
}

// Milliseconds as seconds: 500 -> "0.5 s".
QString Seconds(int milliseconds)
{
    // Dividing by 1000.0 keeps the fraction; an integer division would turn 500 ms into 0.
    return QString::number(milliseconds / 1000.0) + QStringLiteral(" s");
}

// "--port COMn" as the help names an option.
QString HelpName(const OptionDeclaration &option)
{
    QString name = QStringLiteral("--") + option.name;
    // An empty valueName marks a switch, which is shown by its name alone, as in "--json".
    if (!option.valueName.isEmpty())
        name += QLatin1Char(' ') + option.valueName;
    return name;
}

// "[--port COMn]" as the usage line shows an option.
QString UsageWord(const OptionDeclaration &option)
{
    QString word = QStringLiteral("[--") + option.name;
    // The usage line prefers the compact form of a value: channel is shown with its range such as
    // "1..6" here, but as "--channel N" in the option list. Options without a usageValue show the
    // same word in both places.
    const QString value = option.usageValue.isEmpty() ? option.valueName : option.usageValue;
    if (!value.isEmpty())
        word += QLatin1Char(' ') + value;
    return word + QLatin1Char(']');
}

// One entry of a list of names and what they do: the name in its field, the
// description's lines in the column after it.
QString Entry(const QString &name, const QString &description)
{
    QString text = QString(kNameIndent, QLatin1Char(' ')) + name;
    // A name that reaches the column gets a line of its own, and the description starts on the
    // next one. Padding by the difference is only valid in the first branch, where it is at least
    // 1.
    if (text.size() < kDescriptionColumn)
        text += QString(kDescriptionColumn - text.size(), QLatin1Char(' '));
    else
        text += QLatin1Char('\n') + QString(kDescriptionColumn, QLatin1Char(' '));
    const QStringList lines = description.split(QLatin1Char('\n'));
    // Each line end in a description is followed by 24 spaces, so the texts in the declarations
    // are broken by hand to fit the column and carry no indent of their own.
    text += lines.join(QLatin1Char('\n') + QString(kDescriptionColumn, QLatin1Char(' ')));
    return text + QLatin1Char('\n');
}

QString OptionList(const QList<OptionDeclaration> &options)
{
    QString text;
    for (const OptionDeclaration &option : options)
        text += Entry(HelpName(option), option.description);
    return text;
}

// Kept apart from the declarations because each command takes it: HelpText() appends it to the
// option list and CommandParser takes its long name from here. A command that also declared "help"
// itself would clash with it.
const OptionDeclaration kCommandHelp{QStringLiteral("help"), {}, {}, QStringLiteral("show this text")};

// What the main help lists for a command: its whole usage when that fits the
// name's field, else "[options]" in place of its options, else its name and
// arguments alone.
QString Synopsis(const CommandDeclaration &command)
{
    QStringList options;
    for (const OptionDeclaration &option : command.options)
        options << UsageWord(option);
    // Without options there is nothing to shorten, and "[options]" would promise some that do not
    // exist; both candidates are then the same text.
    const QStringList shortened = options.isEmpty() ? QStringList() : QStringList{QStringLiteral("[options]")};
    for (const QStringList &middle : {options, shortened}) {
        const QString text = (QStringList{command.name} + middle + command.arguments).join(QLatin1Char(' '));
        // The same limit as in Entry(), so that a returned candidate stays on one line with its
        // summary. For flash, "flash [--port COMn] [IMAGE]" has 27 characters and "flash [options]
        // [IMAGE]" has 23, both over the 21 that fit, which leaves "flash [IMAGE]". For ports,
        // "ports [--json]" fits at once.
        if (kNameIndent + text.size() < kDescriptionColumn)
            return text;
    }
    // This last form is returned whatever its length; Entry() moves the summary to the next line
    // if it is too long.
    return (QStringList{command.name} + command.arguments).join(QLatin1Char(' '));
}

} // namespace

CommandDeclaration PortsCommand()
{
    const QString range = PortRangeText();
    // The fields are filled by position, in the order of CommandDeclaration: name, arguments,
    // summary, description, options, notes, argument help. Several neighbours have the same type,
    // so two swapped texts would still compile and only show up in the help.
    return {
        QStringLiteral("ports"),
        {},
        QStringLiteral("list %1 with what each leads to and its state,\n"
                       "then the serial devices on this machine")
            .arg(range),
        QStringLiteral("One line per port, %1: the port folder entry and the device it leads\n"
                       "to (or the system port), and its state: ok, missing, not a serial device,\n"
                       "permission denied (with what to do about it), in use by process N (NAME),\n"
                       "stale lock (a lock file left behind that keeps the port locked), or the port\n"
                       "folder's own problem; a network port, with the URL it leads to. Then the\n"
                       "serial devices on this machine, each with the ports that lead to it in\n"
                       "brackets. Nothing is opened, and no network port connected to.")
            .arg(range),
        {{QStringLiteral("json"), {}, {}, QStringLiteral("the same as one JSON document")}},
        {},
        {},
    };
}

CommandDeclaration LinkCommand()
{
    // With no options declared, --help is the only one the parser accepts after this command. Both
    // arguments are listed in the order in which they are to be typed; the parser does not count
    // them.
    return {
        QStringLiteral("link"),
        {QStringLiteral("COMn"), QStringLiteral("DEVICE")},
        QStringLiteral("make COMn in the port folder a link to DEVICE"),
        QStringLiteral("Makes the entry COMn in the port folder (made if needed) a symbolic link to\n"
                       "DEVICE, replacing what was there, and prints the port's line as `ports` does.\n"
                       "A kernel name such as /dev/ttyUSB0 or /dev/ttyACM0 is linked by its stable\n"
                       "/dev/serial/by-id/ name when it has one. A DEVICE that is not a serial device\n"
                       "(a file, /dev/tty, a console, /dev/ptmx) is refused.\n"
                       "DEVICE may also be a port that another machine serves over the network, as\n"
                       "ser2net does: rfc2217://HOST:PORT (telnet with RFC 2217, which sets the line\n"
                       "from here) or tcp://HOST:PORT (the bytes as they are), HOST a name, an IPv4\n"
                       "address or an IPv6 address in brackets. Only its form is checked: nothing is\n"
                       "connected to."),
        {},
        {},
        {},
    };
}

CommandDeclaration UnlinkCommand()
{
    return {
        QStringLiteral("unlink"),
        {QStringLiteral("COMn")},
        QStringLiteral("remove COMn from the port folder"),
        QStringLiteral("Removes the entry COMn from the port folder and prints the port's line as\n"
                       "`ports` does (COMn is then the system port again)."),
        {},
        {},
        {},
    };
}

// Builds the longest declaration, in which nearly every number comes from the protocol constants,
// the exit codes or a default-constructed CaptureOptions. The numbered markers are filled by
// chained arg() calls, each replacing the lowest marker left, so the order of the calls has to
// match the numbering in the text.
CommandDeclaration CaptureCommand()
{
    const CaptureOptions defaults;
    // Slots count from 0, so the last one is one less than the record length. The same number is
    // also the count of spectrum magnitudes, because slot 0 is left out in spectrum mode.
    const int lastSlot = quorvel::protocol::kRecordLength - 1;
    const QString channels = QStringLiteral("%1 to %2").arg(quorvel::protocol::kFirstChannel).arg(quorvel::protocol::kLastChannel);
    // "csv|jsonl" for the usage line, "csv (default) or jsonl" for the help.
    QStringList formats;
    QStringList described;
    // Both lists come from kOutputFormats, so a format added there appears in the usage line and
    // in the help, with "(default)" behind the one CaptureOptions starts with.
    for (const OutputFormat format : kOutputFormats) {
        formats << Format(format);
        described << Format(format) + (format == defaults.format ? QStringLiteral(" (default)") : QString());
    }
    // All but the last are joined by commas and the last by "or": two formats give "csv (default)
    // or jsonl", three would give "a, b or c". last() needs a list that is not empty.
    const QString formatText = described.mid(0, described.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ")
        + described.last();
    // In the notes, the CSV header is trimmed because its line end would otherwise break the
    // sentence that quotes it.
    return {
        QStringLiteral("capture"),
        {},
        QStringLiteral("take captures and write them on standard output"),
        QStringLiteral("Opens the port at %1, and takes captures exactly as the window\n"
                       "does: the channel byte, a %2 ms pause, %3 samples read back (and in spectrum\n"
                       "mode the window's transform of them). Each capture is written whole, as soon as\n"
                       "it is taken. SIGINT (Ctrl-C), SIGTERM or SIGHUP ends the run after the capture\n"
                       "under way, with status %4; at once while it waits for a FIFO's reader or for an\n"
                       "output that takes nothing.\n"
                       "\n"
                       "When the port's device goes away (unplugged, hung up), the run says so, leaves\n"
                       "out the capture that was cut short, and tries every %5 to open the same COMn\n"
                       "again, then goes on; ended while the port is gone, its status is %6.")
            .arg(LineSettingsText())
            .arg(quorvel::protocol::kCapturePause)
            .arg(quorvel::protocol::kRecordLength)
            .arg(kExitOk)
            .arg(Seconds(defaults.reopenMs))
            .arg(kExitFailure),
        {
            {QStringLiteral("port"), QStringLiteral("COMn"), {},
             QStringLiteral("the port (default %1)").arg(Port(defaults.port))},
            {QStringLiteral("channel"), QStringLiteral("N"),
             QStringLiteral("%1..%2").arg(quorvel::protocol::kFirstChannel).arg(quorvel::protocol::kLastChannel),
             QStringLiteral("the channel, %1 (default %2)").arg(channels).arg(defaults.channel)},
            {QStringLiteral("count"), QStringLiteral("N"), {},
             QStringLiteral("the number of captures, 0 for no end (default %1)").arg(defaults.count)},
            {QStringLiteral("interval"), QStringLiteral("MS"), {},
             QStringLiteral("milliseconds between the starts of captures (default %1)").arg(defaults.intervalMs)},
            {QStringLiteral("spectrum"), {}, {},
             QStringLiteral("write the %1 spectrum magnitudes instead of the samples").arg(lastSlot)},
            {QStringLiteral("format"), QStringLiteral("FORMAT"), formats.join(QLatin1Char('|')), formatText},
            {QStringLiteral("output"), QStringLiteral("FILE"), {},
             QStringLiteral("write to FILE instead of standard output (- for it)")},
            {QStringLiteral("no-reopen"), {}, {},
             QStringLiteral("end with status %1 when the port goes away").arg(kExitFailure)},
        },
        QStringLiteral("CSV: a header line %1 and one row per slot:\n"
                       "slots 0 to %2 in time mode, 1 to %2 in spectrum mode. JSON Lines: one object\n"
                       "per capture with capture, time, port, channel, mode and values. time is seconds\n"
                       "from the first written capture's start; -1 stands for a sample that never came.")
            .arg(QString::fromStdString(CsvHeader()).trimmed())
            .arg(lastSlot),
        {},
    };
}

CommandDeclaration FlashCommand()
{
    // Only the default port is taken from the capture options, so that flash and capture reach the
    // same board when no --port is given.
    const CaptureOptions defaults;
    return {
        QStringLiteral("flash"),
        {QStringLiteral("[IMAGE]")},
        QStringLiteral("write the board's firmware through its bootloader"),
        QStringLiteral("Writes the board's firmware to an Arduino Uno-type board (ATmega328P at 16 MHz)\n"
                       "through its bootloader, with avrdude (-c arduino -p m328p), and has avrdude\n"
                       "read it back and compare. The port is reached through the port folder as for\n"
                       "capture, and locked meanwhile as a capture locks it. Opening the port resets\n"
                       "the board into its bootloader; optiboot answers at 115200 baud, the older\n"
                       "bootloader of the Nano at 57600, which is tried next. Afterwards the board runs\n"
                       "the new firmware."),
        {{QStringLiteral("port"), QStringLiteral("COMn"), {},
          QStringLiteral("the port (default %1)").arg(Port(defaults.port))}},
        QStringLiteral("Exit status: %1 when the image was written and verified, %2 when it was not\n"
                       "(avrdude missing, no bootloader answering, the port in use or not usable, an\n"
                       "image that is not one), %3 a usage error.")
            .arg(kExitOk)
            .arg(kExitFailure)
            .arg(kExitUsage),
        {{QStringLiteral("IMAGE"), QStringLiteral("an Intel HEX image (default: the image that came with\n"
                                                  "this program)")}},
    };
}

QList<CommandDeclaration> Commands()
{
    // Both the main usage line and the main help walk this list, so a command declared above but
    // not added here would be missing from both.
    return {PortsCommand(), LinkCommand(), UnlinkCommand(), CaptureCommand(), FlashCommand()};
}

QString MainUsage()
{
    QStringList names;
    for (const CommandDeclaration &command : Commands())
        names << command.name;
    // Both values go in through a single arg() call, which replaces the markers in one pass; text
    // inserted for %1 is not searched for %2. There is no line end after the result.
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
    // Each command is shown in the longest form that fits its field, beside its summary; the full
    // description is left to the command's own help.
    for (const CommandDeclaration &command : Commands())
        text += Entry(Synopsis(command), command.summary);
    text += QStringLiteral("\nOptions:\n");
    // These two are declared on the spot because they stand before any command word. Their help
    // entry is worded differently from kCommandHelp, as it also explains --help after a command.
    text += OptionList({
        {QStringLiteral("help"), {}, {}, QStringLiteral("show this text; after a command, that command's help")},
        {QStringLiteral("version"), {}, {}, QStringLiteral("show the version")},
    });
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

QString UsageLine(const CommandDeclaration &command)
{
    // The head ends in a space, and its length is also the indent of continuation lines, so that
    // wrapped words line up under the first word after the command's name.
    const QString head = QStringLiteral("Usage: %1 %2 ").arg(QLatin1String(kProgram), command.name);
    QStringList words;
    for (const OptionDeclaration &option : command.options)
        words << UsageWord(option);
    words << command.arguments;
    QString text = head;
    qsizetype lineStart = 0;
    bool first = true;
    for (const QString &word : words) {
        // The sum is the current line's length, a space and the next word. For capture, with
        // "1..6" as the channel range, the line stands at 85 characters after "[--interval MS]";
        // "[--spectrum]" would make it 98, so it moves to the next line. The first word is never
        // wrapped, as that would leave the head alone on its line.
        if (!first && text.size() - lineStart + 1 + word.size() > kUsageWidth) {
            text += QLatin1Char('\n');
            // Measured after the line end but before the indent, so the indent counts toward the
            // width of the new line.
            lineStart = text.size();
            text += QString(head.size(), QLatin1Char(' '));
        } else if (!first) {
            text += QLatin1Char(' ');
        }
        text += word;
        first = false;
    }
    // A command with neither options nor arguments would leave the head's trailing space behind;
    // this removes it.
    return text.trimmed();
}

QString HelpText(const CommandDeclaration &command)
{
    QString text = UsageLine(command) + QStringLiteral("\n\n") + command.description + QStringLiteral("\n\n");
    // Of the commands here only flash explains its arguments this way; the others describe them in
    // their description, and the heading is left out for them.
    if (!command.argumentHelp.isEmpty()) {
        text += QStringLiteral("Arguments:\n");
        for (const ArgumentDeclaration &argument : command.argumentHelp)
            text += Entry(argument.name, argument.description);
        text += QLatin1Char('\n');
    }
    text += QStringLiteral("Options:\n");
    // --help is appended last, so the list is never empty and the heading above needs no
    // condition.
    text += OptionList(command.options + QList<OptionDeclaration>{kCommandHelp});
    if (!command.notes.isEmpty())
        text += QLatin1Char('\n') + command.notes + QLatin1Char('\n');
    return text;
}

QString VersionText()
{
    // QUORVEL_VERSION has to expand to a string literal, since QStringLiteral takes nothing else.
    return QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), QStringLiteral(QUORVEL_VERSION));
}

// Registers the command's options with Qt's parser and keeps them in m_options, which parse()
// walks to find repeated ones. The declaration is copied, so a temporary one may be passed.
CommandParser::CommandParser(const CommandDeclaration &command)
    : m_command(command)
    , m_help(QStringList{QStringLiteral("h"), kCommandHelp.name})
{
    // Reads "-port" as "--port" instead of as the bundled short options p, o, r and t; "-h" still
    // works because h is a name of its own.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_options << m_help;
    // The description stays empty because the help is laid out by HelpText(), not by Qt. An empty
    // valueName makes the option a switch that takes no value.
    for (const OptionDeclaration &option : command.options)
        m_options << QCommandLineOption(option.name, QString(), option.valueName);
    m_parser.addOptions(m_options);
}

bool CommandParser::parse(const QStringList &commandArguments)
{
    // Qt skips the first word as the program's name, so one is put in front; without it the first
    // real argument would be lost. parse() reports errors to its caller, whereas process() would
    // print them and exit.
    if (!m_parser.parse(QStringList{QString::fromLatin1(kProgram)} + commandArguments)) {
        m_error = m_parser.errorText();
        return false;
    }
    // A name appears here once for each time it was given, which is what makes the count below
    // possible.
    const QStringList given = m_parser.optionNames();
    for (const QCommandLineOption &option : m_options) {
        const QStringList names = option.names();
        // Counting over all names of an option catches mixed spellings: "-h --help" counts as two
        // uses of the same option.
        const auto times = std::count_if(given.begin(), given.end(), [&](const QString &name) { return names.contains(name); });
        if (times > 1) {
            // The long name is registered last, so the message says "--help" even where "-h" was
            // typed.
            m_error = QStringLiteral("option '--%1' is given more than once").arg(names.last());
            return false;
        }
    }
    return true;
}

std::optional<int> ParsePortArgument(const QString &text)
{
    // The library's names are upper case; the commands take either.
    std::string name = text.toStdString();
    // Only the ASCII letters a to z are changed, independent of the locale: "com3" becomes "COM3",
    // and the bytes of other characters pass through unchanged to be judged by the library.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    const std::optional<int> port = quorvel::ports::ParsePortName(name);
    // The library's parser decides only whether the text is a port name; the board's own range is
    // applied here, so a well-formed name beyond kLastPort gives no value either.
    if (!port || *port < quorvel::protocol::kFirstPort || *port > quorvel::protocol::kLastPort)
        return std::nullopt;
    return port;
}

QString PortRangeText()
{
    return QStringLiteral("%1 to %2").arg(Port(quorvel::protocol::kFirstPort), Port(quorvel::protocol::kLastPort));
}

std::optional<long long> ParseNumberArgument(const QString &text, long long minimum, long long maximum)
{
    // The upper bound goes to the library, while the lower one is checked here: with a range of 1
    // to 6, "0" parses as a number and is then turned down by the comparison below.
    const std::optional<std::int64_t> number = quorvel::ports::ParseWholeNumber(text.toStdString(), maximum);
    if (!number || *number < minimum)
        return std::nullopt;
    return *number;
}

} // namespace cli
