// The board's serving loop: reads channel bytes from its pseudo-terminal and answers
// each with a record, paced at the wire speed.
#pragma once

#include "boards/common/clock.h"
#include "boards/common/lineusers.h"
#include "boards/simulated/options.h"
#include "boards/simulated/signals.h"
#include "platform/pty.h"
#include "ports/portlink.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

namespace quorvel::boards::simulated {

using common::Nanos;
using common::Now;

class Board
{
public:
    // stopFd becomes readable when the board is to end (the signal handler writes to it).
    Board(const Options &options, int stopFd);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Serves until stopped; the process exit code.
    int Run();

private:
    struct Pending
    {
        std::uint8_t byte;
        Nanos arrival;
    };

    bool Connect();
    void Disconnect();
    bool StopRequested() const;
    void TakeLineUsers();
    void Drain();
    void StartNextAnswer(Nanos now);
    // Sends the bytes of the current answer that are due; true when the board is to hang up now.
    bool SendDue(Nanos now);
    Nanos Deadline(std::size_t byte) const;
    void WaitUntil(std::optional<Nanos> wake);
    void PauseFor(int milliseconds);
    void SendBanner();
    bool LoadRecords();
    // Why the line the program on the port has set is not 38400 baud 8N1, or empty.
    std::string LineProblem() const;

    Options m_options;
    int m_stopFd;
    quorvel::platform::PseudoTerminal m_pty;
    quorvel::ports::PortLink m_link;
    common::LineUsers m_users;  // the programs on m_pty, for what the last leaves behind
    std::string m_folder;
    std::FILE *m_log = nullptr;
    std::vector<Samples> m_records;  // from --records
    std::string m_lastLineProblem;

    std::deque<Pending> m_queue;
    std::vector<std::uint8_t> m_answer;
    std::size_t m_sent = 0;
    std::size_t m_hangupAt = 0;  // meaningful while m_hangupArmed
    bool m_hangupArmed = false;
    bool m_answering = false;
    bool m_answeredOnce = false;
    Nanos m_answerStart = 0;
    std::array<std::uint32_t, protocol::kChannelCount> m_answersPerChannel{}; // by channel index
    Nanos m_nextBanner = 0;
};

} // namespace quorvel::boards::simulated
