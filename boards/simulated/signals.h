// The signals the simulated board sends: one record of protocol::kRecordLength samples
// per channel, each channel's signal one row of a table (what it is, its period, its
// value). Every value is rounded to the nearest integer and clamped to 0..255.
#pragma once

#include "protocol/protocol.h"

#include <array>
#include <cstdint>

namespace quorvel::boards::simulated {

using Samples = std::array<std::uint8_t, protocol::kRecordLength>;

struct ChannelSignal
{
    // One line for --help.
    const char *description;
    // Samples per period of the signal's shape.
    int period;
    // The value at a slot, before rounding: `noise` is the slot's draw from the
    // answer's noise, uniform in -25..25, which only the noisy channel adds.
    double (*value)(int slot, int period, int noise);
};

// The signal of a channel, or nullptr for a byte that is no channel.
const ChannelSignal *SignalOf(int channel);

// The record the board sends for a channel byte. answerNumber counts the answers the
// board has already given on that channel since it started (0 for the first); only
// the noise depends on it, from a generator seeded by the answer number, so every
// answer is new but any answer can be recomputed. Bytes that are no channel give all zeros.
Samples ChannelRecord(int channel, std::uint32_t answerNumber);

// One line describing the channel's signal, for --help.
const char *ChannelDescription(int channel);

} // namespace quorvel::boards::simulated
