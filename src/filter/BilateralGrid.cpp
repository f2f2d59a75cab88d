// The first phase of the fast bilateral filter: BuildGrid sizes the grid for the source, splats
// every pixel into its cell, split linearly between two levels, and smooths each cell's runs of
// levels along the intensity axis (stages 1 to 3 of BilateralGridStages.h).
//
// Schedule: the cells are independent (each has its own levels), so they are shared out among the
// threads one at a time, and a cell's runs are smoothed right after its splat while they are in
// cache. Every value is computed by exactly the operations, in exactly the order, of a
// single-threaded run.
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
    std::vector<float> pairScratch(avx2 ? std::size_t(threads) * 2 * std::size_t(gridDepth) : 0);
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

#pragma omp parallel num_threads(threads)
    {
        const std::size_t thread = std::size_t(omp_get_thread_num());
        float* lineScratch = scratch.data() + thread * 2 * std::size_t(depth);
        float* pairs = avx2 ? pairScratch.data() + thread * 2 * std::size_t(depth) : nullptr;
        const TLevelRun run = buffers[thread].Run();
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t c = 0; c < cells; ++c) {
            const std::int64_t gy = c / gridWidth, gx = c % gridWidth;
            float* W = weights + std::size_t(c) * std::size_t(depth);
            float* V = values + std::size_t(c) * std::size_t(depth);
            const std::int64_t y0 = gy * cellSize, y1 = std::min(y0 + cellSize, height);
            const std::int64_t x0 = gx * cellSize, x1 = std::min(x0 + cellSize, width);
            const std::int32_t n = std::int32_t(x1 - x0);
            if (avx2) {
                // The split and the splat in one pass into the cell's pairs, the plain forms for the
                // last pixels of a row.
                std::fill(pairs, pairs + 2 * std::size_t(depth), 0.0f);
                for (std::int64_t y = y0; y < y1; ++y) {
                    const float* in = pixels + y * width + x0;
                    if (y + 4 < y1) {
                        const float* ahead = in + 4 * width;
                        for (std::int32_t i = 0; i < n; i += 16) __builtin_prefetch(ahead + i);
                    }
                    const std::int32_t done = SplatPairsAvx2(in, n, split, offset, pairs);
                    SplitLevels(in + done, n - done, split, run);
                    SplatPairs(in + done, n - done, run, offset, pairs);
                }
                UnpairLevels(pairs, depth, W, V);
            } else {
                std::fill(W, W + depth, 0.0f);
                std::fill(V, V + depth, 0.0f);
                for (std::int64_t y = y0; y < y1; ++y) {
                    const float* in = pixels + y * width + x0;
                    SplitLevels(in, n, split, run);
                    Splat(in, n, run, offset, W, V);
                }
            }
            smooth(W, V, lineScratch, depth);
        }
    }
}

}  // namespace morvik
