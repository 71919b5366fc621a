#include "boards/avr/analoginputs.h"

#include <cmath>
#include <iterator>
#include <numbers>

namespace quorvel::boards::avr {

namespace {

// Where in its period the signal is at `seconds`: 0 at the period's start, below 1.
double Phase(double seconds, double period)
{
    const double phase = std::fmod(seconds, period) / period;
    return phase < 0 ? phase + 1 : phase;
}

// The channels' signals, channel 1 (A0) first: a row for each channel.
constexpr InputSignal kSignals[] = {
    // 2.5 V and rising at t = 0.
    {"sine, 50 Hz, 2.5 V +/- 2 V (2.5 V and rising at t = 0)", 1.0 / 50,
     [](double phase) { return 2500.0 + 2000.0 * std::sin(2 * std::numbers::pi * phase); }},
    {"constant 1.0 V", 0, [](double) { return 1000.0; }},
    // 5 V for the first half of each period (from t = 0), 0 V for the second.
    {"square wave, 100 Hz, 5 V for the first half of each period, then 0 V", 1.0 / 100,
     [](double phase) { return phase < 0.5 ? 5000.0 : 0.0; }},
    // 1 V at t = 0, rising to 4 V at mid-period and falling back to 1 V.
    {"triangle, 25 Hz, from 1 V up to 4 V at mid-period and back", 1.0 / 25,
     [](double phase) {
         const double rise = phase < 0.5 ? 2 * phase : 2 * (1 - phase);
         return 1000.0 + 3000.0 * rise;
     }},
    {"constant 4.0 V", 0, [](double) { return 4000.0; }},
    // 0 V at the start of each period, rising linearly towards 5 V, then back to 0 V.
    {"ramp, 50 Hz, from 0 V rising towards 5 V, then back to 0 V", 1.0 / 50,
     [](double phase) { return 5000.0 * phase; }},
};
static_assert(std::size(kSignals) == protocol::kChannelCount, "the emulated board needs an input signal for every channel");

} // namespace

const InputSignal *SignalOf(int channel)
{
    if (!protocol::IsChannel(channel))
        return nullptr;
    return &kSignals[static_cast<std::size_t>(AnalogInput(channel))];
}

double ChannelMillivolts(int channel, double seconds)
{
    const InputSignal *signal = SignalOf(channel);
    if (!signal)
        return 0.0;
    return signal->millivolts(signal->period > 0 ? Phase(seconds, signal->period) : 0.0);
}

double ChannelPeriod(int channel)
{
    const InputSignal *signal = SignalOf(channel);
    return signal ? signal->period : 0.0;
}

const char *ChannelDescription(int channel)
{
    const InputSignal *signal = SignalOf(channel);
    return signal ? signal->description : "";
}

} // namespace quorvel::boards::avr
