// The read-back of BilateralSliceBilinear.cpp and the normalisation of BilateralSlice.cpp in AVX2
// instructions, eight pixels at a time: for every pixel the steps of the plain form in its order,
// with the same float operations (no fused multiply-add). Compiled for AVX2; chosen at run time
// only on processors that have it.
#include <cstring>
#include <immintrin.h>

#include <cstdint>

#include "filter/BilateralGridStages.h"

namespace morvik {

namespace {

// The levels k and k + 1 of eight cells (float offsets `cell` into `grid`), read as pairs of
// adjacent floats: one 64-bit load per cell (the processor's gathers cost more than the eight
// loads), four pairs to a register. Each pair is then split into the two levels.
inline void LoadLevelPairs(const float* grid, const std::int32_t* cell, __m256& lower, __m256& upper) {
    const auto pairsOf = [grid, cell](int i) {
        // The pair's 8 bytes lie only 4-byte aligned: read as bytes, not as a double.
        const auto at = [grid, cell](int j) {
            std::int64_t pair;
            std::memcpy(&pair, grid + cell[j], sizeof pair);
            return pair;
        };
        const __m128i low = _mm_set_epi64x(at(i + 1), at(i));
        const __m128i high = _mm_set_epi64x(at(i + 3), at(i + 2));
        return _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
    };
    const __m256 first = pairsOf(0), second = pairsOf(4);
    // Per 128-bit half the shuffles give cells 0, 1, 4, 5 and 2, 3, 6, 7; the permutation puts
    // them in order.
    lower = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
    upper = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
}

// AddCell for eight pixels.
inline void AddCellAvx2(const float* values, const float* weights, const std::int32_t* cell, __m256 g, __m256 f,
                        __m256 omega, __m256& sumV, __m256& sumW) {
    __m256 v0, v1, w0, w1;
    LoadLevelPairs(values, cell, v0, v1);
    LoadLevelPairs(weights, cell, w0, w1);
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(g, v0), _mm256_mul_ps(f, v1));
    const __m256 w = _mm256_add_ps(_mm256_mul_ps(g, w0), _mm256_mul_ps(f, w1));
    sumV = _mm256_add_ps(_mm256_mul_ps(v, omega), sumV);
    sumW = _mm256_add_ps(_mm256_mul_ps(w, omega), sumW);
}

// The cell row j0 (when `hasJ0`) and the cell row j0 + 1 (when `hasJ1`) of pixels first, first +
// 8, ...: both cell columns of every pixel exist here, so no cell of those rows is skipped. A
// pixel outside the grid (k = -1) reads level 0 instead; its sums, like the ones the plain form
// leaves untouched, are never used.
template <bool hasJ0, bool hasJ1>
std::int32_t SliceCellRowsAvx2(const TSliceRow& row, std::int32_t first, std::int32_t end) {
    const std::ptrdiff_t rowStride = std::ptrdiff_t(row.gridWidth) * row.depth;
    // Level 0 of cell 0 in cell row j0 and in cell row j0 + 1.
    const float* values0 = hasJ0 ? row.values + row.j0 * rowStride : nullptr;
    const float* weights0 = hasJ0 ? row.weights + row.j0 * rowStride : nullptr;
    const float* values1 = hasJ1 ? row.values + (row.j0 + 1) * rowStride : nullptr;
    const float* weights1 = hasJ1 ? row.weights + (row.j0 + 1) * rowStride : nullptr;
    const __m256 wy = _mm256_set1_ps(row.wy), restY = _mm256_set1_ps(row.restY);
    const __m256i depth = _mm256_set1_epi32(row.depth), none = _mm256_setzero_si256();
    std::int32_t x = first;
    for (; x + 8 <= end; x += 8) {
        const __m256i level = _mm256_max_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.k + x)), none);
        const __m256i lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.lower + x));
        const __m256i cell0 = _mm256_add_epi32(_mm256_mullo_epi32(lower, depth), level);  // cell i0 within its row
        const __m256i cell1 = _mm256_add_epi32(cell0, depth);                               // cell i0 + 1
        alignas(32) std::int32_t cells[2][8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(cells[0]), cell0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(cells[1]), cell1);
        const __m256 g = _mm256_loadu_ps(row.g + x), f = _mm256_loadu_ps(row.f + x);
        const __m256 wx = _mm256_loadu_ps(row.frac + x), restX = _mm256_loadu_ps(row.rest + x);
        __m256 sumV = _mm256_setzero_ps(), sumW = _mm256_setzero_ps();
        if (hasJ0) {
            AddCellAvx2(values0, weights0, cells[0], g, f, _mm256_mul_ps(restX, restY), sumV, sumW);
            AddCellAvx2(values0, weights0, cells[1], g, f, _mm256_mul_ps(restY, wx), sumV, sumW);
        }
        if (hasJ1) {
            AddCellAvx2(values1, weights1, cells[0], g, f, _mm256_mul_ps(restX, wy), sumV, sumW);
            AddCellAvx2(values1, weights1, cells[1], g, f, _mm256_mul_ps(wx, wy), sumV, sumW);
        }
        _mm256_storeu_ps(row.sumV + x, sumV);
        _mm256_storeu_ps(row.sumW + x, sumW);
    }
    return x;
}

}  // namespace

std::int32_t SliceBilinearAvx2(const TSliceRow& row, std::int32_t first, std::int32_t end) {
    const bool hasJ0 = row.j0 >= 0, hasJ1 = row.j0 + 1 < row.gridHeight;
    if (hasJ0 && hasJ1) return SliceCellRowsAvx2<true, true>(row, first, end);
    if (hasJ0) return SliceCellRowsAvx2<true, false>(row, first, end);
    return SliceCellRowsAvx2<false, true>(row, first, end);
}

std::int32_t NormaliseSumsAvx2(const std::int32_t* k, const float* sumV, const float* sumW, std::int32_t count,
                               float minLog, float* out) {
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), minimum = _mm256_set1_ps(minLog);
    const __m256i outside = _mm256_set1_epi32(-1);
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256 w = _mm256_loadu_ps(sumW + x);
        const __m256i inGrid = _mm256_cmpgt_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + x)), outside);
        const __m256 weighted = _mm256_and_ps(_mm256_castsi256_ps(inGrid), _mm256_cmp_ps(w, zero, _CMP_GT_OQ));
        // The lanes without weight divide by 1 instead, and take the minimum.
        const __m256 ratio = _mm256_div_ps(_mm256_loadu_ps(sumV + x), _mm256_blendv_ps(one, w, weighted));
        _mm256_storeu_ps(out + x, _mm256_blendv_ps(minimum, ratio, weighted));
    }
    return x;
}

}  // namespace morvik
