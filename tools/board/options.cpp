/*
 * Turns the board's argument words into an Options value and builds the --help text. ParseOptions
 * walks the list once from left to right; an option that takes a value consumes the next word too,
 * and numeric values pass through ParseCount with a maximum chosen per option. The first word that
 * cannot be used ends the walk with no value and a message in error, so a caller never sees
 * half-read options. HelpText is fixed text apart from the channel list, which it builds from the
 * signal definitions.
 */
#include "options.h"

#include "settings.h"
#include "signals.h"

#include <charconv>

namespace board {

namespace {

// Accepts a value only when the whole text is one number from 0 to maximum. "12x" is refused
// because the conversion stops at the x, short of end, and "-1" converts but fails the sign test.
std::optional<long> ParseCount(const std::string &text, long maximum)
{
    long value = 0;
    const char *end = text.data() + text.size();
    // On overflow from_chars leaves value at 0 and reports the error only through ec, so without
    // the ec test a number too long for a long would pass as 0.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < 0 || value > maximum)
        return std::nullopt;
    return value;
}

} // namespace

// A repeated option overwrites the earlier one: "--short 10 --short 20" leaves 20. --help does not
// end the walk, so "--help --bogus" is still an error. On success error is left as it came.
std::optional<Options> ParseOptions(const std::vector<std::string> &args, std::string &error)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        auto value = [&]() -> const std::string * {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return nullptr;
            }
            // Stepping i here makes the loop's own ++i land on the word after the value. The value
            // is taken whatever it looks like, so "--log --fast" sets the log path to "--fast".
            // arg was bound before the step and still names the option in messages.
            return &args[++i];
        };
        // On failure error is already set, either by value() for a missing word or here for a bad
        // number, so the branches below only have to return.
        auto count = [&](long maximum) -> std::optional<long> {
            const std::string *text = value();
            if (!text)
                return std::nullopt;
            const auto number = ParseCount(*text, maximum);
            if (!number)
                error = arg + ": expected a whole number from 0 to " + std::to_string(maximum) + ", got \""
                        + *text + "\"";
            return number;
        };

        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--port") {
            const std::string *text = value();
            if (!text)
                return std::nullopt;
            const auto port = veldox::ParsePortName(*text);
            if (!port) {
                error = "--port: expected COM1 to COM255, got \"" + *text + "\"";
                return std::nullopt;
            }
            options.port = *port;
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--fast") {
            options.fast = true;
        } else if (arg == "--short") {
            // The record length is the ceiling, so a short answer cannot ask for more samples than
            // a record has. 0 is accepted and differs from the option being absent, because
            // shortCount is optional.
            const auto n = count(kRecordLength);
            if (!n)
                return std::nullopt;
            options.shortCount = static_cast<int>(*n);
        } else if (arg == "--extra") {
            const auto n = count(100000);
            if (!n)
                return std::nullopt;
            options.extra = static_cast<int>(*n);
        } else if (arg == "--banner") {
            const std::string *text = value();
            if (!text)
                return std::nullopt;
            options.banner = *text;
        } else if (arg == "--banner-every") {
            // The ceiling is one hour in milliseconds, which fits an int, so the cast cannot lose
            // digits.
            const auto n = count(3600000);
            if (!n)
                return std::nullopt;
            options.bannerEveryMs = static_cast<int>(*n);
        } else if (arg == "--hangup-after") {
            // "--hangup-after 0" stores 0, which is distinct from the empty optional that stands
            // when the option is not given.
            const auto n = count(1000000);
            if (!n)
                return std::nullopt;
            options.hangupAfter = *n;
        } else if (arg == "--reconnect-ms") {
            const auto n = count(3600000);
            if (!n)
                return std::nullopt;
            options.reconnectMs = static_cast<int>(*n);
        } else if (arg == "--answer-delay") {
            const auto n = count(3600000);
            if (!n)
                return std::nullopt;
            options.answerDelayMs = static_cast<int>(*n);
        } else if (arg == "--byte-gap") {
            const auto n = count(3600000);
            if (!n)
                return std::nullopt;
            options.byteGapMs = static_cast<int>(*n);
        } else if (arg == "--log") {
            const std::string *text = value();
            if (!text)
                return std::nullopt;
            options.logPath = *text;
        } else {
            // Words are compared whole, so "--port=COM3" ends here as well as a stray word without
            // dashes; the value must be a separate word.
            error = "unknown option \"" + arg + "\" (see --help)";
            return std::nullopt;
        }
    }
    return options;
}

std::string HelpText()
{
    std::string text =
        "Usage: quorvel-board [options]\n"
        "\n"
        "Simulated sampling board for Quorvel. Opens a pseudo-terminal, links it as COMn\n"
        "in the VELDOX port folder ($VELDOX_PORTS, else $XDG_CONFIG_HOME/veldox, else\n"
        "$HOME/.config/veldox), prints the link it made and serves until SIGINT or SIGTERM,\n"
        "then removes the link.\n"
        "\n"
        "Every received byte c from 1 to 6 is answered with 501 samples of channel c, one\n"
        "byte each, at the wire speed of 38400 baud 8N1 (10 bits a byte, about 0.26 ms).\n"
        "Answers are given in the order the bytes arrived. Other bytes get no answer.\n"
        "\n"
        "Channels:\n";
    // This list follows kFirstChannel and kLastChannel, while the "1 to 6" above it is plain text;
    // a change of range has to be made in both.
    for (int c = kFirstChannel; c <= kLastChannel; ++c)
        text += "  Ch" + std::to_string(c) + "  " + ChannelDescription(c) + "\n";
    // The defaults named here (COM2, 500 ms) are written out by hand and have to be kept in step
    // with the initialisers in Options.
    text +=
        "\n"
        "Options:\n"
        "  --port COMn          link this port name (default COM2)\n"
        "  --silent             never answer\n"
        "  --short N            answer with only the first N samples\n"
        "  --extra N            append N extra bytes (0xA5) after the samples\n"
        "  --banner TEXT        send TEXT unasked at start (and after each reconnect)\n"
        "  --banner-every MS    and again every MS ms (between answers)\n"
        "  --hangup-after N     close the terminal after N bytes of the first answer, as an\n"
        "                       unplugged adapter would; the link is removed, and after\n"
        "                       --reconnect-ms a fresh terminal is linked under the same name\n"
        "  --reconnect-ms MS    pause before coming back after a hang-up (default 500)\n"
        "  --answer-delay MS    start each answer MS ms after its channel byte arrived\n"
        "  --fast               no pacing: send each answer at once\n"
        "  --byte-gap MS        trickle: send the bytes of each answer MS ms apart, like a\n"
        "                       board busy with something else (takes precedence over --fast)\n"
        "  --log FILE           write one line per received byte, \"<usec> <byte>\": the\n"
        "                       CLOCK_MONOTONIC time in microseconds when the board read it,\n"
        "                       and the byte in decimal; flushed per line\n"
        "  --help               show this text\n"
        "\n"
        "Each link made is reported on stdout as \"quorvel-board: COMn -> DEVICE in FOLDER\".\n";
    return text;
}

} // namespace board
