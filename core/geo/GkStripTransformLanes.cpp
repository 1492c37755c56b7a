// The strip transformation for four points side by side (AVX, chosen at run time), the
// same series as for one point (core/GkSeries.h), so each lane's result is identical.
// The sine and cosine, the one part not computed side by side, come from the same library
// calls as for a single point.
// This file alone is compiled for AVX; nothing here runs unless the processor has it.
#include <cmath>
#include <cstring>

#include "core/geo/GkStripTransform.h"

#if defined(__x86_64__) && defined(__AVX__)
#include <immintrin.h>

typedef double MxLanes4 __attribute__((vector_size(32)));

namespace mx {
namespace {
inline MxLanes4 LaneSqrt(MxLanes4 x) { return _mm256_sqrt_pd(x); }
}  // namespace
}  // namespace mx
#endif

#include "core/geo/GkSeries.h"

namespace mx {

size_t TransformLanes(const GkStripConstants& k, const double* rechts, const double* hoch, double* rechtsOut,
                      double* hochOut, size_t n) {
#if defined(__x86_64__) && defined(__AVX__)
    if (!__builtin_cpu_supports("avx")) return 0;
    using V = MxLanes4;
    const size_t whole = n / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) {
        V x, h;
        std::memcpy(&x, rechts + i, sizeof x);
        std::memcpy(&h, hoch + i, sizeof h);
        const V y = h * k.invAlpha;
        // The sine and cosine of each lane from the library, as for a single point.
        double yl[4], sl[4], cl[4];
        std::memcpy(yl, &y, sizeof yl);
        for (int j = 0; j < 4; ++j) {
            sl[j] = std::sin(yl[j]);
            cl[j] = std::cos(yl[j]);
        }
        V sy, cy;
        std::memcpy(&sy, sl, sizeof sy);
        std::memcpy(&cy, cl, sizeof cy);
        RowTerms<V> row;
        PrepareRowSeries(k, y, sy, cy, row);
        V xo, ho;
        TransformInRowSeries(k, row, x, xo, ho);
        std::memcpy(rechtsOut + i, &xo, sizeof xo);
        std::memcpy(hochOut + i, &ho, sizeof ho);
    }
    return whole;
#else
    (void)k;
    (void)rechts;
    (void)hoch;
    (void)rechtsOut;
    (void)hochOut;
    (void)n;
    return 0;
#endif
}

}  // namespace mx
