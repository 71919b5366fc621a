// The AVX2 path, four arguments at a time. Built with -mavx2 and without FMA; run
// only when the processor reports AVX2 (display/spectrum/sincos.cpp chooses).
#define QUORVEL_SINCOS_NAMESPACE sincos_avx2
#include "display/spectrum/sincos_kernel.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "display/spectrum/sincos_avx2.cpp must be built with -mavx2 and -mno-fma"
#endif

namespace quorvel::display::spectrum::sincos_avx2 {

typedef double Doubles __attribute__((vector_size(32)));
typedef unsigned long long Integers __attribute__((vector_size(32)));

} // namespace quorvel::display::spectrum::sincos_avx2

namespace quorvel::display::spectrum::sincos_detail {

void SinCosArrayAvx2(const double *x, double *sine, double *cosine, std::size_t count)
{
    using namespace sincos_avx2;
    SinCosArray<Doubles, Integers>(x, sine, cosine, count);
}

void SpectrumSumsAvx2(const double *weighted, double *re, double *im)
{
    using namespace sincos_avx2;
    SpectrumSums<Doubles, Integers>(weighted, re, im);
}

} // namespace quorvel::display::spectrum::sincos_detail
