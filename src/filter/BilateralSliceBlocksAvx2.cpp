// The bilinear read-back of BilateralSliceBilinear.cpp, with the level split before it and the
// normalisation after it, in AVX2 instructions, eight pixels at a time, from the two cell rows of
// a row of pixels rearranged into blocks (BilateralGridStages.h, TCellRowBlocks): every pixel
// reads one block per cell column, 32 bytes that hold its levels k and k + 1 of both cell rows in
// both grids, and the blocks of eight pixels are turned into eight lanes by shuffles. For every
// pixel the steps of the plain forms in their order, with the same float operations (no fused
// multiply-add). Compiled for AVX2; chosen at run time only on processors that have it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "filter/BilateralGridStages.h"
#include "filter/LevelSplitAvx2.h"

namespace morvik {

namespace {

// The four floats at `half` floats into the blocks of eight pixels (at[0 ... 7]) as four lanes
// of eight pixels: lane e of pixel p is at[p][half + e]. Pixels 0 ... 3 go to the lower 128 bits,
// 4 ... 7 to the upper, so one in-lane transposition of 4 x 4 does it.
inline void FourLevels(const float* const at[8], int half, __m256 out[4]) {
    __m256 r[4];
    for (int p = 0; p < 4; ++p) {
        r[p] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(at[p] + half)), _mm_loadu_ps(at[p + 4] + half),
                                    1);
    }
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    out[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    out[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    out[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    out[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// AddCell for eight pixels whose levels of one cell are `c`: V k, V k + 1, W k, W k + 1.
inline void AddCellLanes(const __m256 c[4], __m256 g, __m256 f, __m256 omega, __m256& sumV, __m256& sumW) {
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(g, c[0]), _mm256_mul_ps(f, c[1]));
    const __m256 w = _mm256_add_ps(_mm256_mul_ps(g, c[2]), _mm256_mul_ps(f, c[3]));
    sumV = _mm256_add_ps(_mm256_mul_ps(v, omega), sumV);
    sumW = _mm256_add_ps(_mm256_mul_ps(w, omega), sumW);
}

// Pixels whose cell rows j0, j0 + 1 and cell columns i0, i0 + 1 exist as the four flags say.
// Without i0 (before the first cell centre) the pixel's block offset is that of cell column 0,
// its i0 + 1.
template <bool hasJ0, bool hasJ1, bool hasI0, bool hasI1>
std::int32_t SliceRowBlocks(const TBlockSliceRow& row, std::int32_t first, std::int32_t end) {
    const TLevelSplitAvx2 split(row.split);
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), minimum = _mm256_set1_ps(row.minLog);
    const __m256 wy = _mm256_set1_ps(row.wy), restY = _mm256_set1_ps(row.restY);
    const __m256i none = _mm256_setzero_si256(), outside = _mm256_set1_epi32(-1);
    const float* const blocks = row.blocks;
    // From a pixel's block offset to its columns i0 and i0 + 1.
    const std::ptrdiff_t toColumn[2] = {0, hasI0 ? row.columnFloats : 0};
    constexpr bool hasColumn[2] = {hasI0, hasI1};
    std::int32_t x = first;
    for (; x + 8 <= end; x += 8) {
        __m256i k;
        __m256 f;
        SplitEightAvx2(_mm256_loadu_ps(row.in + x), split, k, f);
        const __m256 g = _mm256_sub_ps(one, f);
        // A pixel outside the grid (k = -1) reads level 0 instead; its sums are not used.
        const __m256i at = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.columnBlock + x)),
                                            _mm256_slli_epi32(_mm256_max_epi32(k, none), 2));
        alignas(32) std::int32_t offsets[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), at);
        // The eight levels k, k + 1 of each pixel's two cell columns: lane p of column[c][e] is
        // float e of pixel p's 32 bytes in cell column i0 + c.
        __m256 column[2][8];
        // Where the pixels read at most two places (neighbours on one level in one cell, the
        // common case with a coarse intensity axis), the values are broadcast and blended;
        // otherwise the pixels' blocks are transposed.
        const __m256i isFirst = _mm256_cmpeq_epi32(at, _mm256_permutevar8x32_epi32(at, none));
        const unsigned firstMask = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(isFirst)));
        const std::int32_t other = offsets[firstMask == 0xFF ? 0 : __builtin_ctz(~firstMask)];
        const __m256i isOther = _mm256_cmpeq_epi32(at, _mm256_set1_epi32(other));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(isFirst, isOther))) == 0xFF) {
            const __m256 takeFirst = _mm256_castsi256_ps(isFirst);
            for (int c = 0; c < 2; ++c) {
                if (!hasColumn[c]) continue;
                const float* a = blocks + offsets[0] + toColumn[c];
                const float* b = blocks + other + toColumn[c];
                for (int e = 0; e < 8; ++e) {
                    column[c][e] = _mm256_blendv_ps(_mm256_broadcast_ss(b + e), _mm256_broadcast_ss(a + e), takeFirst);
                }
            }
        } else {
            for (int c = 0; c < 2; ++c) {
                if (!hasColumn[c]) continue;
                const float* at[8];
                for (int p = 0; p < 8; ++p) at[p] = blocks + offsets[p] + toColumn[c];
                FourLevels(at, 0, column[c]);
                FourLevels(at, 4, column[c] + 4);
            }
        }
        const __m256 wx = _mm256_loadu_ps(row.frac + x), restX = _mm256_loadu_ps(row.rest + x);
        __m256 sumV = zero, sumW = zero;
        // Per cell: V k, V k + 1, W k, W k + 1 from the quads V(j0), W(j0), V(j1), W(j1).
        const __m256 cell00[4] = {column[0][0], column[0][4], column[0][1], column[0][5]};
        const __m256 cell01[4] = {column[0][2], column[0][6], column[0][3], column[0][7]};
        const __m256 cell10[4] = {column[1][0], column[1][4], column[1][1], column[1][5]};
        const __m256 cell11[4] = {column[1][2], column[1][6], column[1][3], column[1][7]};
        if (hasJ0 && hasI0) AddCellLanes(cell00, g, f, _mm256_mul_ps(restX, restY), sumV, sumW);
        if (hasJ0 && hasI1) AddCellLanes(cell10, g, f, _mm256_mul_ps(restY, wx), sumV, sumW);
        if (hasJ1 && hasI0) AddCellLanes(cell01, g, f, _mm256_mul_ps(restX, wy), sumV, sumW);
        if (hasJ1 && hasI1) AddCellLanes(cell11, g, f, _mm256_mul_ps(wx, wy), sumV, sumW);
        // NormaliseSums: the lanes without weight divide by 1 instead, and take the minimum.
        const __m256 weighted =
            _mm256_and_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(k, outside)), _mm256_cmp_ps(sumW, zero, _CMP_GT_OQ));
        const __m256 ratio = _mm256_div_ps(sumV, _mm256_blendv_ps(one, sumW, weighted));
        _mm256_storeu_ps(row.out + x, _mm256_blendv_ps(minimum, ratio, weighted));
    }
    return x;
}

}  // namespace

