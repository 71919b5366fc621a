#include "boards/avr/analoginputs.h"

#include <cmath>
#include <numbers>

namespace avrboard {

namespace {

// Where in its period the signal is at `seconds`: 0 at the period's start, below 1.
double Phase(double seconds, double period)
{
    const double phase = std::fmod(seconds, period) / period;
    return phase < 0 ? phase + 1 : phase;
}

constexpr double kSinePeriod = 1.0 / 50;
constexpr double kSquarePeriod = 1.0 / 100;
constexpr double kTrianglePeriod = 1.0 / 25;
constexpr double kRampPeriod = 1.0 / 50;

} // namespace

double InputMillivolts(int input, double seconds)
{
    switch (input) {
    case 0:
        return 2500.0 + 2000.0 * std::sin(2 * std::numbers::pi * Phase(seconds, kSinePeriod));
    case 1:
        return 1000.0;
    case 2:
        return Phase(seconds, kSquarePeriod) < 0.5 ? 5000.0 : 0.0;
    case 3: {
        const double phase = Phase(seconds, kTrianglePeriod);
        const double rise = phase < 0.5 ? 2 * phase : 2 * (1 - phase);
        return 1000.0 + 3000.0 * rise;
    }
    case 4:
        return 4000.0;
    case 5:
        return 5000.0 * Phase(seconds, kRampPeriod);
    default:
        return 0.0;
    }
}

double InputPeriod(int input)
{
    switch (input) {
    case 0:
        return kSinePeriod;
    case 2:
        return kSquarePeriod;
    case 3:
        return kTrianglePeriod;
    case 5:
        return kRampPeriod;
    default:
        return 0.0;
    }
}

const char *InputDescription(int input)
{
    switch (input) {
    case 0:
        return "sine, 50 Hz, 2.5 V +/- 2 V (2.5 V and rising at t = 0)";
    case 1:
        return "constant 1.0 V";
    case 2:
        return "square wave, 100 Hz, 5 V for the first half of each period, then 0 V";
    case 3:
        return "triangle, 25 Hz, from 1 V up to 4 V at mid-period and back";
    case 4:
        return "constant 4.0 V";
    case 5:
        return "ramp, 50 Hz, from 0 V rising towards 5 V, then back to 0 V";
    default:
        return "";
    }
}

} // namespace avrboard
