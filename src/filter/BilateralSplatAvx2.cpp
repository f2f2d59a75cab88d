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

// A pixel's pairs (g, g v) and (f, f v), the low halves of `lower` and `upper`, added at float
// offset `first` of the cell (-1: outside the grid, nothing added).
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

// Eight pixels on one level, whose two pairs start at `at`: the four sums held in one register
// while the pixels' (g, g v, f, f v) go in, pixel by pixel in their order, instead of passing
// through memory from one pixel to the next. The pairs are still read and written as 8 bytes.
inline void AddEightOnOneLevel(float* at, __m256 g01, __m256 g23, __m256 f01, __m256 f23) {
    const auto pair = [](const float* p) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    };
    const auto pixels = [](__m256 low, __m256 high, bool second) {
        const __m256d a = _mm256_castps_pd(low), b = _mm256_castps_pd(high);
        return _mm256_castpd_ps(second ? _mm256_unpackhi_pd(a, b) : _mm256_unpacklo_pd(a, b));
    };
    // Pixels 0 and 4, 1 and 5, 2 and 6, 3 and 7 in the two halves.
    const __m256 p04 = pixels(g01, f01, false), p15 = pixels(g01, f01, true);
    const __m256 p26 = pixels(g23, f23, false), p37 = pixels(g23, f23, true);
    __m128 sums = _mm_movelh_ps(pair(at), pair(at + 2));
    sums = _mm_add_ps(sums, _mm256_castps256_ps128(p04));
    sums = _mm_add_ps(sums, _mm256_castps256_ps128(p15));
    sums = _mm_add_ps(sums, _mm256_castps256_ps128(p26));
    sums = _mm_add_ps(sums, _mm256_castps256_ps128(p37));
    sums = _mm_add_ps(sums, _mm256_extractf128_ps(p04, 1));
    sums = _mm_add_ps(sums, _mm256_extractf128_ps(p15, 1));
    sums = _mm_add_ps(sums, _mm256_extractf128_ps(p26, 1));
    sums = _mm_add_ps(sums, _mm256_extractf128_ps(p37, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_castps_si128(sums));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 2), _mm_castps_si128(_mm_movehl_ps(sums, sums)));
}

