// The level split and the splat of one row of a cell (BilateralLevels.cpp, BilateralSplat.cpp) in
// one pass, eight pixels at a time: the split and the products in AVX2 instructions, then each
// pixel's two pairs added into the cell's pairs in the order of the pixels, so that every level
// takes the additions of the plain form in its order. Compiled for AVX2; chosen at run time only
// on processors that have it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "filter/BilateralGridStages.h"
#include "filter/LevelSplitAvx2.h"

namespace morvik {

namespace {

// at[0] += add[0], at[1] += add[1] in one instruction; the pairs are read and written as 8 bytes,
// so that a pixel's read of a pair meets at most one earlier write of that very pair (the two
// upper lanes add whatever `add` holds there and are dropped).
inline void AddPair(float* at, __m128 add) {
    const __m128 sum = _mm_add_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))), add);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_castps_si128(sum));
}

// The pairs of two pixels, one in each half of `pairs`, added at the offsets `first` of those
// pixels (-1: outside the grid, nothing added).
inline void AddPixelPairs(float* cell, std::int32_t first, __m128 lower, __m128 upper) {
    if (first < 0) return;
    AddPair(cell + first, lower);
    AddPair(cell + first + 2, upper);
}

// Pixels j and j + 1 of a run of eight whose pairs are the 128-bit halves `lower` and `upper`.
inline void AddTwoPixels(float* cell, const std::int32_t* at, __m128 lower, __m128 upper) {
    AddPixelPairs(cell, at[0], lower, upper);
    AddPixelPairs(cell, at[1], _mm_movehl_ps(lower, lower), _mm_movehl_ps(upper, upper));
}

}  // namespace

std::int32_t SplatPairsAvx2(const float* in, std::int32_t count, const TLevelSplit& split, std::int32_t offset,
                            float* pairs) {
    const TLevelSplitAvx2 wide(split);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i shift = _mm256_set1_epi32(offset), none = _mm256_set1_epi32(-1);
    // Pixel j: float offset 2 (k + offset) of its first pair in the cell, -1 outside the grid.
    alignas(32) std::int32_t at[8];
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256 v = _mm256_loadu_ps(in + x);
        __m256i k;
        __m256 f;
        SplitEightAvx2(v, wide, k, f);
        const __m256 g = _mm256_sub_ps(one, f);
        const __m256 gv = _mm256_mul_ps(g, v), fv = _mm256_mul_ps(f, v);
        // Per 128-bit half the unpacks give the pairs of pixels 0, 1, 4, 5 and of 2, 3, 6, 7.
        const __m256 g01 = _mm256_unpacklo_ps(g, gv), g23 = _mm256_unpackhi_ps(g, gv);
        const __m256 f01 = _mm256_unpacklo_ps(f, fv), f23 = _mm256_unpackhi_ps(f, fv);
        const __m256i first = _mm256_slli_epi32(_mm256_add_epi32(k, shift), 1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                           _mm256_blendv_epi8(first, none, _mm256_cmpeq_epi32(k, none)));
        AddTwoPixels(pairs, at, _mm256_castps256_ps128(g01), _mm256_castps256_ps128(f01));
        AddTwoPixels(pairs, at + 2, _mm256_castps256_ps128(g23), _mm256_castps256_ps128(f23));
        AddTwoPixels(pairs, at + 4, _mm256_extractf128_ps(g01, 1), _mm256_extractf128_ps(f01, 1));
        AddTwoPixels(pairs, at + 6, _mm256_extractf128_ps(g23, 1), _mm256_extractf128_ps(f23, 1));
    }
    return x;
}

}  // namespace morvik
