// The second phase of the fast bilateral filter: SliceGrid smooths the grid along its two spatial
// axes and reads every pixel back from it (stages 4 to 6 of BilateralGridStages.h).
//
// Schedule: the spatial passes run their lines in parallel pieces; the read-back shares rows of
// pixels out among the threads, eight at a time, each thread with its own working rows. The
// bilinear AVX2 read-back first has the threads rearrange every pair of neighbouring cell rows
// into quads (ArrangeCellRowsAvx2), which they all then read.
// Every value is computed by exactly the operations, in exactly the order, of a single-threaded
// run.
//
// The 24-megapixel read-back at the stage's 4 % took about 140 ms bilinear and 700 ms Lanczos on
// one thread, 55 and 70 ms on all 15 (AMD EPYC, 15 cores visible, shared with other work; the
// fastest of 18 runs of `build/bench/bench_filter
// --benchmark_filter='BM_SliceGrid/triple:0/lanczos:[01]/radius_permille:40/threads:[01]/'`).
// Later, on a quieter machine, the bilinear slice (spatial passes included) measured 65 ms on one
// thread with the levels read from the grid itself and 56 ms from the cell-row quads (medians of
// 3 runs of `BM_SliceGrid/triple:0/lanczos:0/radius_permille:40/threads:1/`, load average 6).
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/CpuFeatures.h"
#include "filter/BilateralFilteredIntensity.h"
#include "filter/BilateralGridStages.h"
#include "filter/SmoothingKernels.h"

