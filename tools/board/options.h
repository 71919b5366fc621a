// Command-line options of the simulated board.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace board {

struct Options
{
    int port = 2;                   // links COMn
    bool silent = false;            // never answers
    std::optional<int> shortCount;  // answers with only the first N samples
    int extra = 0;                  // appends N bytes after the record
    std::string banner;             // sent unasked at start
    int bannerEveryMs = 0;          // and again every MS ms when positive
    std::optional<long> hangupAfter;// hangs up after N bytes of the first answer
    int reconnectMs = 500;          // comes back under the same name after MS ms
    int answerDelayMs = 0;          // starts answering MS ms after the channel byte
    bool fast = false;              // no pacing: each answer in one write
    int byteGapMs = 0;              // trickles: one byte every MS ms when positive
    std::string logPath;            // one line per received byte
    bool help = false;
};

// Parses the arguments after the program name; on error returns no value and sets error.
std::optional<Options> ParseOptions(const std::vector<std::string> &args, std::string &error);

// The --help text.
std::string HelpText();

} // namespace board
