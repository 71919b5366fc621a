/*
 * Turns the command line into an Options value and produces the help text. Both entry points build
 * the same Parser, so the options accepted and the options described come from one definition.
 * Parsing stops at the first problem with an empty result; help and version are recorded as flags
 * for the caller to act on.
 */
#include "boards/avr/emulatoroptions.h"

#include "boards/avr/analoginputs.h"
#include "boards/common/commandline.h"

#include <QCommandLineParser>

namespace avrboard {

namespace {

// Supplies the port default from Options' own initializers, so the value is not written a second
// time here.
const Options kDefaults{};

// The parser with all of the emulated board's options.
struct Parser
{
    QCommandLineParser parser;
    boards::BoardOptions common{kDefaults.port};
    QCommandLineOption firmware{QStringLiteral("firmware"),
                                QStringLiteral("The firmware ELF image to run (default: quorvel_board.elf in the "
                                               "folder of this program)."),
                                QStringLiteral("FILE")};

    // The option members are initialized before this body runs, so addOptions registers complete
    // objects. ParseOptions later looks values up through those same members.
    Parser()
    {
        parser.setApplicationDescription(description());
        parser.addOptions({common.help, common.version, common.port, firmware});
    }

    static QString description();
};

} // namespace

std::optional<Options> ParseOptions(const QStringList &arguments, std::string &error)
{
    Parser p;
    if (!boards::ParseCommandLine(p.parser, arguments, error))
        return std::nullopt;

    Options options;
    options.help = p.parser.isSet(p.common.help);
    options.version = p.parser.isSet(p.common.version);
    if (!boards::ReadPort(p.parser, p.common, options.port, error))
        return std::nullopt;
    // Left out, the option leaves options.firmware empty, which Board::Run takes as no image
    // named. An explicit empty value, as in --firmware=, is therefore an error instead of quietly
    // selecting the default.
    if (p.parser.isSet(p.firmware)) {
        options.firmware = p.parser.value(p.firmware).toStdString();
        if (options.firmware.empty()) {
            error = "--firmware: expected a file name";
            return std::nullopt;
        }
    }
    return options;
}

QString Parser::description()
{
    std::string text =
        "Emulated sampling board for Quorvel: runs the board's firmware on a simulated\n"
        "ATmega328P at 16 MHz (simavr), in real time. The chip's USART0 is bridged to a\n"
        "pseudo-terminal, linked as COMn in the VELDOX port folder ($VELDOX_PORTS, else\n"
        "$XDG_CONFIG_HOME/veldox, else $HOME/.config/veldox). The link is made once the\n"
        "firmware has started and reported on stdout as \"quorvel-avr-board: COMn -> DEVICE\n"
        "in FOLDER\"; it is removed again on SIGINT or SIGTERM.\n"
        "\n"
        "Bytes from the pseudo-terminal reach the chip at the wire speed of 38400 baud 8N1\n"
        "(one every 260 us, in order), and what the chip sends comes out as it leaves the\n"
        "chip's transmitter. The bridge checks the chip's line settings: bytes sent or\n"
        "received while they are not 38400 baud (within 2 %), 8 data bits, no parity are\n"
        "dropped, with a warning on stderr, as a real line would garble them.\n"
        "\n"
        "The firmware answers a byte c from 1 to 6 with 501 samples of analog input c - 1,\n"
        "taken at 10 kHz, and ignores every other byte. Signals on the inputs, as\n"
        "functions of the chip's time since reset (8-bit results: 5 V / 256 = 19.5 mV a step):\n";
    // The channel is the byte that requests the input, one above its index: input 0 is listed as
    // A0 (channel 1).
    for (int input = 0; input < kAnalogInputs; ++input)
        text += "  A" + std::to_string(input) + " (channel " + std::to_string(input + 1) + ")  "
                + InputDescription(input) + "\n";
    return QString::fromStdString(text);
}

std::string HelpText()
{
    // Needs no arguments: the text comes from the registered options and the description set in
    // the constructor.
    Parser p;
    return p.parser.helpText().toStdString();
}

} // namespace avrboard
