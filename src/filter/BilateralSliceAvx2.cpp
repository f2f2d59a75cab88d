// The read-back of BilateralSliceBilinear.cpp and the normalisation of BilateralSlice.cpp in AVX2
// instructions, eight pixels at a time: for every pixel the steps of the plain form in its order,
// with the same float operations (no fused multiply-add). Compiled for AVX2; chosen at run time
// only on processors that have it.
#include <immintrin.h>

#include <cstdint>

#include "filter/BilateralGridStages.h"

namespace morvik {

namespace {

// Levels k and k + 1 of eight cells in both grids, at float offsets `cell` into the interleaved
// pairs: one 16-byte load per cell (V[k], W[k], V[k + 1], W[k + 1]; the processor's gathers cost
// more than the loads), cells j and j + 4 in the two halves of a register, then the four floats of
// every cell transposed into the four runs.
inline void LoadCells(const float* pairs, const std::int32_t* cell, __m256& v0, __m256& w0, __m256& v1, __m256& w1) {
    const auto cellsOf = [pairs, cell](int j) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(pairs + cell[j])),
                                    _mm_loadu_ps(pairs + cell[j + 4]), 1);
    };
    const __m256 a = cellsOf(0), b = cellsOf(1), c = cellsOf(2), d = cellsOf(3);
    const __m256d lowAB = _mm256_castps_pd(_mm256_unpacklo_ps(a, b)), lowCD = _mm256_castps_pd(_mm256_unpacklo_ps(c, d));
    const __m256d highAB = _mm256_castps_pd(_mm256_unpackhi_ps(a, b)), highCD = _mm256_castps_pd(_mm256_unpackhi_ps(c, d));
    v0 = _mm256_castpd_ps(_mm256_unpacklo_pd(lowAB, lowCD));
    w0 = _mm256_castpd_ps(_mm256_unpackhi_pd(lowAB, lowCD));
    v1 = _mm256_castpd_ps(_mm256_unpacklo_pd(highAB, highCD));
    w1 = _mm256_castpd_ps(_mm256_unpackhi_pd(highAB, highCD));
}

// AddCell for eight pixels.
inline void AddCellAvx2(const float* pairs, const std::int32_t* cell, __m256 g, __m256 f, __m256 omega, __m256& sumV,
                        __m256& sumW) {
    __m256 v0, v1, w0, w1;
    LoadCells(pairs, cell, v0, w0, v1, w1);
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
    const std::ptrdiff_t rowStride = 2 * std::ptrdiff_t(row.gridWidth) * row.depth;
    // Level 0 of cell 0 in cell row j0 and in cell row j0 + 1.
    const float* pairs0 = hasJ0 ? row.pairs + row.j0 * rowStride : nullptr;
    const float* pairs1 = hasJ1 ? row.pairs + (row.j0 + 1) * rowStride : nullptr;
    const __m256 wy = _mm256_set1_ps(row.wy), restY = _mm256_set1_ps(row.restY);
    const __m256i depth = _mm256_set1_epi32(row.depth), none = _mm256_setzero_si256();
    const __m256i cellStride = _mm256_set1_epi32(2 * row.depth);
    std::int32_t x = first;
    for (; x + 8 <= end; x += 8) {
        const __m256i level = _mm256_max_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.k + x)), none);
        const __m256i lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.lower + x));
        // Float offsets of level k of cell i0 and of cell i0 + 1 within their row of pairs.
        const __m256i cell0 = _mm256_slli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(lower, depth), level), 1);
        const __m256i cell1 = _mm256_add_epi32(cell0, cellStride);
        alignas(32) std::int32_t cells[2][8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(cells[0]), cell0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(cells[1]), cell1);
        const __m256 g = _mm256_loadu_ps(row.g + x), f = _mm256_loadu_ps(row.f + x);
        const __m256 wx = _mm256_loadu_ps(row.frac + x), restX = _mm256_loadu_ps(row.rest + x);
        __m256 sumV = _mm256_setzero_ps(), sumW = _mm256_setzero_ps();
        if (hasJ0) {
            AddCellAvx2(pairs0, cells[0], g, f, _mm256_mul_ps(restX, restY), sumV, sumW);
            AddCellAvx2(pairs0, cells[1], g, f, _mm256_mul_ps(restY, wx), sumV, sumW);
        }
        if (hasJ1) {
            AddCellAvx2(pairs1, cells[0], g, f, _mm256_mul_ps(restX, wy), sumV, sumW);
            AddCellAvx2(pairs1, cells[1], g, f, _mm256_mul_ps(wx, wy), sumV, sumW);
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
