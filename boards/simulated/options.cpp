/*
 * Turns the simulated board's command line into an Options value and makes its help text. A Parser
 * builds the option objects and registers them with the Qt parser it holds; parsing and help each
 * use a fresh one. ParseOptions parses the line and takes the shared options first, then the flags
 * and texts, and last the numbers, which are checked against a limit. It gives either complete
 * options or one error line.
 */
#include "boards/simulated/options.h"

#include "boards/common/commandline.h"
#include "boards/simulated/signals.h"
#include "ports/settings.h"

namespace board {

namespace {

// The defaults named in the help are read from here, so they follow the initialisers in Options.
const Options kDefaults{};

QString Description()
{
    QString text = QStringLiteral(
        "Simulated sampling board for Quorvel. Opens a pseudo-terminal, links it as COMn\n"
        "in the VELDOX port folder ($VELDOX_PORTS, else $XDG_CONFIG_HOME/veldox, else\n"
        "$HOME/.config/veldox), prints the link it made and serves until SIGINT or SIGTERM,\n"
        "then removes the link. Each link made is reported on stdout as\n"
        "\"quorvel-board: COMn -> DEVICE in FOLDER\".\n"
        "\n"
        "Every received byte c from 1 to 6 is answered with 501 samples of channel c, one\n"
        "byte each, at the wire speed of 38400 baud 8N1 (10 bits a byte, about 0.26 ms).\n"
        "Answers are given in the order the bytes arrived. Other bytes get no answer.\n"
        "\n"
        "Channels:\n");
    // The channel list follows the protocol's range, while the "1 to 6" and "501" above are plain
    // text.
    for (int c = kFirstChannel; c <= kLastChannel; ++c)
        text += QStringLiteral("  Ch%1  %2\n").arg(c).arg(QString::fromLatin1(ChannelDescription(c)));
    return text;
}

// The parser with all of the board's options.
struct Parser
{
    QCommandLineParser parser;
    boards::BoardOptions common{kDefaults.port};
    // No value name, so Qt treats this as a flag that takes no argument.
    QCommandLineOption silent{QStringLiteral("silent"), QStringLiteral("Never answer.")};
    // 0 is allowed and differs from leaving the option out: the answer then holds no samples, only
    // the bytes of --extra, if any.
    QCommandLineOption shortCount{QStringLiteral("short"), QStringLiteral("Answer with only the first N samples."),
                                  QStringLiteral("N")};
    QCommandLineOption extra{QStringLiteral("extra"),
                             QStringLiteral("Append N extra bytes (0xA5) after the samples (default %1).")
                                 .arg(kDefaults.extra),
                             QStringLiteral("N")};
    QCommandLineOption banner{QStringLiteral("banner"),
                              QStringLiteral("Send TEXT unasked at start (and after each reconnect)."),
                              QStringLiteral("TEXT")};
    QCommandLineOption bannerEvery{QStringLiteral("banner-every"),
                                   QStringLiteral("And again every MS ms (between answers)."), QStringLiteral("MS")};
    // Concerns only the first answer of a run; the board does not hang up again after it has come
    // back.
    QCommandLineOption hangupAfter{
        QStringLiteral("hangup-after"),
        QStringLiteral("Close the terminal after N bytes of the first answer, as an unplugged adapter would; "
                       "the link is removed, and after --reconnect-ms a fresh terminal is linked under the "
                       "same name."),
        QStringLiteral("N")};
    QCommandLineOption reconnect{QStringLiteral("reconnect-ms"),
                                 QStringLiteral("Pause before coming back after a hang-up (default %1).")
                                     .arg(kDefaults.reconnectMs),
                                 QStringLiteral("MS")};
    QCommandLineOption answerDelay{QStringLiteral("answer-delay"),
                                   QStringLiteral("Start each answer MS ms after its channel byte arrived "
                                                  "(default %1).")
                                       .arg(kDefaults.answerDelayMs),
                                   QStringLiteral("MS")};
    // Lifts the pacing within an answer; --answer-delay still sets when the answer starts.
    QCommandLineOption fast{QStringLiteral("fast"), QStringLiteral("No pacing: send each answer at once.")};
    QCommandLineOption byteGap{QStringLiteral("byte-gap"),
                               QStringLiteral("Trickle: send the bytes of each answer MS ms apart, like a board "
                                              "busy with something else (takes precedence over --fast)."),
                               QStringLiteral("MS")};
    QCommandLineOption log{QStringLiteral("log"),
                           QStringLiteral("Write one line per received byte, \"<usec> <byte>\": the CLOCK_MONOTONIC "
                                          "time in microseconds when the board read it, and the byte in decimal; "
                                          "flushed per line."),
                           QStringLiteral("FILE")};
    // The number of records follows from the file's size, which the board checks when it starts,
    // not here.
    QCommandLineOption records{
        QStringLiteral("records"),
        QStringLiteral("Answer channel byte c with the c-th record of FILE, 501 bytes each (1 to 6 of them; "
                       "channels past the last get the last), instead of the channel's signal: for trying a "
                       "link with every byte value."),
        QStringLiteral("FILE")};
    QCommandLineOption requireLine{
        QStringLiteral("require-line"),
        QStringLiteral("Answer only while the program on the port has set the line to 38400 baud, 8 data bits, "
                       "no parity and 1 stop bit, as a real board's would otherwise be garbage (a "
                       "pseudo-terminal keeps the settings made on it, and carries the bytes at any)."),
    };