namespace morvik {

CellBracket CellBracketAt(std::int32_t position, std::int32_t cellSize) {
    // A walk along the pixels starts (cellSize + 1) / 2 pixels before the centre of cell 0 and
    // moves to the next cell whenever the offset reaches cellSize; after `position` steps it has
    // passed (half + position) / cellSize centres.
    const std::int64_t t = std::int64_t((cellSize + 1) / 2) + position;
    return CellBracket{std::int32_t(t / cellSize - 1), std::int32_t(t % cellSize)};
}

TColumnBrackets BracketColumns(std::int32_t width, std::int32_t cellSize) {
    TColumnBrackets columns;
    columns.lower.resize(std::size_t(width));
    columns.offset.resize(std::size_t(width));
    columns.frac.resize(std::size_t(width));
    columns.rest.resize(std::size_t(width));
    const float inv = 1.0f / float(cellSize);
    for (std::int32_t x = 0; x < width; ++x) {
        const CellBracket bracket = CellBracketAt(x, cellSize);
        const float wx = float(bracket.Offset) * inv;
        columns.lower[std::size_t(x)] = bracket.Lower;
        columns.offset[std::size_t(x)] = bracket.Offset;
        columns.frac[std::size_t(x)] = wx;
        columns.rest[std::size_t(x)] = 1.0f - wx;
    }
    return columns;
}

void NormaliseSums(const std::int32_t* k, const float* sumV, const float* sumW, std::int32_t count, float minLog,
                   float* out) {
    for (std::int32_t x = 0; x < count; ++x) out[x] = k[x] >= 0 && sumW[x] > 0.0f ? sumV[x] / sumW[x] : minLog;
}

void RunNormalisation(bool avx2, const std::int32_t* k, const float* sumV, const float* sumW, std::int32_t count,
                      float minLog, float* out) {
    const std::int32_t done = avx2 ? NormaliseSumsAvx2(k, sumV, sumW, count, minLog, out) : 0;
    NormaliseSums(k + done, sumV + done, sumW + done, count - done, minLog, out + done);
}

namespace {

// Stage 4. Runs a three-tap batch whose lines are adjacent floats (`lines` of them, `groups`
// groups `groupStride` apart) in parallel pieces of at most `piece` lines.
void ThreeTapParallel(float* p, int count, int step, int lines, int groups, int groupStride) {
    constexpr int piece = 256;
    const int pieces = (lines + piece - 1) / piece;
    const std::int64_t tasks = std::int64_t(groups) * pieces;
#pragma omp parallel for schedule(static)
    for (std::int64_t t = 0; t < tasks; ++t) {
        const int group = int(t / pieces);
        const int first = int(t % pieces) * piece;
        ThreeTapSmooth(p + std::ptrdiff_t(group) * groupStride + first, count, step, std::min(piece, lines - first), 1,
                       1, 0);
    }
}

// The three-tap kernel along the rows of cells, then along the columns of cells; every level of
// every row and column is one line.
void SmoothSpatially(float* grid, int width, int height, int depth) {
    ThreeTapParallel(grid, width, depth, depth, height, width * depth);
    ThreeTapParallel(grid, height, width * depth, depth, width, depth);
}

// The pixel columns [first, end) that lie between two cell columns of the grid: cell i0 and cell
// i0 + 1 both exist. Lower never decreases along a row.
struct TColumnRange {
    std::int32_t first, end;
};

TColumnRange InteriorColumns(const TColumnBrackets& columns, std::int32_t gridWidth) {
    const std::int32_t width = std::int32_t(columns.lower.size());
    std::int32_t first = 0;
    while (first < width && columns.lower[std::size_t(first)] < 0) ++first;
    std::int32_t end = first;
    while (end < width && columns.lower[std::size_t(end)] + 1 < gridWidth) ++end;
    return {first, end};
}

// Working rows of one thread: the level split of a row of pixels and the read-back's two sums.
struct TPixelRow {
    TLevelBuffers levels;
    std::vector<float> sumV, sumW;
    explicit TPixelRow(std::size_t width) : levels(width), sumV(width), sumW(width) {}
};

}  // namespace

void BilateralFilteredIntensity::SliceGrid(const TUniversalBmpBase<float>& source, bool lanczos) {
    const std::int64_t cellSize = CellSize;
    const bool gridMatches =
        cellSize >= 1 && source.Width == SrcWidth && source.Height == SrcHeight && Filtered.Width == SrcWidth &&
        Filtered.Height == SrcHeight && WeightGrid.Width == CellsAlong(SrcWidth, cellSize) &&
        WeightGrid.Height == CellsAlong(SrcHeight, cellSize) && WeightGrid.Channels == Depth &&
        ValueGrid.Width == WeightGrid.Width && ValueGrid.Height == WeightGrid.Height && ValueGrid.Channels == Depth &&
        Depth >= 2 && (SrcWidth == 0 || SrcHeight == 0 || (WeightGrid.Data != nullptr && ValueGrid.Data != nullptr));
    if (!gridMatches) {
        throw std::logic_error("SliceGrid needs the grid that BuildGrid has just built for this plane");
    }
    FilteredChanged();
    const std::int32_t W = WeightGrid.Width, H = WeightGrid.Height, D = Depth;
    if (SrcWidth == 0 || SrcHeight == 0) return;

    SmoothSpatially(WeightGrid.Data, W, H, D);
    SmoothSpatially(ValueGrid.Data, W, H, D);

    const std::int32_t r = CellSize, width = SrcWidth;
    std::vector<float> table;
    if (lanczos) {
        table.resize(std::size_t(4) * std::size_t(r) + 1);
        FillLanczosTable(table.data(), r);
    }
    const TColumnBrackets columns = BracketColumns(width, r);
    const TColumnRange interior = InteriorColumns(columns, W);
    // The read-back at z(v) itself; levels k and k + 1 must lie in the cell.
    const TLevelSplit split{MinLog, LevelScale, LevelOffset, D - 2};
    const float inv = 1.0f / float(r), minLog = MinLog;

    const bool avx2 = UseAvx2();
    // The AVX2 read-back indexes with 32-bit offsets within a row of cells.
    const bool bilinearAvx2 = avx2 && std::int64_t(W) * D < std::int64_t(std::numeric_limits<std::int32_t>::max());
    // The bilinear read-back from the two cell rows of a row of pixels rearranged into quads
    // (ArrangeCellRowsAvx2): 16 bytes per cell column and level for each of the H + 1 pairs of
    // neighbouring cell rows (the first and the last pair with a row outside the grid), all made
    // before the read-back starts. Taken when the quads need no more than half a byte per pixel
    // (an eighth of the output plane), which the grids of the stages' sigmas on photographs do,
    // and when there are pixels between two cell columns to read them.
    const std::int64_t setFloats = std::int64_t(W) * D * 4, sets = std::int64_t(H) + 1;
    const bool blocksAvx2 = bilinearAvx2 && !lanczos && interior.end > interior.first &&
                            setFloats < std::int64_t(std::numeric_limits<std::int32_t>::max()) &&
                            sets * setFloats * std::int64_t(sizeof(float)) * 2 <= std::int64_t(SrcWidth) * SrcHeight;
    const std::int32_t threads = std::max(1, omp_get_max_threads());
    std::vector<TPixelRow> rows(std::size_t(threads), TPixelRow{std::size_t(width)});

    // What the read-back of every row shares; each thread adds its working rows, each row its
    // bracket between two cell rows.
    const TSliceRow common{.values = ValueGrid.Data, .weights = WeightGrid.Data, .gridWidth = W, .gridHeight = H,
                           .depth = D, .lower = columns.lower.data(), .offset = columns.offset.data(),
                           .frac = columns.frac.data(), .rest = columns.rest.data()};
    const auto threadRow = [&](TPixelRow& pixels) {
        const TLevelRun levels = pixels.levels.Run();
        TSliceRow row = common;
        row.k = levels.k;
        row.f = levels.f;
        row.g = levels.g;
        row.sumV = pixels.sumV.data();
        row.sumW = pixels.sumW.data();
        return row;
    };
    const auto setBracket = [&](TSliceRow& row, std::int32_t y) {
        const CellBracket bracket = CellBracketAt(y, r);
        row.j0 = bracket.Lower;
        row.ky = bracket.Offset;
        row.wy = float(bracket.Offset) * inv;
        row.restY = 1.0f - row.wy;
    };
    const auto prefetchRow = [&](std::int32_t y) {
        if (y >= SrcHeight) return;
        const float* ahead = source.Data + std::size_t(y) * std::size_t(width);
        for (std::int32_t i = 0; i < width; i += 16) __builtin_prefetch(ahead + i);
    };

    if (blocksAvx2) {
        std::vector<float> blocks(static_cast<std::size_t>(sets * setFloats));
        std::vector<std::int32_t> columnBlock(static_cast<std::size_t>(width));
        for (std::size_t x = 0; x < columnBlock.size(); ++x) columnBlock[x] = std::max(columns.lower[x], 0) * D * 4;
#pragma omp parallel num_threads(threads)
        {
            TPixelRow& pixels = rows[std::size_t(omp_get_thread_num())];
            const TLevelRun levels = pixels.levels.Run();
            TSliceRow row = threadRow(pixels);
            // The quads of the cell-row pair j0 (j0 = -1 ... H - 1) at set j0 + 1.
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t t = 0; t < sets * W; ++t) {
                const std::int32_t set = std::int32_t(t / W), i = std::int32_t(t % W);
                ArrangeCellRowsAvx2(ValueGrid.Data, WeightGrid.Data, W, H, D, set - 1, i, i + 1,
                                    blocks.data() + std::size_t(set) * std::size_t(setFloats));
            }
            TBlockSliceRow blockRow{.columnFloats = std::ptrdiff_t(D) * 4, .columnBlock = columnBlock.data(),
                                    .frac = columns.frac.data(), .rest = columns.rest.data(), .split = split,
                                    .minLog = minLog};
            // The plain forms (with the AVX2 split and normalisation) for pixels [first, end) of
            // row y.
            const auto plainPixels = [&](std::int32_t y, std::int32_t first, std::int32_t end) {
                const float* in = source.Data + std::size_t(y) * std::size_t(width);
                RunLevelSplit(avx2, in + first, end - first, split,
                              {levels.k + first, levels.f + first, levels.g + first});
                SliceBilinear(row, first, end);
                RunNormalisation(avx2, levels.k + first, row.sumV + first, row.sumW + first, end - first, minLog,
                                 Filtered.Data + std::size_t(y) * std::size_t(width) + first);
            };
#pragma omp for schedule(dynamic, 8)
            for (std::int32_t y = 0; y < SrcHeight; ++y) {
                prefetchRow(y + 1);
                setBracket(row, y);
                blockRow.blocks = blocks.data() + std::size_t(row.j0 + 1) * std::size_t(setFloats);
                blockRow.hasJ0 = row.j0 >= 0;
                blockRow.hasJ1 = row.j0 + 1 < H;
                blockRow.wy = row.wy;
                blockRow.restY = row.restY;
                blockRow.in = source.Data + std::size_t(y) * std::size_t(width);
                blockRow.out = Filtered.Data + std::size_t(y) * std::size_t(width);
                // Before the first cell centre, between two, after the last: eight pixels at a
                // time, the plain forms for the rest of each stretch.
                const TColumnRange stretches[3] = {{0, interior.first}, interior, {interior.end, width}};
                for (int i = 0; i < 3; ++i) {
                    blockRow.hasI0 = i > 0;
                    blockRow.hasI1 = i < 2;
                    const auto [first, end] = stretches[i];
                    plainPixels(y, SliceBilinearBlocksAvx2(blockRow, first, end), end);
                }
            }
        }
        return;
    }

#pragma omp parallel num_threads(threads)
    {
        TPixelRow& pixels = rows[std::size_t(omp_get_thread_num())];
        const TLevelRun levels = pixels.levels.Run();
        TSliceRow row = threadRow(pixels);
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t y = 0; y < SrcHeight; ++y) {
            prefetchRow(y + 1);
            RunLevelSplit(avx2, source.Data + std::size_t(y) * std::size_t(width), width, split, levels);
            setBracket(row, y);
            if (lanczos) {
                SliceLanczos(row, table.data(), r, 0, width);
            } else if (bilinearAvx2 && interior.end > interior.first) {
                // The pixels between two cell columns, eight at a time; the plain form before and
                // after them.
                SliceBilinear(row, 0, interior.first);
                SliceBilinear(row, SliceBilinearAvx2(row, interior.first, interior.end), width);
            } else {
                SliceBilinear(row, 0, width);
            }
            RunNormalisation(avx2, levels.k, row.sumV, row.sumW, width, minLog,
                             Filtered.Data + std::size_t(y) * std::size_t(width));
        }
    }
}

}  // namespace morvik
