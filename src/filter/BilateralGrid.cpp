// The first phase of the fast bilateral filter: BuildGrid sizes the grid for the source, splats
// every pixel into its cell, split linearly between two levels, and smooths each cell's runs of
// levels along the intensity axis (stages 1 to 3 of BilateralGridStages.h).
//
// Schedule: the cells are independent (each has its own levels), so they are shared out among the
// threads one at a time (two at a time on the AVX2 path), and a cell's runs are smoothed right
// after its splat while they are in cache. Every value is computed by exactly the operations, in
// exactly the order, of a single-threaded run.
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/CpuFeatures.h"
#include "filter/BilateralFilteredIntensity.h"
#include "filter/BilateralGridStages.h"
#include "filter/SmoothingKernels.h"

namespace morvik {

std::int64_t CellsAlong(std::int64_t pixels, std::int64_t cellSize) { return (pixels + cellSize - 1) / cellSize; }

std::int64_t BilateralFilteredIntensity::GridBytesFor(const TUniversalBmpBase<float>& source, bool tripleEma) const {
    return GridBytesFor(source.Width, source.Height, MeasureLogRange(source), tripleEma);
}

std::int64_t BilateralFilteredIntensity::GridBytesFor(std::int32_t width, std::int32_t height, const TLogRange& range,
                                                      bool tripleEma) const {
    // The same measurements as BuildGrid, which change nothing here.
    const TOpening opening = OpeningFor(width, height, range);
    const LevelLayout layout = LayoutFor(tripleEma);
    const double levels = LevelCountFor(layout, opening.RangeSigmaPerSpan);
    if (!(levels >= 0.0 && levels < 9.0e15)) return -1;
    const std::int64_t cellSize = std::max<std::int64_t>(1, opening.Radius);
    const std::int64_t cells = CellsAlong(width, cellSize) * CellsAlong(height, cellSize);
    const std::int64_t depth = std::int64_t(levels) + layout.margin;
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(cells, depth, &bytes) ||
        __builtin_mul_overflow(bytes, std::int64_t(2 * sizeof(float)), &bytes)) {
        return -1;
    }
    return bytes;
}

