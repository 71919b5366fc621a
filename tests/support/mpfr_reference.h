#pragma once
// Reference values from MPFR: sine and cosine of a double, correctly rounded to the
// nearest double, and the spectrum's arguments.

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
inline double Angle(int m) { return static_cast<double>(m) / 380; }

// The window's angle for slot i, formed as the display forms it.
inline double WindowAngle(int i) { return static_cast<double>(i) * 3.14159 / 500; }

// Every distinct transform angle, in increasing order.
inline std::vector<double> TransformAngles()
{
    std::vector<char> occurs(500 * 500 + 1, 0);
    for (int k = 1; k <= 500; ++k)
        for (int n = 1; n <= 500; ++n)
            occurs[static_cast<std::size_t>(k * n)] = 1;
    std::vector<double> angles;
    for (int m = 1; m <= 500 * 500; ++m)
        if (occurs[static_cast<std::size_t>(m)])
            angles.push_back(Angle(m));
    return angles;
}

inline std::vector<double> WindowAngles()
{
    std::vector<double> angles;
    for (int i = 0; i <= 500; ++i)
        angles.push_back(WindowAngle(i));
    return angles;
}

} // namespace reference
