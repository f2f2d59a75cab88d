// The level split of eight pixels in AVX2 instructions, for the files compiled for AVX2 only (an
// inline function here must not end up shared with the code for other processors): the same
// float operations in the same order as LevelOf in BilateralLevels.cpp, no fused multiply-add.
#pragma once

#include <immintrin.h>

#include "filter/BilateralGridStages.h"

namespace morvik {

struct TLevelSplitAvx2 {
    __m256 minLog, levelScale, addend, zero, limit;
    __m256i maxLevel, outside;
    explicit TLevelSplitAvx2(const TLevelSplit& split)
        : minLog(_mm256_set1_ps(split.minLog)), levelScale(_mm256_set1_ps(split.levelScale)),
          addend(_mm256_set1_ps(split.addend)), zero(_mm256_setzero_ps()),
          limit(_mm256_set1_ps(1073741824.0f)),  // 2^30, the plain split's bound
          maxLevel(_mm256_set1_epi32(split.maxLevel)), outside(_mm256_set1_epi32(-1)) {}
};

// Levels k (-1 outside the grid) and fractions f (0 outside) of the eight values of `v`.
inline void SplitEightAvx2(__m256 v, const TLevelSplitAvx2& split, __m256i& k, __m256& f) {
    __m256 t = _mm256_mul_ps(_mm256_sub_ps(v, split.minLog), split.levelScale);
    t = _mm256_add_ps(split.addend, t);
    // 0 <= t < 2^30, false for a NaN; the other lanes convert 0 instead of t.
    const __m256 convertible =
        _mm256_and_ps(_mm256_cmp_ps(t, split.zero, _CMP_GE_OQ), _mm256_cmp_ps(t, split.limit, _CMP_LT_OQ));
    const __m256i level = _mm256_cvttps_epi32(_mm256_and_ps(t, convertible));
    const __m256i inGrid =
        _mm256_andnot_si256(_mm256_cmpgt_epi32(level, split.maxLevel), _mm256_castps_si256(convertible));
    f = _mm256_and_ps(_mm256_sub_ps(t, _mm256_cvtepi32_ps(level)), _mm256_castsi256_ps(inGrid));
    k = _mm256_blendv_epi8(split.outside, level, inGrid);
}

}  // namespace morvik
