// Correctly rounded sine and cosine for the spectrum's arguments.
//
// Why the results are the correctly rounded ones. The fast evaluation
// (display/spectrum/sincos_kernel.h) reduces x by pi/2 in three parts, exact to about 2^-100 of
// the reduced argument r, and sums the Taylor series of sin r and cos r (|r| <= pi/4)
// with the leading terms in double-double and only terms below 5e-5 of the value in
// double; its error is below 2^-65 of the value. The rounding test widens the computed
// hi + lo by 2^-64 of it on each side and rounds both ends to double. Rounding to
// nearest is monotonic, so when both ends give the same double, every value in
// between gives it too, the true one among them: that double is the correctly rounded
// result. Where the ends differ (about 0.1 % of values) the slow evaluation below works
// in double-double throughout, to about 2^-100, and its rounding is correct unless the
// true value lies within 2^-100 of a half-way point between two doubles.
//
// Both conditions (the error bound, and no such hard case) are facts about the
// arguments, and the spectrum uses a finite set of them known in advance: the 64,673
// distinct point angles and the 501 weighting angles of protocol/protocol.h. The tests evaluate
// every one of them on every path, and the slow evaluation alone, against MPFR's
// correctly rounded values, and measure the fast error against the bound: no mismatch
// over the whole set is a proof by exhaustion that every sine and cosine of the
// transform and its window is the correctly rounded one.
#define QUORVEL_SINCOS_NAMESPACE sincos_scalar
#include "display/spectrum/sincos.h"
#include "display/spectrum/sincos_kernel.h"

#include <array>
#include <cstdint>

namespace quorvel::display::spectrum {

namespace sincos_detail {

#if defined(__x86_64__) && defined(QUORVEL_SINCOS_AVX2)
void SinCosArrayAvx2(const double *x, double *sine, double *cosine, std::size_t count);
void SpectrumSumsAvx2(const double *weighted, double *re, double *im);
#endif
void SinCosArrayBaseline(const double *x, double *sine, double *cosine, std::size_t count);
void SpectrumSumsBaseline(const double *weighted, double *re, double *im);

namespace {

using sincos_scalar::Pair;

Pair FastTwoSum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

Pair TwoSum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

Pair Add(Pair a, Pair b)
{
    const Pair high = TwoSum(a.hi, b.hi);
    const Pair low = TwoSum(a.lo, b.lo);
    const Pair mid = FastTwoSum(high.hi, high.lo + low.hi);
    return FastTwoSum(mid.hi, mid.lo + low.lo);
}

Pair Multiply(Pair a, Pair b)
{
    const Pair p = sincos_scalar::TwoProdC(a.hi, b.hi);
    return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// The Taylor coefficients (-1)^m / n! in double-double, worked out by the compiler.
constexpr int kSlowDegree = 31;
constexpr std::array<Pair, kSlowDegree + 1> kTaylor = [] {
    std::array<Pair, kSlowDegree + 1> c{};
    for (int n = 0; n <= kSlowDegree; ++n)
        c[static_cast<std::size_t>(n)] = sincos_scalar::Coefficient(n);
    return c;
}();

// sin r (from degree 1) or cos r (from degree 0) for |r| <= pi/4, in double-double
// throughout; the series is cut where its terms drop below 2^-110 of the value.
Pair Series(Pair r, int lowest)
{
    const Pair z = Multiply(r, r);
    int n = kSlowDegree - (kSlowDegree - lowest) % 2;
    Pair sum = kTaylor[static_cast<std::size_t>(n)];
    for (n -= 2; n >= lowest; n -= 2)
        sum = Add(kTaylor[static_cast<std::size_t>(n)], Multiply(z, sum));
    return lowest == 1 ? Multiply(r, sum) : sum;
}

// sin x (cosine false) or cos x (cosine true), rounded from the double-double value.
double Slow(double x, bool cosine)
{
    double rh, rl;
    std::uint64_t quadrant;
    sincos_scalar::Reduce(x, rh, rl, quadrant);
    // The function of r needed: sine and cosine swap in odd quadrants.
    const bool useCosine = cosine != ((quadrant & 1) != 0);
    const bool negate = cosine ? ((quadrant + 1) & 2) != 0 : (quadrant & 2) != 0;
    const Pair value = Series({rh, rl}, useCosine ? 0 : 1);
    return negate ? -value.hi : value.hi;
}

} // namespace

double SlowSin(double x) { return Slow(x, false); }
double SlowCos(double x) { return Slow(x, true); }

} // namespace sincos_detail

double CorrectSin(double x)
{
    double s, c;
    sincos_scalar::SinCos<double, std::uint64_t>(x, s, c);
    return s;
}

double CorrectCos(double x)
{
    double s, c;
    sincos_scalar::SinCos<double, std::uint64_t>(x, s, c);
    return c;
}

bool SinCosPathAvailable(SinCosPath path)
{
    switch (path) {
    case SinCosPath::Scalar:
    case SinCosPath::Baseline:
        return true;
    case SinCosPath::Avx2:
#if defined(__x86_64__) && defined(QUORVEL_SINCOS_AVX2)
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

SinCosPath PreferredSinCosPath()
{
#if defined(__x86_64__)
    static const SinCosPath preferred =
        SinCosPathAvailable(SinCosPath::Avx2) ? SinCosPath::Avx2 : SinCosPath::Baseline;
    return preferred;
#else
    return SinCosPath::Scalar;
#endif
}

void SinCosArray(SinCosPath path, const double *x, double *sine, double *cosine, std::size_t count)
{
    switch (path) {
    case SinCosPath::Scalar:
        sincos_scalar::SinCosArray<double, std::uint64_t>(x, sine, cosine, count);
        return;
    case SinCosPath::Baseline:
        sincos_detail::SinCosArrayBaseline(x, sine, cosine, count);
        return;
    case SinCosPath::Avx2:
#if defined(__x86_64__) && defined(QUORVEL_SINCOS_AVX2)
        sincos_detail::SinCosArrayAvx2(x, sine, cosine, count);
#endif
        return;
    }
}

void SpectrumSums(SinCosPath path, const double *weighted, double *re, double *im)
{
    switch (path) {
    case SinCosPath::Scalar:
        sincos_scalar::SpectrumSums<double, std::uint64_t>(weighted, re, im);
        return;
    case SinCosPath::Baseline:
        sincos_detail::SpectrumSumsBaseline(weighted, re, im);
        return;
    case SinCosPath::Avx2:
#if defined(__x86_64__) && defined(QUORVEL_SINCOS_AVX2)
        sincos_detail::SpectrumSumsAvx2(weighted, re, im);
#endif
        return;
    }
}

} // namespace quorvel::display::spectrum
