// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
// Pow2Avx2 (Pow2Avx2.h) over a block, and the estimate of the table over all its indices.
// (24 MP on one thread of an AMD EPYC, BM_ToneMap/threads:1/avx2:1 of build/bench/bench_tonemap:
// about 340 ms with this, 550 ms with the scalar lookup in its place.)
#include "tonemap/Pow2BlockAvx2.h"

#include <immintrin.h>

#include "tonemap/Pow2Avx2.h"

namespace morvik {

void Pow2BlockAvx2(float* v, std::size_t m) {
    std::size_t j = 0;
    for (; j + 8 <= m; j += 8) _mm256_storeu_ps(v + j, Pow2Avx2(_mm256_loadu_ps(v + j)));
    if (j == m) return;
    // The last 1 to 7 exponents, padded with zeros (which are never stored back).
    float rest[8] = {};
    for (std::size_t i = 0; j + i < m; ++i) rest[i] = v[j + i];
    _mm256_storeu_ps(rest, Pow2Avx2(_mm256_loadu_ps(rest)));
    for (std::size_t i = 0; j + i < m; ++i) v[j + i] = rest[i];
}

MORVIK_WITH_FMA void Pow2EstimatesOfTableAvx2(float* out) {
    for (int f = 0; f < 65536; f += 8)
        _mm256_storeu_ps(out + f, Pow2EstimateOfIndexAvx2(_mm256_setr_epi32(f, f + 1, f + 2, f + 3, f + 4, f + 5, f + 6, f + 7),
                                                          _mm256_setzero_si256()));
}

}  // namespace morvik
