// The bilinear read-back of the bilateral grid (stage 5): a pixel reads the four cells whose
// centres surround it, at its own level, each with the product of its two linear weights.
#include <cstddef>
#include <cstdint>

#include "filter/BilateralGridStages.h"

namespace morvik {

void SliceBilinear(const TSliceRow& row, std::int32_t first, std::int32_t end) {
    const std::int32_t j0 = row.j0, j1 = j0 + 1;
    const bool hasJ0 = j0 >= 0, hasJ1 = j1 < row.gridHeight;
    const float wy = row.wy, restY = row.restY;
    const std::size_t cellStride = std::size_t(row.depth), rowStride = std::size_t(row.gridWidth) * cellStride;
    for (std::int32_t x = first; x < end; ++x) {
        if (row.k[x] < 0) continue;  // outside the grid: its sums are never read
        const std::int32_t i0 = row.lower[x], i1 = i0 + 1;
        const float wx = row.frac[x], restX = row.rest[x], g = row.g[x], f = row.f[x];
        const std::size_t level = std::size_t(row.k[x]);
        // Float offsets of level k of cell (i, j).
        const auto at = [&](std::int32_t i, std::int32_t j) {
            return std::size_t(j) * rowStride + std::size_t(i) * cellStride + level;
        };
        float sumV = 0.0f, sumW = 0.0f;
        if (i0 >= 0 && hasJ0) AddCell(row.values, row.weights, at(i0, j0), g, f, restX * restY, sumV, sumW);
        if (i1 < row.gridWidth && hasJ0) AddCell(row.values, row.weights, at(i1, j0), g, f, restY * wx, sumV, sumW);
        if (i0 >= 0 && hasJ1) AddCell(row.values, row.weights, at(i0, j1), g, f, restX * wy, sumV, sumW);
        if (i1 < row.gridWidth && hasJ1) AddCell(row.values, row.weights, at(i1, j1), g, f, wx * wy, sumV, sumW);
        row.sumV[x] = sumV;
        row.sumW[x] = sumW;
    }
}

}  // namespace morvik
