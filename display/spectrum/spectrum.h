#pragma once

#include "acquisition/record.h"
#include "display/spectrum/sincos.h"
#include "protocol/protocol.h"

namespace quorvel::display::spectrum {

// The points a transformed record holds, each in the slot of its number: 1 to 500.
// Slot 0 then still holds the raw first sample, which is no point of the spectrum.
inline constexpr int kFirstPoint = 1;
inline constexpr int kLastPoint = protocol::kSpectrumPoints;

// The first slot that holds one of the record's values: sample 0 of a captured record,
// point 1 of a spectrum. The last is slot 500 either way.
constexpr int FirstValueSlot(bool spectrum) { return spectrum ? kFirstPoint : 0; }

// Turns a captured record into its spectrum, in place.
//
// Slots 0-500 of `samples` hold raw values. Each sample i is taken relative to the
// mid-scale level 127 and weighted by 1 - cos(protocol::WeightAngle(i)), a raised-cosine
// window, into `weighted` (slots 0-500 overwritten; `weighted` is the caller's work
// buffer and must be a different record). Then for every point k, slot k of `samples`
// becomes the magnitude, divided by 100, of the sums over n = 1-500 of weighted[n]
// times the sine and the cosine of protocol::PointAngle(k, n).
//
// Slot 0 keeps the raw first sample; slots 501 and up of both records are left alone.
// Every term is evaluated directly, with the correctly rounded sine and cosine of
// display/spectrum/sincos.h, and summed in increasing n, so the result is a function of the
// record alone: the same bits on every processor, build and C library. The magnitudes
// are plain doubles; printed with 17 significant digits they read back exactly.
void ComputeSpectrum(acquisition::Record &samples, acquisition::Record &weighted);

// The same transform on a chosen evaluation path (ComputeSpectrum takes
// PreferredSinCosPath()), for the tests and the benchmark. Returns false, touching
// nothing, when the path is not available on this processor.
bool ComputeSpectrumOn(SinCosPath path, acquisition::Record &samples, acquisition::Record &weighted);

} // namespace quorvel::display::spectrum
