/*
 * Computes the records the simulated board answers with, one byte a sample, from a table of signal
 * functions. ChannelRecord finds the channel's row through SignalOf, calls its function for each
 * slot and clamps the result. Nothing is kept between calls, so the same channel and answer number
 * give the same record.
 */
#include "boards/simulated/signals.h"

#include <cmath>
#include <iterator>

namespace quorvel::boards::simulated {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Rounds halves away from zero and limits before narrowing, as a plain cast would wrap 256 to 0.
std::uint8_t Clamp(double value)
{
    const long rounded = std::lround(value);
    if (rounded < 0)
        return 0;
    if (rounded > 255)
        return 255;
    return static_cast<std::uint8_t>(rounded);
}

double Sine(int slot, int period)
{
    // The remainder keeps the angle within one turn, so periods repeat exactly: slot 50 of period
    // 50 gives sin 0 again.
    return std::sin(kTwoPi * static_cast<double>(slot % period) / static_cast<double>(period));
}

// Small deterministic generator for the noise (a 32-bit linear congruential one;
// the high bits are the well-mixed ones).
class Noise
{
public:
    explicit Noise(std::uint32_t answerNumber) : m_state(answerNumber * 2654435761u + 0x6a09e667u) {}

    // Uniform in -25..25.
    int Next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        // Made signed before 25 is taken off, or remainders below 25 would wrap to huge unsigned
        // values.
        return static_cast<int>((m_state >> 16) % 51u) - 25;
    }

private:
    std::uint32_t m_state;
};

// The channels' signals, Ch1 first: a row for each channel.
constexpr ChannelSignal kSignals[] = {
    {"sine, period 50 samples (10 periods a record), 128 +/- 120", 50,
     [](int slot, int period, int) { return 128.0 + 120.0 * Sine(slot, period); }},
    {"square wave, period 100 samples, levels 240 and 16", 100,
     [](int slot, int period, int) { return (slot % period) < period / 2 ? 240.0 : 16.0; }},
    // The peak falls between two samples.
    {"triangle, period 125 samples, from 8 towards 248 and back", 125,
     [](int slot, int period, int) {
         // Slots 62 and 63 lie either side of the peak at x = 0.5; both give 246.08, stored as
         // 246.
         const double x = static_cast<double>(slot % period) / static_cast<double>(period);
         return 8.0 + 240.0 * (1.0 - std::fabs(2.0 * x - 1.0));
     }},
    {"sine, period 100 samples, 128 +/- 90, with noise in -25..25 (new each answer)", 100,
     [](int slot, int period, int noise) { return 128.0 + 90.0 * Sine(slot, period) + noise; }},
    // The tones' periods divide the signal's.
    {"two tones, periods 50 and 20 samples: 128 + 70 sin + 50 sin", 100,
     [](int slot, int, int) { return 128.0 + 70.0 * Sine(slot, 50) + 50.0 * Sine(slot, 20); }},
    {"ramp: slot i holds i mod 256", 256, [](int slot, int period, int) { return double(slot % period); }},
};
static_assert(std::size(kSignals) == protocol::kChannelCount, "the simulated board needs a signal for every channel");

} // namespace

// Null for a number that is no channel, which both callers below check. The rows must stay in
// ChannelIndex order.
const ChannelSignal *SignalOf(int channel)
{
    if (!protocol::IsChannel(channel))
        return nullptr;
    return &kSignals[static_cast<std::size_t>(protocol::ChannelIndex(channel))];
}

Samples ChannelRecord(int channel, std::uint32_t answerNumber)
{
    Samples samples{};
    const ChannelSignal *signal = SignalOf(channel);
    if (!signal)
        return samples;
    Noise noise(answerNumber);
    for (int i = 0; i < protocol::kRecordLength; ++i)
        samples[static_cast<std::size_t>(i)] = Clamp(signal->value(i, signal->period, noise.Next()));
    return samples;
}

const char *ChannelDescription(int channel)
{
    const ChannelSignal *signal = SignalOf(channel);
    return signal ? signal->description : "no signal";
}

} // namespace quorvel::boards::simulated
