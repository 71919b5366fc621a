/*
 * Turns the command line into an Options value and builds the help text. Parsing walks the
 * arguments once from left to right and gives up at the first one it cannot accept, leaving a
 * complete message in error for main to print. Neither function prints or exits, so the caller
 * decides where the text goes.
 */
#include "emulator/emulatoroptions.h"

#include "emulator/analoginputs.h"
#include "veldox/settings.h"

namespace avrboard {

std::optional<Options> ParseOptions(const std::vector<std::string> &args, std::string &error)
{
    // Starts from the defaults, so an empty args is valid and gives port 2 and no firmware name. A
    // repeated option overwrites its earlier value: the last one wins.
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again as an option. Whatever stands there is taken: after "--firmware --help"
        // the file name is "--help". The pointer leads into args and stays valid while parsing.
        auto value = [&]() -> const std::string * {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return nullptr;
            }
            return &args[++i];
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
        } else if (arg == "--firmware") {
            const std::string *text = value();
            if (!text)
                return std::nullopt;
            // An empty name in Options stands for the installed image, so accepting "" here would
            // quietly run that one instead.
            if (text->empty()) {
                error = "--firmware: expected a file name";
                return std::nullopt;
            }
            options.firmware = *text;
        } else {
            // Options match as whole words with the value in a separate argument, so "--port=COM3"
            // ends up here too.
            error = "unknown option \"" + arg + "\" (see --help)";
            return std::nullopt;
        }
    }
    return options;
}

std::string HelpText()
{
    std::string text =
        "Usage: quorvel-avr-board [options]\n"
        "\n"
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
    // Inputs count from 0 but the byte that selects one is one higher, so A0 is listed as channel
    // 1.
    for (int input = 0; input < kAnalogInputs; ++input)
        text += "  A" + std::to_string(input) + " (channel " + std::to_string(input + 1) + ")  "
                + InputDescription(input) + "\n";
    text +=
        "\n"
        "Options:\n"
        "  --port COMn       link this port name (default COM2)\n"
        "  --firmware FILE   the firmware ELF image to run (default: quorvel_board.elf in\n"
        "                    the folder of this program, else in ../share/quorvel/ from it)\n"
        "  --help            show this text\n";
    return text;
}

} // namespace avrboard
