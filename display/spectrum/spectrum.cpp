#include "display/spectrum/spectrum.h"

#include <cassert>
#include <cmath>
#include <cstddef>

namespace quorvel {

namespace {

constexpr int kLastSlot = 500;          // a capture fills slots 0-500
// The weighting's half turn is 3.14159, not pi: the window is 1 - cos(i * 3.14159 / 500),
// and its last weight (and every magnitude after it) depends on these five decimals.
constexpr double kHalfTurn = 3.14159;
constexpr double kMidScale = 127;       // raw value of zero volts
constexpr double kMagnitudeScale = 1.0 / 100;

static_assert(kLastSlot < kRecordSlots);

} // namespace

bool ComputeSpectrumOn(SinCosPath path, Record &samples, Record &weighted)
{
    // The transform reads the weighted values while it overwrites the samples.
    assert(&samples != &weighted && "ComputeSpectrum needs a work buffer of its own");
    if (!SinCosPathAvailable(path))
        return false;

    for (int i = 0; i <= kLastSlot; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const double gain = 1 - CorrectCos(static_cast<double>(i) * kHalfTurn / kLastSlot);
        weighted[slot] = gain * (samples[slot] - kMidScale);
    }

    // Each term's sine and cosine are evaluated directly, several k side by side; the
    // sums run strictly in increasing n, since their rounding is part of the result.
    Record re;
    Record im;
    SpectrumSums(path, weighted.data(), re.data(), im.data());
    for (int k = 1; k <= kLastSlot; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        samples[slot] = kMagnitudeScale * std::sqrt(re[slot] * re[slot] + im[slot] * im[slot]);
    }
    return true;
}

void ComputeSpectrum(Record &samples, Record &weighted)
{
    ComputeSpectrumOn(PreferredSinCosPath(), samples, weighted);
}

} // namespace quorvel