void ArrangeCellRowsAvx2(const float* values, const float* weights, std::int32_t gridWidth, std::int32_t gridHeight,
                         std::int32_t depth, std::int32_t j0, std::int32_t firstColumn, std::int32_t endColumn,
                         float* blocks) {
    const std::ptrdiff_t rowStride = std::ptrdiff_t(gridWidth) * depth;
    // A cell row outside the grid is filled from the other one.
    const std::int32_t upperRow = j0 >= 0 ? j0 : j0 + 1, lowerRow = j0 + 1 < gridHeight ? j0 + 1 : j0;
    for (std::int32_t i = firstColumn; i < endColumn; ++i) {
        const std::ptrdiff_t cell0 = upperRow * rowStride + std::ptrdiff_t(i) * depth;
        const std::ptrdiff_t cell1 = lowerRow * rowStride + std::ptrdiff_t(i) * depth;
        const float* lines[4] = {values + cell0, weights + cell0, values + cell1, weights + cell1};
        float* out = blocks + std::ptrdiff_t(i) * depth * 4;
        std::int32_t k = 0;
        for (; k + 8 <= depth; k += 8) {
            // Four lines of eight levels into eight quads: an in-lane 4 x 4 transposition per half.
            const __m256 r0 = _mm256_loadu_ps(lines[0] + k), r1 = _mm256_loadu_ps(lines[1] + k);
            const __m256 r2 = _mm256_loadu_ps(lines[2] + k), r3 = _mm256_loadu_ps(lines[3] + k);
            const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
            const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
            const __m256 q0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));  // levels k, k + 4
            const __m256 q1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));  // k + 1, k + 5
            const __m256 q2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));  // k + 2, k + 6
            const __m256 q3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));  // k + 3, k + 7
            float* o = out + std::ptrdiff_t(k) * 4;
            _mm256_storeu_ps(o, _mm256_permute2f128_ps(q0, q1, 0x20));
            _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(q2, q3, 0x20));
            _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(q0, q1, 0x31));
            _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(q2, q3, 0x31));
        }
        for (; k < depth; ++k) {
            for (int l = 0; l < 4; ++l) out[std::ptrdiff_t(k) * 4 + l] = lines[l][k];
        }
    }
}

namespace {

template <bool hasI0, bool hasI1>
std::int32_t SliceColumnsBlocks(const TBlockSliceRow& row, std::int32_t first, std::int32_t end) {
    if (row.hasJ0 && row.hasJ1) return SliceRowBlocks<true, true, hasI0, hasI1>(row, first, end);
    if (row.hasJ0) return SliceRowBlocks<true, false, hasI0, hasI1>(row, first, end);
    return SliceRowBlocks<false, true, hasI0, hasI1>(row, first, end);
}

}  // namespace

std::int32_t SliceBilinearBlocksAvx2(const TBlockSliceRow& row, std::int32_t first, std::int32_t end) {
    if (row.hasI0 && row.hasI1) return SliceColumnsBlocks<true, true>(row, first, end);
    if (row.hasI1) return SliceColumnsBlocks<false, true>(row, first, end);
    return SliceColumnsBlocks<true, false>(row, first, end);
}

}  // namespace morvik
