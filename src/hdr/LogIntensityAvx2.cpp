// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// The luminance and the colour ratios of four pixels at a time, the same float and double
// operations as SplitPixel (no multiply-add is fused); a pixel whose luminance is 0 or NaN keeps
// its colour, and divides by 1 instead so that no lane divides by 0. The logarithms are those of
// LogIntensityLogAvx2.h, four at a time, with the run-time library's bits.
// (24 MP on one thread of a shared AMD EPYC, BM_LogIntensity/threads:1 of
// `build/bench/bench_merge --plain`: about 143 ms on the plain path, 84 ms with this; the "log"
// column of `bench_pipeline --sizes 24 --threads 1`, run paired: 110 ms with the library's
// logarithm called per pixel here, 87 ms with the series.)
#include "hdr/LogIntensityAvx2.h"

#include <immintrin.h>

#include "hdr/LogIntensityLogAvx2.h"
#include "hdr/LogIntensityPixel.h"

namespace morvik {

std::size_t ComputeLogIntensityRunAvx2(float* rgb, float* intensity, std::size_t count) {
    const __m256d weightR = _mm256_set1_pd(LumWeightR), weightG = _mm256_set1_pd(LumWeightG),
                  weightB = _mm256_set1_pd(LumWeightB);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        float* c = rgb + 3 * i;
        const __m128 r = _mm_setr_ps(c[0], c[3], c[6], c[9]);
        const __m128 g = _mm_setr_ps(c[1], c[4], c[7], c[10]);
        const __m128 b = _mm_setr_ps(c[2], c[5], c[8], c[11]);
        const __m256d sum = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(weightR, _mm256_cvtps_pd(r)), _mm256_mul_pd(weightG, _mm256_cvtps_pd(g))),
            _mm256_mul_pd(weightB, _mm256_cvtps_pd(b)));
        const __m128 y = _mm256_cvtpd_ps(sum);
        const __m128 split = _mm_cmp_ps(y, zero, _CMP_NEQ_OQ);  // neither 0 nor NaN
        const __m128 k = _mm_div_ps(one, _mm_blendv_ps(one, y, split));
        alignas(16) float ratios[3][4];
        _mm_store_ps(ratios[0], _mm_blendv_ps(r, _mm_mul_ps(r, k), split));
        _mm_store_ps(ratios[1], _mm_blendv_ps(g, _mm_mul_ps(g, k), split));
        _mm_store_ps(ratios[2], _mm_blendv_ps(b, _mm_mul_ps(b, k), split));
        for (int j = 0; j < 4; ++j) {
            c[3 * j] = ratios[0][j];
            c[3 * j + 1] = ratios[1][j];
            c[3 * j + 2] = ratios[2][j];
        }
        int unsure = 0;
        _mm_storeu_ps(intensity + i, LogIntensityLanesAvx2(y, unsure));
        if (unsure != 0) {
            alignas(16) float luminance[4];
            _mm_store_ps(luminance, y);
            for (int j = 0; j < 4; ++j)
                if ((unsure >> j) & 1) intensity[i + std::size_t(j)] = LogIntensityOf(luminance[j]);
        }
    }
    return i;
}

}  // namespace morvik
