// The vector path every x86-64 processor can run (SSE2), two arguments at a time.
#define QUORVEL_SINCOS_NAMESPACE sincos_baseline
#include "display/spectrum/sincos_kernel.h"

namespace quorvel::display::spectrum::sincos_baseline {

typedef double Doubles __attribute__((vector_size(16)));
typedef unsigned long long Integers __attribute__((vector_size(16)));

} // namespace quorvel::display::spectrum::sincos_baseline

namespace quorvel::display::spectrum::sincos_detail {

void SinCosArrayBaseline(const double *x, double *sine, double *cosine, std::size_t count)
{
    using namespace sincos_baseline;
    SinCosArray<Doubles, Integers>(x, sine, cosine, count);
}

void SpectrumSumsBaseline(const double *weighted, double *re, double *im)
{
    using namespace sincos_baseline;
    SpectrumSums<Doubles, Integers>(weighted, re, im);
}

} // namespace quorvel::display::spectrum::sincos_detail
