#include "display/spectrum.h"

#include <cassert>
#include <cmath>
#include <cstddef>

namespace quorvel {

namespace {

constexpr int kLastSlot = 500;          // a capture fills slots 0-500
constexpr double kHalfTurn = 3.14159;   // the weighting's half turn: pi cut to five decimals, as the weight is defined
constexpr double kMidScale = 127;       // raw value of zero volts
constexpr double kAngleDivisor = 380;
constexpr double kMagnitudeScale = 1.0 / 100;

static_assert(kLastSlot < kRecordSlots);

} // namespace

void ComputeSpectrum(Record &samples, Record &weighted)
{
    // The transform reads the weighted values while it overwrites the samples.
    assert(&samples != &weighted && "ComputeSpectrum needs a work buffer of its own");
    for (int i = 0; i <= kLastSlot; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const double gain = 1 - std::cos(static_cast<double>(i) * kHalfTurn / kLastSlot);
        weighted[slot] = gain * (samples[slot] - kMidScale);
    }

    // One angle per term with both of its functions side by side, so the compiler
    // fetches sine and cosine with a single sincos call (same bits as the two calls).
    // The sums run strictly in increasing n: their rounding is part of the result.
    for (int k = 1; k <= kLastSlot; ++k) {
        double re = 0;
        double im = 0;
        for (int n = 1; n <= kLastSlot; ++n) {
            const double angle = static_cast<double>(k * n) / kAngleDivisor;
            const double w = weighted[static_cast<std::size_t>(n)];
            re += w * std::sin(angle);
            im += w * std::cos(angle);
        }
        samples[static_cast<std::size_t>(k)] = kMagnitudeScale * std::sqrt(re * re + im * im);
    }
}

} // namespace quorvel