// Eight pixels whose pairs lie within four neighbouring levels: the eight sums of those levels
// held in one register while the pixels' (g, g v, f, f v) go in, pixel by pixel in their order;
// every other float of the register takes + 0, which leaves a sum as it is (a sum that starts at
// +0 is never -0). Pixel j's four floats come from lanes 4 (j / 4) ... 4 (j / 4) + 3 of
// `pixels[j % 4]` (p04, p15, p26, p37), to lanes 2 place[j] ... 2 place[j] + 3; place 3 adds
// nothing (a pixel outside the grid).
alignas(32) constexpr std::int32_t WindowLanes[2][4][8] = {
    {{0, 1, 2, 3, 0, 0, 0, 0}, {0, 0, 0, 1, 2, 3, 0, 0}, {0, 0, 0, 0, 0, 1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {{4, 5, 6, 7, 0, 0, 0, 0}, {0, 0, 4, 5, 6, 7, 0, 0}, {0, 0, 0, 0, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}},
};
alignas(32) constexpr std::int32_t WindowMask[4][8] = {
    {-1, -1, -1, -1, 0, 0, 0, 0}, {0, 0, -1, -1, -1, -1, 0, 0}, {0, 0, 0, 0, -1, -1, -1, -1}, {0, 0, 0, 0, 0, 0, 0, 0}};

inline void AddEightInWindow(float* window, const __m256 pixels[4], const std::int32_t place[8]) {
    __m256 sums = _mm256_loadu_ps(window);
    for (int j = 0; j < 8; ++j) {
        const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(WindowLanes[j / 4][place[j]]));
        const __m256 mask = _mm256_load_ps(reinterpret_cast<const float*>(WindowMask[place[j]]));
        sums = _mm256_add_ps(sums, _mm256_and_ps(_mm256_permutevar8x32_ps(pixels[j % 4], lanes), mask));
    }
    _mm256_storeu_ps(window, sums);
}

// What the splat of every run of eight pixels needs.
struct TSplatAvx2 {
    TLevelSplitAvx2 split;
    __m256 one;
    __m256i shift, none, zero, two, outsidePlace;
    std::int32_t pairFloats;  // 2 * depth, the floats of a cell's pairs
    TSplatAvx2(const TLevelSplit& levels, std::int32_t offset)
        : split(levels), one(_mm256_set1_ps(1.0f)), shift(_mm256_set1_epi32(offset)), none(_mm256_set1_epi32(-1)),
          zero(_mm256_setzero_si256()), two(_mm256_set1_epi32(2)), outsidePlace(_mm256_set1_epi32(3)),
          pairFloats(2 * (levels.maxLevel + offset + 2)) {}
};

// The eight pixels at `in` into the cell's pairs.
// Runs of eight that lie on neighbouring levels come in stretches (a flat part of the picture with
// a coarse intensity axis); where one does not, the next WindowPause runs go straight to the
// pair-by-pair additions without the test. Either way every sum is the same.
constexpr int WindowPause = 8;

// `pause`: the runs of this row still to take pair by pair before the window is tried again.
inline void SplatEight(const float* in, const TSplatAvx2& c, float* pairs, int& pause) {
    const __m256 v = _mm256_loadu_ps(in);
    __m256i k;
    __m256 f;
    SplitEightAvx2(v, c.split, k, f);
    const __m256 g = _mm256_sub_ps(c.one, f);
    const __m256 gv = _mm256_mul_ps(g, v), fv = _mm256_mul_ps(f, v);
    // Per 128-bit half the unpacks give the pairs of pixels 0, 1, 4, 5 and of 2, 3, 6, 7.
    const __m256 g01 = _mm256_unpacklo_ps(g, gv), g23 = _mm256_unpackhi_ps(g, gv);
    const __m256 f01 = _mm256_unpacklo_ps(f, fv), f23 = _mm256_unpackhi_ps(f, fv);
    // Pixel j: float offset 2 (k + offset) of its first pair in the cell, -1 outside the grid.
    const __m256i first = _mm256_blendv_epi8(_mm256_slli_epi32(_mm256_add_epi32(k, c.shift), 1), c.none,
                                             _mm256_cmpeq_epi32(k, c.none));
    const __m256i sameAsFirst = _mm256_cmpeq_epi32(first, _mm256_permutevar8x32_epi32(first, c.zero));
    if (_mm256_movemask_ps(_mm256_castsi256_ps(sameAsFirst)) == 0xFF && _mm256_cvtsi256_si32(first) >= 0) {
        AddEightOnOneLevel(pairs + _mm256_cvtsi256_si32(first), g01, g23, f01, f23);
        return;
    }
    // Pixels on pixel 0's level and the ones next to it: one register of four levels from the
    // one below pixel 0's, when those levels exist.
    const std::int32_t first0 = _mm256_cvtsi256_si32(first);
    const __m256i step = _mm256_add_epi32(_mm256_sub_epi32(first, _mm256_permutevar8x32_epi32(first, c.zero)), c.two);
    const __m256i outside = _mm256_cmpeq_epi32(first, c.none);
    // step / 2 = 0, 1, 2 for the levels below, at and above pixel 0's.
    const __m256i near = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi32(step, c.zero), _mm256_cmpeq_epi32(step, c.two)),
                                         _mm256_cmpeq_epi32(step, _mm256_add_epi32(c.two, c.two)));
    if (pause > 0) {
        --pause;
    } else if (first0 >= 2 && first0 + 6 <= c.pairFloats &&
               _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(near, outside))) == 0xFF) {
        alignas(32) std::int32_t place[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(place),
                           _mm256_blendv_epi8(_mm256_srli_epi32(step, 1), c.outsidePlace, outside));
        const __m256 pixelsOf[4] = {_mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(g01), _mm256_castps_pd(f01))),
                                    _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(g01), _mm256_castps_pd(f01))),
                                    _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(g23), _mm256_castps_pd(f23))),
                                    _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(g23), _mm256_castps_pd(f23)))};
        AddEightInWindow(pairs + first0 - 2, pixelsOf, place);
        return;
    } else {
        pause = WindowPause;
    }
    alignas(32) std::int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), first);
    AddTwoPixels(pairs, at, _mm256_castps256_ps128(g01), _mm256_castps256_ps128(f01));
    AddTwoPixels(pairs, at + 2, _mm256_castps256_ps128(g23), _mm256_castps256_ps128(f23));
    AddTwoPixels(pairs, at + 4, _mm256_extractf128_ps(g01, 1), _mm256_extractf128_ps(f01, 1));
    AddTwoPixels(pairs, at + 6, _mm256_extractf128_ps(g23, 1), _mm256_extractf128_ps(f23, 1));
}

}  // namespace

std::int32_t SplatPairsAvx2(const float* in, std::int32_t count, const TLevelSplit& split, std::int32_t offset,
                            float* pairs) {
    const TSplatAvx2 constants(split, offset);
    std::int32_t x = 0;
    int pause = 0;
    for (; x + 8 <= count; x += 8) SplatEight(in + x, constants, pairs, pause);
    return x;
}

void SplatTwoRowsAvx2(const TSplatRow& first, const TSplatRow& second, const TLevelSplit& split, std::int32_t offset,
                      std::int32_t& firstDone, std::int32_t& secondDone) {
    const TSplatAvx2 constants(split, offset);
    const std::int32_t both = (first.count < second.count ? first.count : second.count) / 8 * 8;
    int firstPause = 0, secondPause = 0;
    std::int32_t x = 0;
    for (; x < both; x += 8) {
        SplatEight(first.in + x, constants, first.pairs, firstPause);
        SplatEight(second.in + x, constants, second.pairs, secondPause);
    }
    firstDone = x;
    secondDone = x;
    for (; firstDone + 8 <= first.count; firstDone += 8) {
        SplatEight(first.in + firstDone, constants, first.pairs, firstPause);
    }
    for (; secondDone + 8 <= second.count; secondDone += 8) {
        SplatEight(second.in + secondDone, constants, second.pairs, secondPause);
    }
}

}  // namespace morvik
