#pragma once

#include <cstddef>

namespace quorvel::display::spectrum {

// Sine and cosine of our own, correctly rounded to nearest for every argument the
// spectrum uses: protocol::PointAngle(k, n) for whole k and n from 1 to
// protocol::kSpectrumPoints, and protocol::WeightAngle(i) for i from 0 to
// protocol::kSpectrumPoints (protocol/protocol.h holds the angle divisor and the
// weighting's half turn). There
// the result is the exact value rounded to the nearest double, so it is the same on
// every processor and with every C library (the tests check every one of those
// arguments against MPFR). Elsewhere the results are accurate to about an ulp.
double CorrectSin(double x);
double CorrectCos(double x);

// The ways of evaluating them, all giving the same bits: portable scalar code, vectors
// of two doubles (SSE2 on x86-64, the baseline) and vectors of four (AVX2, x86-64 only).
enum class SinCosPath { Scalar, Baseline, Avx2 };

// Whether this build and this processor can run the path.
bool SinCosPathAvailable(SinCosPath path);

// The path the program uses: AVX2 where the processor has it, the baseline vectors on
// other x86-64 processors, the scalar code on other architectures.
SinCosPath PreferredSinCosPath();

// sin and cos of count arguments on a path that is available.
void SinCosArray(SinCosPath path, const double *x, double *sine, double *cosine, std::size_t count);

// The spectrum's sums on a path that is available: for every point k, re[k] and
// im[k] are the sums over samples n from 1, in increasing n, of weighted[n] times
// the sine and the cosine of protocol::PointAngle(k, n). Slot 0 of re and im is left alone.
void SpectrumSums(SinCosPath path, const double *weighted, double *re, double *im);

} // namespace quorvel::display::spectrum
