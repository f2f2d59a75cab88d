// The Lanczos read-back of the bilateral grid (stage 5): a pixel reads the 4 x 4 cells whose
// centres lie within two cells of it, at its own level, each weighted by the Lanczos-2 kernel of
// its distance along each axis.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "filter/BilateralGridStages.h"

namespace morvik {

void FillLanczosTable(float* table, std::int32_t cellSize) {
    const double pi = 3.141592653589793;
    for (std::int32_t i = 0; i <= 4 * cellSize; ++i) {
        float a = float(i) / float(cellSize);
        a = a - 2.0f;
        const float x = float(double(a) * pi);
        if (x == 0.0f) {
            table[i] = 1.0f;
        } else {
            const double xd = x;
            table[i] = float((std::sin(xd) / xd) * (std::sin(xd / 2) / (xd / 2)));
        }
    }
}

namespace {

// One pixel's sums over cell rows firstA ... lastA and `columns` cell columns from firstB, rows
// outer, columns inner. The table entry (B - i0 + 2) * r - kx weighs column B, the signed distance
// B - (i0 + kx / r) from the pixel in cells; (A - j0 + 2) * r - ky weighs row A.
[[gnu::always_inline]] inline void SumLanczosCells(const TSliceRow& row, const float* table, std::int32_t r,
                                                   std::int32_t x, std::int32_t firstA, std::int32_t lastA,
                                                   std::int32_t firstB, std::int32_t columns) {
    const std::size_t cellStride = std::size_t(row.depth), rowStride = std::size_t(row.gridWidth) * cellStride;
    const std::int32_t i0 = row.lower[x];
    const float* lx = table + (firstB - i0 + 2) * r - row.offset[x];  // column firstB + b at lx[b * r]
    const std::size_t firstCell = std::size_t(firstB) * cellStride + std::size_t(row.k[x]);
    const float g = row.g[x], f = row.f[x];
    float sumV = 0.0f, sumW = 0.0f;
    for (std::int32_t A = firstA; A <= lastA; ++A) {
        const float ly = table[(A - row.j0 + 2) * r - row.ky];
        const std::size_t rowCell = std::size_t(A) * rowStride + firstCell;
        for (std::int32_t b = 0; b < columns; ++b) {
            AddCell(row.values, row.weights, rowCell + std::size_t(b) * cellStride, g, f, lx[b * r] * ly, sumV, sumW);
        }
    }
    row.sumV[x] = sumV;
    row.sumW[x] = sumW;
}

}  // namespace

void SliceLanczos(const TSliceRow& row, const float* table, std::int32_t cellSize, std::int32_t first,
                  std::int32_t end) {
    const std::int32_t firstA = std::max(row.j0 - 1, 0), lastA = std::min(row.j0 + 2, row.gridHeight - 1);
    for (std::int32_t x = first; x < end; ++x) {
        if (row.k[x] < 0) continue;  // outside the grid: its sums are never read
        const std::int32_t i0 = row.lower[x];
        const std::int32_t firstB = std::max(i0 - 1, 0), lastB = std::min(i0 + 2, row.gridWidth - 1);
        const std::int32_t columns = lastB - firstB + 1;
        // Away from the left and right borders a pixel reads all four columns. Given as a
        // constant, the count lets the compiler unroll the inner loop: the Lanczos read-back takes
        // about 750 ms on one thread instead of 890 (AMD EPYC, the fastest of 24 runs of
        // `build/bench/bench_filter
        //  --benchmark_filter='BM_SliceGrid/triple:0/lanczos:1/radius_permille:40/threads:1/'`).
        if (columns == 4) {
            SumLanczosCells(row, table, cellSize, x, firstA, lastA, firstB, 4);
        } else {
            SumLanczosCells(row, table, cellSize, x, firstA, lastA, firstB, columns);
        }
    }
}

}  // namespace morvik
