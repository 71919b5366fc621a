// The sine and cosine of display/spectrum/sincos.h and the spectrum's per-k sums, written once
// for a value type that is either a double or a GCC vector of doubles, so that the
// portable scalar code, the baseline x86-64 vectors and the AVX2 vectors run the very
// same sequence of IEEE operations on every lane and give the same bits.
//
// Each translation unit that includes this file first defines QUORVEL_SINCOS_NAMESPACE
// to a name of its own: the translation units are compiled for different instruction
// sets, and their inline functions must never be merged by the linker.
//
// Only + - * / and comparisons in double (the build has -ffp-contract=off, so no
// fused multiply-add is formed); no calls into the C library.

#ifndef QUORVEL_SINCOS_NAMESPACE
#error "define QUORVEL_SINCOS_NAMESPACE before including display/spectrum/sincos_kernel.h"
#endif

#include "display/spectrum/sincos.h"
#include "protocol/protocol.h"

#include <cstddef>
#include <cstdint>

namespace quorvel::display::spectrum::sincos_detail {

// The careful evaluation for the rare arguments the fast one cannot decide
// (display/spectrum/sincos.cpp, portable code).
double SlowSin(double x);
double SlowCos(double x);

} // namespace quorvel::display::spectrum::sincos_detail

// Everything below is inlined into the loops, so that the compiler can interleave
// neighbouring evaluations and keep the vectors in registers.
#define QUORVEL_SINCOS_INLINE inline __attribute__((always_inline))

namespace quorvel::display::spectrum::QUORVEL_SINCOS_NAMESPACE {

// ---- Lane access, the same text for a double and for a vector ----------------------

template <class V> constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(double));

template <class V> QUORVEL_SINCOS_INLINE double Lane(const V &v, int lane) { return v[lane]; }
inline double Lane(double v, int) { return v; }

template <class V> QUORVEL_SINCOS_INLINE void SetLane(V &v, int lane, double d) { v[lane] = d; }
inline void SetLane(double &v, int, double d) { v = d; }

template <class M> QUORVEL_SINCOS_INLINE bool MaskLane(const M &m, int lane) { return m[lane] != 0; }
inline bool MaskLane(bool m, int) { return m; }
inline bool MaskLane(std::uint64_t m, int) { return m != 0; }

template <class M> QUORVEL_SINCOS_INLINE M MaskOr(M a, M b) { return a | b; }
inline bool MaskOr(bool a, bool b) { return a || b; }

template <class M> QUORVEL_SINCOS_INLINE bool Any(const M &m)
{
    auto all = m[0];
    for (int lane = 1; lane < static_cast<int>(sizeof(M) / sizeof(m[0])); ++lane)
        all |= m[lane];
    return all != 0;
}
inline bool Any(bool m) { return m; }

// ---- Constants ---------------------------------------------------------------------

// pi/2 in three parts: the first two have 44 significant bits, so their products with
// a quadrant number below 512 are exact; the third carries the next 53 bits.
constexpr double kHalfPi1 = 0x1.921fb54442ep+0;
constexpr double kHalfPi2 = -0x1.cf72cece676p-45;
constexpr double kHalfPi3 = 0x1.701b839a25205p-92;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kRoundingShift = 0x1.8p52; // adding it rounds to an integer, to nearest
constexpr double kSplitter = 134217729.0;   // 2^27 + 1, splits a double into two halves

// A double-double value hi + lo with |lo| at most about half an ulp of hi.
struct Pair {
    double hi;
    double lo;
};

