// The voltages the emulated board puts on the chip's six analog inputs, as functions
// of simulated time: seconds of the chip's 16 MHz clock since it came out of reset.
// Channel c is wired to analog input A(c - 1); each channel's signal is one row of a
// table (what it is, its period, its value). The converter's reference is AVcc, 5 V.
#pragma once

#include "protocol/protocol.h"

namespace quorvel::boards::avr {

inline constexpr int kAnalogInputs = protocol::kChannelCount;
inline constexpr double kReferenceMillivolts = 5000.0;

// The analog input a channel is wired to: 0 for A0 (channel 1) ... 5 for A5 (channel 6).
constexpr int AnalogInput(int channel) { return channel - protocol::kFirstChannel; }

struct InputSignal
{
    // One line for --help.
    const char *description;
    // Seconds per period, 0 for a constant.
    double period;
    // Millivolts at a point of the period: phase from 0 at the period's start to below
    // 1 (always 0 for a constant).
    double (*millivolts)(double phase);
};

// The signal on a channel's input, or nullptr for a byte that is no channel.
const InputSignal *SignalOf(int channel);

// Millivolts on the input of `channel` at `seconds`; 0 for a byte that is no channel.
double ChannelMillivolts(int channel, double seconds);

// The period of the channel's signal in seconds, or 0 for a constant one.
double ChannelPeriod(int channel);

// One line describing the channel's signal, for --help ("" for no channel).
const char *ChannelDescription(int channel);

} // namespace quorvel::boards::avr
