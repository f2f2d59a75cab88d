// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// The luminance and the colour ratios of eight pixels at a time, the same float and double
// operations as SplitPixel (no multiply-add is fused); a pixel whose luminance is 0 or NaN keeps
// its colour, and divides by 1 instead so that no lane divides by 0. The channels are taken apart
// and put back together by lane permutations (RgbLanesAvx2.h). The logarithms are those of
// LogIntensityLogAvx2.h, four at a time, with the run-time library's bits.
// (24 MP on one thread of a shared AMD EPYC, BM_LogIntensity/threads:1 of `build/bench/bench_merge`,
// medians of 5 run alternately: about 105 ms with four pixels a step and the logarithm's series
// of ten terms with a division, 63-66 ms with this.)
#include "hdr/LogIntensityAvx2.h"

#include <immintrin.h>

#include "hdr/LogIntensityLogAvx2.h"
#include "hdr/LogIntensityPixel.h"
#include "hdr/RgbLanesAvx2.h"

namespace morvik {

namespace {

// The luminance of four pixels: the weighted sum in double, rounded to float.
inline __m128 LuminanceLanes(__m128 r, __m128 g, __m128 b) {
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(LumWeightR), _mm256_cvtps_pd(r)),
                                                    _mm256_mul_pd(_mm256_set1_pd(LumWeightG), _mm256_cvtps_pd(g))),
                                      _mm256_mul_pd(_mm256_set1_pd(LumWeightB), _mm256_cvtps_pd(b)));
    return _mm256_cvtpd_ps(sum);
}

}  // namespace

std::size_t ComputeLogIntensityRunAvx2(float* rgb, float* intensity, std::size_t count) {
    static const TLogTable table;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        float* c = rgb + 3 * i;
        __m256 r, g, b;
        LoadRgbLanes(c, r, g, b);
        const __m128 yLow = LuminanceLanes(_mm256_castps256_ps128(r), _mm256_castps256_ps128(g),
                                           _mm256_castps256_ps128(b));
        const __m128 yHigh = LuminanceLanes(_mm256_extractf128_ps(r, 1), _mm256_extractf128_ps(g, 1),
                                            _mm256_extractf128_ps(b, 1));
        const __m256 y = _mm256_set_m128(yHigh, yLow);
        const __m256 split = _mm256_cmp_ps(y, zero, _CMP_NEQ_OQ);  // neither 0 nor NaN
        const __m256 k = _mm256_div_ps(one, _mm256_blendv_ps(one, y, split));
        StoreRgbLanes(c, _mm256_blendv_ps(r, _mm256_mul_ps(r, k), split), _mm256_blendv_ps(g, _mm256_mul_ps(g, k), split),
                      _mm256_blendv_ps(b, _mm256_mul_ps(b, k), split));
        int unsureLow = 0, unsureHigh = 0;
        const __m128 low = LogIntensityLanesAvx2(yLow, table, unsureLow);
        const __m128 high = LogIntensityLanesAvx2(yHigh, table, unsureHigh);
        _mm256_storeu_ps(intensity + i, _mm256_set_m128(high, low));
        const int unsure = unsureLow | (unsureHigh << 4);
        if (unsure != 0) {
            alignas(32) float luminance[8];
            _mm256_store_ps(luminance, y);
            for (int j = 0; j < 8; ++j)
                if ((unsure >> j) & 1) intensity[i + std::size_t(j)] = LogIntensityOf(luminance[j]);
        }
    }
    return i;
}

}  // namespace morvik
