/*
 * Turns the emulated board's command line into an Options value and makes its help text. A Parser
 * registers its option objects with the Qt parser it holds, and parsing and help each build a
 * fresh one, so what is accepted and what is listed come from the same place. Parsing first hands
 * the shared options to the boards' common code, then reads the file names one after another and
 * stops at the first failure. Files are only named here; nothing is opened.
 */
#include "boards/avr/options.h"

#include "boards/avr/analoginputs.h"
#include "boards/common/commandline.h"

#include <QCommandLineParser>

namespace quorvel::boards::avr {

namespace {

// Supplies the default port the help text shows, so the help follows the initialiser in Options.
const Options kDefaults{};

// The parser with all of the emulated board's options.
struct Parser
{
    // The option objects stay beside the parser because isSet and value look an option up through
    // them after parsing.
    QCommandLineParser parser;
    common::BoardOptions common{kDefaults.port};
    // The third argument names the value in the help and makes the option require one; without it
    // Qt would treat the option as a plain flag.
    QCommandLineOption firmware{QStringLiteral("firmware"),
                                QStringLiteral("The firmware ELF image to run (default: quorvel_board.elf in the "
                                               "folder of this program)."),
                                QStringLiteral("FILE")};
    QCommandLineOption bootloader{QStringLiteral("bootloader"),
                                  QStringLiteral("Put this Intel HEX bootloader (e.g. Debian's optiboot_atmega328.hex "
                                                 "from arduino-core-avr) in the boot section and program the "
                                                 "boot-reset fuse, so that every reset starts it, and an Uno's lock "
                                                 "bits (0x0F), so that nothing written through it reaches the boot "
                                                 "section. The application flash then starts erased, as on a new "
                                                 "chip, unless --firmware names an image for it."),
                                  QStringLiteral("HEX")};
    QCommandLineOption saveFlash{QStringLiteral("save-flash"),
                                 QStringLiteral("When the board ends, write the chip's whole flash (32 KB, "
                                                "erased bytes 0xFF) to FILE, to see what a programmer wrote."),
                                 QStringLiteral("FILE")};

    Parser()
    {
        // description() is static, so calling it during construction depends on no member.
        parser.setApplicationDescription(description());
        // The help lists the options in this order. An option missing from this list would be
        // refused as unknown, even though it is a member.
        parser.addOptions({common.help, common.version, common.port, firmware, bootloader, saveFlash});
    }

    static QString description();
};

// A file-name option's value into file, when the option is given. Fails for an empty name.
quorvel::Status ReadFileName(const QCommandLineParser &parser, const QCommandLineOption &option, std::string &file)
{
    // Not given: file keeps what the caller had in it, here the empty default that Options
    // documents for each name.
    if (!parser.isSet(option))
        return {};
    file = parser.value(option).toStdString();
    // An empty name, as in "--firmware=", has to fail: stored as it is, it would look the same as
    // the option not being given.
    if (file.empty())
        return quorvel::Failure{"--" + option.names().constFirst().toStdString() + ": expected a file name"};
    return {};
}

} // namespace

quorvel::Result<Options> ParseOptions(const QStringList &arguments)
{
    Parser p;
    Options options;
    // A Status is true on success, so each later step runs only while all before it succeeded and
    // the first failure is the one reported. The help flag does not cut this short: "--help
    // --firmware=" still fails.
    quorvel::Status read = common::ParseBoardCommandLine(p.parser, p.common, arguments, options);
    if (read)
        read = ReadFileName(p.parser, p.firmware, options.firmware);
    if (read)
        read = ReadFileName(p.parser, p.bootloader, options.bootloader);
    if (read)
        read = ReadFileName(p.parser, p.saveFlash, options.saveFlash);
    // Status and Result are different types, so the reason is wrapped again for the caller.
    if (!read)
        return quorvel::Failure{read.Reason()};
    return options;
}

// The channel range and record length are taken from the protocol constants, so the help follows
// them. The other figures, such as 260 us a byte (10 bits / 38400 baud), are plain text and must
// be kept in step by hand.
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
        "With --bootloader, as an Uno's DTR line does, opening the port resets the chip:\n"
        "when a program opens the pseudo-terminal while no other has it open, the chip\n"
        "starts again in the bootloader, with the external-reset flag set, and the\n"
        "bootloader listens for about 1.4 s before it starts the firmware. Without it the\n"
        "chip runs on undisturbed by opens, as a board whose auto-reset is cut off.\n"
        "\n"
        "Bytes from the pseudo-terminal reach the chip in order at the wire speed of its\n"
        "line settings (one every 260 us at 38400 baud 8N1), and what the chip sends comes\n"
        "out as it leaves the chip's transmitter. The bridge checks the chip's line settings against the port's\n"
        "as the program on it set them (made, as by an Uno's USB-serial chip, from a\n"
        "16 MHz clock): bytes sent or received while they differ by more than 2 % in baud\n"
        "rate, or are not 8 data bits, no parity, are dropped, with a warning on stderr,\n"
        "as a real line would garble them.\n"
        "\n"
        "The firmware answers a byte c from " + std::to_string(protocol::kFirstChannel) + " to "
        + std::to_string(protocol::kLastChannel) + " with " + std::to_string(protocol::kRecordLength)
        + " samples of analog input c - 1,\n"
        "taken at 10 kHz, and ignores every other byte. Signals on the inputs, as\n"
        "functions of the chip's time since reset (8-bit results: 5 V / 256 = 19.5 mV a step):\n";
    // One line per channel, so a change of the channel range needs no change here.
    for (int channel = protocol::kFirstChannel; channel <= protocol::kLastChannel; ++channel)
        text += "  A" + std::to_string(AnalogInput(channel)) + " (channel " + std::to_string(channel) + ")  "
                + ChannelDescription(channel) + "\n";
    return QString::fromStdString(text);
}

// Nothing has to be parsed first, but Qt takes the program name in the usage line from the
// QCoreApplication, so one must exist.
std::string HelpText()
{
    Parser p;
    return p.parser.helpText().toStdString();
}

} // namespace quorvel::boards::avr
