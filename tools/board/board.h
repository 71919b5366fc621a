// The board's serving loop: reads channel bytes from its pseudo-terminal and answers
// each with a record, paced at the wire speed.
#pragma once

#include "options.h"
#include "pty.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

namespace board {

// Nanoseconds on CLOCK_MONOTONIC.
using Nanos = std::int64_t;
Nanos Now();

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
    void Drain();
    void StartNextAnswer(Nanos now);
    // Sends the bytes of the current answer that are due; true when the board is to hang up now.
    bool SendDue(Nanos now);
    Nanos Deadline(std::size_t byte) const;
    void WaitUntil(std::optional<Nanos> wake);
    void PauseFor(int milliseconds);
    void SendBanner();

    Options options_;
    int stopFd_;
    PseudoTerminal pty_;
    PortLink link_;
    std::string folder_;
    std::FILE *log_ = nullptr;

    std::deque<Pending> queue_;
    std::vector<std::uint8_t> answer_;
    std::size_t sent_ = 0;
    std::size_t hangupAt_ = 0;  // meaningful while hangupArmed_
    bool hangupArmed_ = false;
    bool answering_ = false;
    bool answeredOnce_ = false;
    Nanos answerStart_ = 0;
    std::array<std::uint32_t, 7> answersPerChannel_{};
    Nanos nextBanner_ = 0;
};

} // namespace board
