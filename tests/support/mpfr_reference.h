#pragma once
// Reference values from MPFR: sine and cosine of a double, correctly rounded to the
// nearest double, and the spectrum's arguments.

#include "protocol/protocol.h"

#include <mpfr.h>

#include <algorithm>
#include <vector>

namespace reference {

enum class Function { Sin, Cos };

// f(x) rounded to nearest, in `bits` bits (53: the correctly rounded double).
inline double Mpfr(Function f, double x, mpfr_prec_t bits = 53)
{
    mpfr_t v;
    mpfr_init2(v, bits);
    mpfr_set_d(v, x, MPFR_RNDN);
    if (f == Function::Sin)
        mpfr_sin(v, v, MPFR_RNDN);
    else
        mpfr_cos(v, v, MPFR_RNDN);
    const double result = mpfr_get_d(v, MPFR_RNDN);
    mpfr_clear(v);
    return result;
}

inline double Sin(double x) { return Mpfr(Function::Sin, x); }
inline double Cos(double x) { return Mpfr(Function::Cos, x); }

// The transform's angle for the integer product m = k * n: one division in double.
inline double Angle(int m) { return quorvel::protocol::ProductAngle(m); }

// The window's angle for slot i, formed as the display forms it.
inline double WindowAngle(int i) { return quorvel::protocol::WeightAngle(i); }

// Every distinct transform angle, in increasing order.
inline std::vector<double> TransformAngles()
{
    constexpr int last = quorvel::protocol::kSpectrumPoints;
    std::vector<char> occurs(last * last + 1, 0);
    for (int k = 1; k <= last; ++k)
        for (int n = 1; n <= last; ++n)
            occurs[static_cast<std::size_t>(k * n)] = 1;
    std::vector<double> angles;
    for (int m = 1; m <= last * last; ++m)
        if (occurs[static_cast<std::size_t>(m)])
            angles.push_back(Angle(m));
    return angles;
}

inline std::vector<double> WindowAngles()
{
    std::vector<double> angles;
    for (int i = 0; i <= quorvel::protocol::kSpectrumPoints; ++i)
        angles.push_back(WindowAngle(i));
    return angles;
}

} // namespace reference