// hi + lo exactly, when |a| >= |b|.
constexpr Pair FastTwoSumC(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

constexpr Pair TwoProdC(double a, double b)
{
    const double ca = kSplitter * a;
    const double ah = ca - (ca - a);
    const double al = a - ah;
    const double cb = kSplitter * b;
    const double bh = cb - (cb - b);
    const double bl = b - bh;
    const double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// The two 26-bit halves of a double, for constants.
constexpr Pair SplitC(double a)
{
    const double c = kSplitter * a;
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// a / d to about 2^-104, for building the coefficients.
constexpr Pair DivideC(Pair a, double d)
{
    const double q = a.hi / d;
    const Pair p = TwoProdC(q, d);
    const double rest = ((a.hi - p.hi) - p.lo) + a.lo;
    return FastTwoSumC(q, rest / d);
}

// (-1)^m / n!, the Taylor coefficient of sine (n odd) or cosine (n even).
constexpr Pair Coefficient(int n)
{
    Pair c{1, 0};
    for (int i = 2; i <= n; ++i)
        c = DivideC(c, i);
    if ((n / 2) % 2 != 0)
        c = {-c.hi, -c.lo};
    return c;
}

template <int n> constexpr Pair kCoefficient = Coefficient(n);

// The fast evaluation's error is below 2^-65 of the result (see display/spectrum/sincos.cpp);
// the rounding test allows twice as much. The tests check both figures.
constexpr double kFastBound = 0x1p-64;

// ---- Double-double steps on value type V -------------------------------------------

template <class V> QUORVEL_SINCOS_INLINE void Split(V a, V &hi, V &lo)
{
    const V c = kSplitter * a;
    hi = c - (c - a);
    lo = a - hi;
}

// p + e = (ah + al) * (bh + bl) exactly, for split operands whose product is p (the
// second may be a constant double).
template <class V, class W> QUORVEL_SINCOS_INLINE V ProductError(V p, V ah, V al, W bh, W bl)
{
    return ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// The reduced argument r = rh + rl = x - j * pi/2 with j the nearest integer to
// x * 2/pi, and an integer whose two lowest bits are j's.
template <class V, class I> QUORVEL_SINCOS_INLINE void Reduce(V x, V &rh, V &rl, I &quadrant)
{
    const V shifted = x * kTwoOverPi + kRoundingShift;
    const V j = shifted - kRoundingShift;
    quadrant = __builtin_bit_cast(I, shifted);
    const V t1 = x - j * kHalfPi1; // exact
    const V t2 = j * kHalfPi2;     // exact
    const V s = t1 - t2;
    const V e = (t1 - s) - t2;     // exact error of s, since |t1| >= |t2|
    const V tail = e - j * kHalfPi3;
    rh = s + tail;
    rl = tail - (rh - s);
}

// sin and cos of the reduced argument, each as an unevaluated sum hi + lo.
//
// With z = rh^2 (exact as z + zl) and z2 = z^2 (exact as z2 + z2l):
//   sin rh = rh + rh * (z * s3 + z2 * (s5 + z * p)),     p = s7 + s9 z + ... + s19 z^6
//   cos rh = 1 - z / 2 + z2 * (c4 + z * c6 + z2 * q),   q = c8 + c10 z + ... + c20 z^6
// (the first terms left out are below 2^-72 of the value for |rh| <= pi/4).
// The leading products are formed exactly (the constant coefficients' halves are
// split by the compiler), the tails p and q, below 5e-5 of the value, in double, and
// the rest is the low parts of double-double sums.
template <class V> QUORVEL_SINCOS_INLINE void FastSinCosReduced(V rh, V rl, V &sh, V &sl, V &ch, V &cl)
{
    constexpr Pair s3 = kCoefficient<3>, s5 = kCoefficient<5>;
    constexpr Pair c4 = kCoefficient<4>, c6 = kCoefficient<6>;
    constexpr Pair s3Halves = SplitC(s3.hi);
    constexpr Pair c6Halves = SplitC(c6.hi);

    V rhh, rhl;
    Split(rh, rhh, rhl);
    const V z = rh * rh;
    const V zl = ((rhh * rhh - z) + 2.0 * (rhh * rhl)) + rhl * rhl;
    V zh, zlow;
    Split(z, zh, zlow);
    const V z2 = z * z;
    const V z2l = ProductError(z2, zh, zlow, zh, zlow) + 2.0 * (z * zl);
    V z2h, z2low;
    Split(z2, z2h, z2low);
    const V z4 = z2 * z2;

    const V p = ((kCoefficient<7>.hi + z * kCoefficient<9>.hi) + z2 * (kCoefficient<11>.hi + z * kCoefficient<13>.hi))
        + z4 * ((kCoefficient<15>.hi + z * kCoefficient<17>.hi) + z2 * kCoefficient<19>.hi);
    const V q = ((kCoefficient<8>.hi + z * kCoefficient<10>.hi) + z2 * (kCoefficient<12>.hi + z * kCoefficient<14>.hi))
        + z4 * ((kCoefficient<16>.hi + z * kCoefficient<18>.hi) + z2 * kCoefficient<20>.hi);

    // Sine.
    {
        const V a = z * s3.hi; // a + ae = z * s3.hi exactly
        const V ae = ProductError(a, zh, zlow, s3Halves.hi, s3Halves.lo);
        const V zp = z * p;
        const V uh = s5.hi + zp; // uh + ul = s5 + z * p
        const V ul = (zp - (uh - s5.hi)) + s5.lo;
        V uhh, uhl;
        Split(uh, uhh, uhl);
        const V b = z2 * uh;
        const V be = ProductError(b, z2h, z2low, uhh, uhl);
        const V wh = a + b; // |a| > |b|
        const V wl = ((b - (wh - a)) + (ae + be)) + ((z * s3.lo + zl * s3.hi) + (z2 * ul + z2l * uh));
        V whh, whl;
        Split(wh, whh, whl);
        const V th = rh * wh;
        const V tl = ProductError(th, rhh, rhl, whh, whl) + rh * wl;
        sh = rh + th;
        sl = (th - (sh - rh)) + tl;
    }

    // Cosine.
    {
        const V a = z * c6.hi;
        const V ae = ProductError(a, zh, zlow, c6Halves.hi, c6Halves.lo);
        const V gh = c4.hi + a;
        const V gl = ((a - (gh - c4.hi)) + ae) + ((c4.lo + z * c6.lo + zl * c6.hi) + z2 * q);
        V ghh, ghl;
        Split(gh, ghh, ghl);
        const V th = z2 * gh;
        const V tl = ProductError(th, z2h, z2low, ghh, ghl) + (z2 * gl + z2l * gh);
        const V half = -0.5 * z; // exact
        const V u = 1 + half;
        const V ue = half - (u - 1);
        ch = u + th;
        cl = ((th - (ch - u)) + ue) + (tl - 0.5 * zl);
    }

    // sin(rh + rl) = sin(rh) + rl * cos(rh) and cos(rh + rl) = cos(rh) - rl * sin(rh),
    // with |rl| below an ulp of rh: the leading parts are more than accurate enough.
    const V sinTail = sl + rl * ch;
    cl = cl - rl * sh;
    sl = sinTail;
}

// The rounding test: the true value lies within bound * |hi| of hi + lo. Rounding is
// monotonic, so when both ends of that interval round to the same double, so does the
// true value; `undecided` is set where they do not.
template <class V, class M> QUORVEL_SINCOS_INLINE V Rounded(V hi, V lo, M &undecided)
{
    const V margin = kFastBound * hi;
    const V below = hi + (lo - margin);
    const V above = hi + (lo + margin);
    undecided = below != above;
    return below;
}

// The lanes whose rounding the fast evaluation left open get the slow evaluation of
// the function each ends up with (sine and cosine swap in odd quadrants).
template <class V, class Q, class M> [[gnu::noinline, gnu::cold]] void SettleOpenLanes(
    const V &x, const Q &odd, const M &sinOpen, const M &cosOpen, V &sine, V &cosine)
{
    for (int lane = 0; lane < kLanes<V>; ++lane) {
        const bool swapped = MaskLane(odd, lane);
        const bool sinBad = MaskLane(sinOpen, lane);
        const bool cosBad = MaskLane(cosOpen, lane);
        if (swapped ? cosBad : sinBad)
            SetLane(sine, lane, sincos_detail::SlowSin(Lane(x, lane)));
        if (swapped ? sinBad : cosBad)
            SetLane(cosine, lane, sincos_detail::SlowCos(Lane(x, lane)));
    }
}

// sin(x) and cos(x), correctly rounded, for every lane.
template <class V, class I> QUORVEL_SINCOS_INLINE void SinCos(V x, V &sine, V &cosine)
{
    V rh, rl;
    I quadrant;
    Reduce(x, rh, rl, quadrant);
    V sh, sl, ch, cl;
    FastSinCosReduced(rh, rl, sh, sl, ch, cl);
    decltype(x != x) sinOpen, cosOpen;
    const V s = Rounded(sh, sl, sinOpen);
    const V c = Rounded(ch, cl, cosOpen);

    // Quadrant j: sin x = sin r, cos r, -sin r, -cos r and cos x = cos r, -sin r,
    // -cos r, sin r for j mod 4 = 0, 1, 2, 3. Selected and negated on the bits, which
    // every x86-64 processor does in vectors (no 64-bit comparisons needed).
    const I odd = -(quadrant & 1); // all ones where j is odd
    const I sBits = __builtin_bit_cast(I, s);
    const I cBits = __builtin_bit_cast(I, c);
    const I sineBits = ((cBits & odd) | (sBits & ~odd)) ^ ((quadrant & 2) << 62);
    const I cosineBits = ((sBits & odd) | (cBits & ~odd)) ^ (((quadrant + 1) & 2) << 62);
    sine = __builtin_bit_cast(V, sineBits);
    cosine = __builtin_bit_cast(V, cosineBits);

    if (Any(MaskOr(sinOpen, cosOpen))) [[unlikely]]
        SettleOpenLanes(x, odd, sinOpen, cosOpen, sine, cosine);
}

// sin and cos of count arguments, kLanes<V> at a time.
template <class V, class I> inline void SinCosArray(const double *x, double *sine, double *cosine, std::size_t count)
{
    constexpr int lanes = kLanes<V>;
    for (std::size_t first = 0; first < count; first += lanes) {
        V xs{};
        for (int lane = 0; lane < lanes; ++lane)
            if (first + static_cast<std::size_t>(lane) < count)
                SetLane(xs, lane, x[first + static_cast<std::size_t>(lane)]);
        V s, c;
        SinCos<V, I>(xs, s, c);
        for (int lane = 0; lane < lanes; ++lane) {
            if (first + static_cast<std::size_t>(lane) < count) {
                sine[first + static_cast<std::size_t>(lane)] = Lane(s, lane);
                cosine[first + static_cast<std::size_t>(lane)] = Lane(c, lane);
            }
        }
    }
}

// The spectrum's two sums for every point k (slots 1 to the last point of re and im),
// from the same weighted slots: re = sum of weighted[n] * sin of the point angle, im
// the same with cos, each summed in increasing n, kLanes<V> values of k side by side.
template <class V, class I> inline void SpectrumSums(const double *weighted, double *re, double *im)
{
    constexpr int last = protocol::kSpectrumPoints;
    constexpr int lanes = kLanes<V>;
    for (int k0 = 1; k0 <= last; k0 += lanes) {
        V k{};
        for (int lane = 0; lane < lanes; ++lane)
            SetLane(k, lane, k0 + lane);
        V sumSin{};
        V sumCos{};
        for (int n = 1; n <= last; ++n) {
            // protocol::PointAngle(k, n) on every lane: k * n is below 2^53, so the
            // product is the integer product exactly, then one division.
            const V angle = (k * static_cast<double>(n)) / protocol::kAngleDivisor;
            V s, c;
            SinCos<V, I>(angle, s, c);
            const double w = weighted[n];
            sumSin = sumSin + w * s;
            sumCos = sumCos + w * c;
        }
        // Lanes past the last point in the last block are worked out and dropped.
        for (int lane = 0; lane < lanes && k0 + lane <= last; ++lane) {
            re[k0 + lane] = Lane(sumSin, lane);
            im[k0 + lane] = Lane(sumCos, lane);
        }
    }
}

} // namespace quorvel::display::spectrum::QUORVEL_SINCOS_NAMESPACE

#undef QUORVEL_SINCOS_INLINE
