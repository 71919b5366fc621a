// The signals the simulated board sends: one record of 501 samples per channel.
//
//   Ch1  sine, 10 periods over the record (period 50 samples), 128 +/- 120
//   Ch2  square wave, period 100 samples, 50 % duty, levels 240 (first half) and 16
//   Ch3  triangle, period 125 samples, from 8 towards 248 and back (the peak falls
//        between two samples)
//   Ch4  sine with noise: period 100 samples, 128 +/- 90, plus uniform noise in
//        -25..25 from a generator seeded by the answer number, so every answer is
//        new but any answer can be recomputed
//   Ch5  sum of two tones: 128 + 70 sin(period 50) + 50 sin(period 20)
//   Ch6  ramp: slot i holds i mod 256
//
// Every value is rounded to the nearest integer and clamped to 0..255.
#pragma once

#include <array>
#include <cstdint>

namespace board {

inline constexpr int kRecordLength = 501;
inline constexpr int kFirstChannel = 1;
inline constexpr int kLastChannel = 6;

using Samples = std::array<std::uint8_t, kRecordLength>;

// The record the board sends for a channel byte. answerNumber counts the answers the
// board has already given on that channel since it started (0 for the first); only
// Ch4's noise depends on it. Channels outside 1..6 give all zeros.
Samples ChannelRecord(int channel, std::uint32_t answerNumber);

// One line describing the channel's signal, for --help.
const char *ChannelDescription(int channel);

} // namespace board
