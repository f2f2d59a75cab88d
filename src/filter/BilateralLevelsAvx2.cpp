// The level split of BilateralLevels.cpp in AVX2 instructions, eight pixels at a time, with the
// same float operations in the same order (no fused multiply-add). Compiled for AVX2; chosen at
// run time only on processors that have it.
#include <immintrin.h>

#include "filter/BilateralGridStages.h"

namespace morvik {

std::int32_t SplitLevelsAvx2(const float* in, std::int32_t count, const TLevelSplit& split, const TLevelRun& out) {
    const __m256 minLog = _mm256_set1_ps(split.minLog), levelScale = _mm256_set1_ps(split.levelScale);
    const __m256 addend = _mm256_set1_ps(split.addend), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 limit = _mm256_set1_ps(1073741824.0f);  // 2^30, the plain split's bound
    const __m256i maxLevel = _mm256_set1_epi32(split.maxLevel), outside = _mm256_set1_epi32(-1);
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256 t = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(in + x), minLog), levelScale);
        t = _mm256_add_ps(addend, t);
        // 0 <= t < 2^30, false for a NaN; the other lanes convert 0 instead of t.
        const __m256 convertible =
            _mm256_and_ps(_mm256_cmp_ps(t, zero, _CMP_GE_OQ), _mm256_cmp_ps(t, limit, _CMP_LT_OQ));
        const __m256i level = _mm256_cvttps_epi32(_mm256_and_ps(t, convertible));
        const __m256i inGrid =
            _mm256_andnot_si256(_mm256_cmpgt_epi32(level, maxLevel), _mm256_castps_si256(convertible));
        const __m256 f = _mm256_and_ps(_mm256_sub_ps(t, _mm256_cvtepi32_ps(level)), _mm256_castsi256_ps(inGrid));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.k + x), _mm256_blendv_epi8(outside, level, inGrid));
        _mm256_storeu_ps(out.f + x, f);
        _mm256_storeu_ps(out.g + x, _mm256_sub_ps(one, f));
    }
    return x;
}

}  // namespace morvik
