// The level split of BilateralLevels.cpp in AVX2 instructions, eight pixels at a time, with the
// same float operations in the same order (no fused multiply-add). Compiled for AVX2; chosen at
// run time only on processors that have it.
#include <immintrin.h>

#include "filter/BilateralGridStages.h"
#include "filter/LevelSplitAvx2.h"

namespace morvik {

std::int32_t SplitLevelsAvx2(const float* in, std::int32_t count, const TLevelSplit& split, const TLevelRun& out) {
    const TLevelSplitAvx2 wide(split);
    const __m256 one = _mm256_set1_ps(1.0f);
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256i k;
        __m256 f;
        SplitEightAvx2(_mm256_loadu_ps(in + x), wide, k, f);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.k + x), k);
        _mm256_storeu_ps(out.f + x, f);
        _mm256_storeu_ps(out.g + x, _mm256_sub_ps(one, f));
    }
    return x;
}

}  // namespace morvik
