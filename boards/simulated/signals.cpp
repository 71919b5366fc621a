#include "boards/simulated/signals.h"

#include <cmath>

namespace board {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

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
    return std::sin(kTwoPi * static_cast<double>(slot % period) / static_cast<double>(period));
}

// Small deterministic generator for Ch4's noise (a 32-bit linear congruential one;
// the high bits are the well-mixed ones).
class Noise
{
public:
    explicit Noise(std::uint32_t answerNumber) : m_state(answerNumber * 2654435761u + 0x6a09e667u) {}

    // Uniform in -25..25.
    int Next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return static_cast<int>((m_state >> 16) % 51u) - 25;
    }

private:
    std::uint32_t m_state;
};

} // namespace

Samples ChannelRecord(int channel, std::uint32_t answerNumber)
{
    Samples samples{};
    Noise noise(answerNumber);
    for (int i = 0; i < kRecordLength; ++i) {
        double value = 0.0;
        switch (channel) {
        case 1:
            value = 128.0 + 120.0 * Sine(i, 50);
            break;
        case 2:
            value = (i % 100) < 50 ? 240.0 : 16.0;
            break;
        case 3: {
            const double x = static_cast<double>(i % 125) / 125.0;
            value = 8.0 + 240.0 * (1.0 - std::fabs(2.0 * x - 1.0));
            break;
        }
        case 4:
            value = 128.0 + 90.0 * Sine(i, 100) + noise.Next();
            break;
        case 5:
            value = 128.0 + 70.0 * Sine(i, 50) + 50.0 * Sine(i, 20);
            break;
        case 6:
            value = i % 256;
            break;
        default:
            break;
        }
        samples[static_cast<std::size_t>(i)] = Clamp(value);
    }
    return samples;
}

const char *ChannelDescription(int channel)
{
    switch (channel) {
    case 1: return "sine, period 50 samples (10 periods a record), 128 +/- 120";
    case 2: return "square wave, period 100 samples, levels 240 and 16";
    case 3: return "triangle, period 125 samples, from 8 towards 248 and back";
    case 4: return "sine, period 100 samples, 128 +/- 90, with noise in -25..25 (new each answer)";
    case 5: return "two tones, periods 50 and 20 samples: 128 + 70 sin + 50 sin";
    case 6: return "ramp: slot i holds i mod 256";
    default: return "no signal";
    }
}

} // namespace board
