// SplitPixel (LogIntensityPixel.h) of eight pixels at a time with AVX2, from their channels in
// three registers: for the files that load them from a colour plane (LogIntensityAvx2.cpp) and
// the one that has them from the merge (MergeRowSplitAvx2.cpp).
//
// The same float and double operations as SplitPixel (no multiply-add is fused); a pixel whose
// luminance is 0 or NaN keeps its colour, and divides by 1 instead so that no lane divides by 0.
// The channels are put back together by lane permutations (RgbLanesAvx2.h). The logarithms are
// those of LogIntensityLogAvx2.h, four at a time, with the run-time library's bits.
//
// Included only by files compiled with -mavx2.
#pragma once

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

// The colour ratios of the eight pixels r, g, b into rgb[0 .. 23], their log intensities into
// intensity[0 .. 7].
inline void SplitEightLanes(__m256 r, __m256 g, __m256 b, const TLogTable& table, float* rgb, float* intensity) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m128 yLow = LuminanceLanes(_mm256_castps256_ps128(r), _mm256_castps256_ps128(g), _mm256_castps256_ps128(b));
    const __m128 yHigh = LuminanceLanes(_mm256_extractf128_ps(r, 1), _mm256_extractf128_ps(g, 1),
                                        _mm256_extractf128_ps(b, 1));
    const __m256 y = _mm256_set_m128(yHigh, yLow);
    const __m256 split = _mm256_cmp_ps(y, _mm256_setzero_ps(), _CMP_NEQ_OQ);  // neither 0 nor NaN
    const __m256 k = _mm256_div_ps(one, _mm256_blendv_ps(one, y, split));
    StoreRgbLanes(rgb, _mm256_blendv_ps(r, _mm256_mul_ps(r, k), split), _mm256_blendv_ps(g, _mm256_mul_ps(g, k), split),
                  _mm256_blendv_ps(b, _mm256_mul_ps(b, k), split));
    int unsureLow = 0, unsureHigh = 0;
    const __m128 low = LogIntensityLanesAvx2(yLow, table, unsureLow);
    const __m128 high = LogIntensityLanesAvx2(yHigh, table, unsureHigh);
    _mm256_storeu_ps(intensity, _mm256_set_m128(high, low));
    const int unsure = unsureLow | (unsureHigh << 4);
    if (unsure != 0) {
        alignas(32) float luminance[8];
        _mm256_store_ps(luminance, y);
        for (int j = 0; j < 8; ++j)
            if ((unsure >> j) & 1) intensity[j] = LogIntensityOf(luminance[j]);
    }
}

}  // namespace

}  // namespace morvik
