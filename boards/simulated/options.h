// Command-line options of the simulated board.
#pragma once

#include "protocol/protocol.h"
#include "result/result.h"

#include <QStringList>

#include <optional>
#include <string>

namespace quorvel::boards::simulated {

inline constexpr char kProgramName[] = "quorvel-board";

struct Options
{
    int port = protocol::kStartupPort;                   // links COMn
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
    std::string recordsPath;        // records to send instead of the signals
    bool requireLine = false;       // answers only at 38400 baud 8N1
    bool help = false;
    bool version = false;

    friend bool operator==(const Options &, const Options &) = default;
};

// Parses the arguments after the program name; a failure says in one line what is wrong.
quorvel::Result<Options> ParseOptions(const QStringList &arguments);

// The --help text, with every option and its default.
std::string HelpText();

} // namespace quorvel::boards::simulated