    Parser()
    {
        parser.setApplicationDescription(Description());
        // Registers the options in the order the help shows them. A new option needs its member, a
        // place in this list and a line in ParseOptions that reads it.
        parser.addOptions({common.help, common.version, common.port, silent, shortCount, extra, banner,
                           bannerEvery, hangupAfter, reconnect, answerDelay, fast, byteGap, log, records,
                           requireLine});
    }
};

} // namespace

std::optional<Options> ParseOptions(const QStringList &arguments, std::string &error)
{
    Parser p;
    Options options;
    // Has to come first: isSet and value below have nothing to report until the line has been
    // parsed.
    if (!boards::ParseBoardCommandLine(p.parser, p.common, arguments, options, error))
        return std::nullopt;
    options.silent = p.parser.isSet(p.silent);
    options.fast = p.parser.isSet(p.fast);
    // Text options are copied only when given, so that otherwise the defaults in Options stand.
    if (p.parser.isSet(p.banner))
        options.banner = p.parser.value(p.banner).toStdString();
    // The file is not opened here; a path that cannot be written shows when the board starts.
    if (p.parser.isSet(p.log))
        options.logPath = p.parser.value(p.log).toStdString();
    if (p.parser.isSet(p.records))
        options.recordsPath = p.parser.value(p.records).toStdString();
    options.requireLine = p.parser.isSet(p.requireLine);

    // The counted options, each with its largest value and where it goes.
    bool countsOk = true;
    // Checks one number and hands it to store, a callable because the fields differ in type.
    // Options that were not given keep their defaults.
    auto count = [&](const QCommandLineOption &option, long maximum, auto store) {
        // After a failure the remaining calls do nothing, so error keeps the first problem in the
        // order of the calls below, not of the command line.
        if (!countsOk || !p.parser.isSet(option))
            return;
        const QString text = p.parser.value(option);
        // Text that is no whole number and a number above the maximum end in the same message.
        const auto number = quorvel::ports::ParseWholeNumber(text.toStdString(), maximum);
        if (!number) {
            error = "--" + option.names().constFirst().toStdString() + ": expected a whole number from 0 to "
                + std::to_string(maximum) + ", got \"" + text.toStdString() + "\"";
            countsOk = false;
            return;
        }
        store(static_cast<long>(*number));
    };
    // The limit is more than a courtesy: the board copies this many samples out of a record of
    // kRecordLength, and a larger count would run past its end.
    count(p.shortCount, kRecordLength, [&](long n) { options.shortCount = static_cast<int>(n); });
    count(p.extra, 100000, [&](long n) { options.extra = static_cast<int>(n); });
    // 3,600,000 ms is one hour. 0 is accepted and means no repeats.
    count(p.bannerEvery, 3600000, [&](long n) { options.bannerEveryMs = static_cast<int>(n); });
    // Stored even when 0, which asks for a hang-up before the first byte. The limit lies above the
    // longest answer, 501 + 100,000 bytes, and the board cuts the count to the answer's length.
    count(p.hangupAfter, 1000000, [&](long n) { options.hangupAfter = n; });
    count(p.reconnect, 3600000, [&](long n) { options.reconnectMs = static_cast<int>(n); });
    count(p.answerDelay, 3600000, [&](long n) { options.answerDelayMs = static_cast<int>(n); });
    // 0 leaves the normal pacing on. At the limits, 100,501 bytes an hour apart come to about
    // 3.6e17 ns, which still fits the board's 64-bit times.
    count(p.byteGap, 3600000, [&](long n) { options.byteGapMs = static_cast<int>(n); });
    // Some fields may already be filled in by now, but the caller gets no half-read options.
    if (!countsOk)
        return std::nullopt;
    return options;
}

// Uses an unparsed Parser, since the text depends only on the registered options and the
// description. Qt reads the program name for the usage line from the QCoreApplication, which must
// exist by then.
std::string HelpText()
{
    Parser p;
    return p.parser.helpText().toStdString();
}

} // namespace board
