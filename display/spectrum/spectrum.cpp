#include "display/spectrum/spectrum.h"

#include "protocol/protocol.h"

#include <cassert>
#include <cmath>
#include <cstddef>

namespace quorvel::display::spectrum {

namespace {

constexpr int kLastSlot = protocol::kSpectrumPoints; // a capture fills slots 0 to it
constexpr double kMidScale = 127;       // raw value of zero volts
constexpr double kMagnitudeScale = 1.0 / 100;

static_assert(kLastSlot < acquisition::kRecordSlots);

} // namespace

bool ComputeSpectrumOn(SinCosPath path, acquisition::Record &samples, acquisition::Record &weighted)
{
    // The transform reads the weighted values while it overwrites the samples.
    assert(&samples != &weighted && "ComputeSpectrum needs a work buffer of its own");
    if (!SinCosPathAvailable(path))
        return false;

    for (int i = 0; i <= kLastSlot; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const double gain = 1 - CorrectCos(protocol::WeightAngle(i));
        weighted[slot] = gain * (samples[slot] - kMidScale);
    }

    // Each term's sine and cosine are evaluated directly, several k side by side; the
    // sums run strictly in increasing n, since their rounding is part of the result.
    acquisition::Record re;
    acquisition::Record im;
    SpectrumSums(path, weighted.data(), re.data(), im.data());
    for (int k = 1; k <= kLastSlot; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        samples[slot] = kMagnitudeScale * std::sqrt(re[slot] * re[slot] + im[slot] * im[slot]);
    }
    return true;
}

void ComputeSpectrum(acquisition::Record &samples, acquisition::Record &weighted)
{
    ComputeSpectrumOn(PreferredSinCosPath(), samples, weighted);
}

} // namespace quorvel::display::spectrum