void BilateralFilteredIntensity::BuildGrid(const TUniversalBmpBase<float>& source, bool tripleEma,
                                           const TLogRange* measured) {
    // Everything that can refuse the run is settled before anything of the object changes, so a
    // refused grid leaves `Filtered` and the fields of the last run as they were (a render that
    // follows shows the last run, not a plane of undefined values).
    const TOpening opening = OpeningFor(source, measured);
    const LevelLayout layout = LayoutFor(tripleEma);
    const double levels = LevelCountFor(layout, opening.RangeSigmaPerSpan);
    if (!(levels >= 0.0 && levels <= double(std::numeric_limits<std::int32_t>::max() - layout.margin))) {
        // A range sigma that is tiny against the span (or a span that is not finite) asks for
        // more levels than a grid can index.
        throw EPlaneTooLarge("a bilateral grid of " + std::to_string(levels) + " intensity levels is too large");
    }
    const std::int32_t cell = opening.Radius < 1 ? 1 : opening.Radius;
    const std::int32_t levelCount = std::int32_t(levels);
    const std::int32_t gridDepth = levelCount + layout.margin;
    const std::int32_t gridWidth = std::int32_t(CellsAlong(opening.SrcWidth, cell));
    const std::int32_t gridHeight = std::int32_t(CellsAlong(opening.SrcHeight, cell));
    if (CompactPlaneBytes(gridWidth, gridHeight, gridDepth, sizeof(float)) < 0) {
        throw EPlaneTooLarge("a bilateral grid of " + std::to_string(gridWidth) + " x " + std::to_string(gridHeight) +
                             " cells of " + std::to_string(gridDepth) + " levels is too large");
    }

    // Then the buffers, the output plane last: running out of memory for a grid leaves
    // `Filtered` as it was (the grids, which only SliceGrid reads and which it checks, may be
    // gone).
    const std::int32_t threads = std::max(1, omp_get_max_threads());
    const bool avx2 = UseAvx2();
    // Per thread: the smoothing's working lines, and with AVX2 the cell's levels as pairs.
    std::vector<float> scratch(std::size_t(threads) * 2 * std::size_t(gridDepth));
    std::vector<float> pairScratch(avx2 ? std::size_t(threads) * 4 * std::size_t(gridDepth) : 0);
    std::vector<TLevelBuffers> buffers(std::size_t(threads),
                                       TLevelBuffers{std::size_t(std::min<std::int64_t>(cell, opening.SrcWidth))});
    WeightGrid.Allocate(gridWidth, gridHeight, gridDepth, 0, 0);
    ValueGrid.Allocate(gridWidth, gridHeight, gridDepth, 0, 0);
    Adopt(opening);
    CellSize = cell;
    Levels = levelCount;
    Depth = gridDepth;
    LevelOffset = layout.levelOffset;
    LevelScale = float(double(Levels) * double(InvSpan));

    const std::int64_t cells = std::int64_t(gridWidth) * gridHeight;
    const std::int32_t depth = Depth;
    const std::int32_t offset = std::int32_t(LevelOffset);
    // t = (v - MinLog) * LevelScale + 1/2: the extra half level matches the half-sample shift of
    // the intensity-axis filters, so that after smoothing a pixel is centred on its own level
    // z(v). k + offset + 1 must stay inside the cell.
    const TLevelSplit split{MinLog, LevelScale, 0.5f, depth - 2 - offset};
    const auto smooth = tripleEma ? TripleEmaSmooth : EmaSmooth;
    const std::int64_t cellSize = CellSize, width = SrcWidth, height = SrcHeight;
    const float* pixels = source.Data;
    float* weights = WeightGrid.Data;
    float* values = ValueGrid.Data;

    // The pixels of cell c: rows [y0, y1), `count` columns from x0; its two runs of levels.
    struct TCell {
        std::int64_t y0, y1, x0;
        std::int32_t count;
        float *W, *V;
    };
    const auto cellAt = [&](std::int64_t c) {
        const std::int64_t gy = c / gridWidth, gx = c % gridWidth;
        const std::int64_t y0 = gy * cellSize, x0 = gx * cellSize;
        return TCell{y0, std::min(y0 + cellSize, height), x0, std::int32_t(std::min(x0 + cellSize, width) - x0),
                     weights + std::size_t(c) * std::size_t(depth), values + std::size_t(c) * std::size_t(depth)};
    };

#pragma omp parallel num_threads(threads)
    {
        const std::size_t thread = std::size_t(omp_get_thread_num());
        float* lineScratch = scratch.data() + thread * 2 * std::size_t(depth);
        const TLevelRun run = buffers[thread].Run();
        if (avx2) {
            // Two cells at a time, each with its levels kept as pairs: the split and the splat in one
            // pass, the rows of the one cell taken in turn with those of the other and the next rows
            // fetched ahead; the plain forms for the last pixels of a row.
            float* pairs[2] = {pairScratch.data() + thread * 4 * std::size_t(depth),
                               pairScratch.data() + (thread * 4 + 2) * std::size_t(depth)};
            const auto rowOf = [&](const TCell& cell, std::int64_t r, float* cellPairs) {
                const std::int64_t y = cell.y0 + r;
                if (y >= cell.y1) return TSplatRow{nullptr, 0, cellPairs};
                const float* in = pixels + y * width + cell.x0;
                if (y + 4 < cell.y1) {
                    const float* ahead = in + 4 * width;
                    for (std::int32_t i = 0; i < cell.count; i += 16) __builtin_prefetch(ahead + i);
                }
                return TSplatRow{in, cell.count, cellPairs};
            };
            const auto finishRow = [&](const TSplatRow& row, std::int32_t done) {
                SplitLevels(row.in + done, row.count - done, split, run);
                SplatPairs(row.in + done, row.count - done, run, offset, row.pairs);
            };
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t t = 0; t < (cells + 1) / 2; ++t) {
                const std::int64_t first = 2 * t;
                const int count = first + 1 < cells ? 2 : 1;
                const TCell cell[2] = {cellAt(first), cellAt(first + count - 1)};
                for (int i = 0; i < count; ++i) std::fill(pairs[i], pairs[i] + 2 * std::size_t(depth), 0.0f);
                const std::int64_t rows = std::max(cell[0].y1 - cell[0].y0, cell[1].y1 - cell[1].y0);
                for (std::int64_t r = 0; r < rows; ++r) {
                    const TSplatRow a = rowOf(cell[0], r, pairs[0]);
                    const TSplatRow b = count == 2 ? rowOf(cell[1], r, pairs[1]) : TSplatRow{nullptr, 0, nullptr};
                    std::int32_t doneA = 0, doneB = 0;
                    if (a.in != nullptr && b.in != nullptr) {
                        SplatTwoRowsAvx2(a, b, split, offset, doneA, doneB);
                    } else if (a.in != nullptr) {
                        doneA = SplatPairsAvx2(a.in, a.count, split, offset, a.pairs);
                    } else if (b.in != nullptr) {
                        doneB = SplatPairsAvx2(b.in, b.count, split, offset, b.pairs);
                    }
                    if (a.in != nullptr) finishRow(a, doneA);
                    if (b.in != nullptr) finishRow(b, doneB);
                }
                for (int i = 0; i < count; ++i) {
                    UnpairLevels(pairs[i], depth, cell[i].W, cell[i].V);
                    smooth(cell[i].W, cell[i].V, lineScratch, depth);
                }
            }
        } else {
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t c = 0; c < cells; ++c) {
                const TCell cell = cellAt(c);
                std::fill(cell.W, cell.W + depth, 0.0f);
                std::fill(cell.V, cell.V + depth, 0.0f);
                for (std::int64_t y = cell.y0; y < cell.y1; ++y) {
                    const float* in = pixels + y * width + cell.x0;
                    SplitLevels(in, cell.count, split, run);
                    Splat(in, cell.count, run, offset, cell.W, cell.V);
                }
                smooth(cell.W, cell.V, lineScratch, depth);
            }
        }
    }
}

}  // namespace morvik
