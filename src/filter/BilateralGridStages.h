// The bilateral grid stage by stage, in the order the two phases run them; shared by the files of
// the filter library and its tests, not part of the filter's interface.
//
// The grid has one cell per CellSize x CellSize pixels and Depth intensity levels per cell; a log
// intensity v sits at the level coordinate z(v) = LevelOffset + (v - MinLog) * LevelScale. Every
// cell keeps two runs of levels, weights W and weighted values V.
//
// BuildGrid, cell by cell (BilateralGrid.cpp):
//   1. level split      t = z(v) + 1/2, k = the integer part of t, f = t - k, g = 1 - f
//                       (BilateralLevels.cpp)
//   2. splat            W[k] += g, V[k] += g v, W[k + 1] += f, V[k + 1] += f v, in the order of
//                       the pixels (BilateralSplat.cpp)
//   3. intensity axis   the cell's W and V runs each smoothed by EMA or triple EMA
//                       (SmoothingKernels.cpp)
// SliceGrid (BilateralSlice.cpp):
//   4. spatial axes     the three-tap kernel along every row of cells, then every column
//   5. read-back        per pixel at its own level z(v) (the level split again, without the half
//                       level): sums of g V[k] + f V[k + 1] (and of W) over the cells around the
//                       pixel, weighted bilinearly between the 2 x 2 nearest cell centres
//                       (BilateralSliceBilinear.cpp; in AVX2 from the two cell rows rearranged,
//                       BilateralSliceBlocksAvx2.cpp) or by the Lanczos-2 kernel over the 4 x 4
//                       nearest (BilateralSliceLanczos.cpp)
//   6. normalisation    value sum / weight sum, or MinLog where no weight arrived
//
// The functions here state one stage for a run of pixels; the phases (BilateralGrid.cpp and
// BilateralSlice.cpp) arrange them over cells and rows in parallel. A name ending in Avx2 is the
// same stage in AVX2 instructions, bit for bit, for the processors that have them; it lives in a
// file of its own, the only kind of file compiled for AVX2. Those files use nothing inline from
// here or from the standard library: a function compiled for AVX2 must not end up shared with the
// code for other processors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvik {

// ---- The intensity axis ----------------------------------------------------------------------

// The two ways of sampling it.
struct LevelLayout {
    double levelsPerSigma;  // P: grid levels per range sigma
    std::int32_t margin;    // Depth - Levels
    float levelOffset;      // level of the smallest log intensity
};
LevelLayout LayoutFor(bool tripleEma);

// Number of occupied levels, the integer part of P / RangeSigmaPerSpan, as a double so that
// callers can check it before storing it (it is NaN or huge for absurd inputs).
double LevelCountFor(const LevelLayout& layout, float rangeSigmaPerSpan);

// Cells along a side of `pixels` pixels: ceil(pixels / cellSize).
std::int64_t CellsAlong(std::int64_t pixels, std::int64_t cellSize);

// ---- 1. Level split --------------------------------------------------------------------------

// What the split of a pixel needs: t = addend + (v - minLog) * levelScale. The splat adds half a
// level (and shifts k by LevelOffset itself), the read-back adds LevelOffset. A pixel lies in the
// grid when 0 <= t and the integer part of t is at most maxLevel, so that levels k and k + 1
// both exist.
struct TLevelSplit {
    float minLog, levelScale, addend;
    std::int32_t maxLevel;
};

// Per pixel of a run: its level k (-1 outside the grid), the fraction f of its weight that goes
// to level k + 1 and the fraction g = 1 - f that stays at level k (0 and 1 outside the grid).
struct TLevelRun {
    std::int32_t* k;
    float* f;
    float* g;
};

// Working rows that hold the split of a run of up to `width` pixels.
struct TLevelBuffers {
    std::vector<std::int32_t> k;
    std::vector<float> f, g;
    explicit TLevelBuffers(std::size_t width) : k(width), f(width), g(width) {}
    TLevelRun Run() { return {k.data(), f.data(), g.data()}; }
};

// The first `count` pixels of `in`.
void SplitLevels(const float* in, std::int32_t count, const TLevelSplit& split, const TLevelRun& out);
// Pixels 0, 8, 16, ... while eight fit in `count`; returns the first pixel not done.
std::int32_t SplitLevelsAvx2(const float* in, std::int32_t count, const TLevelSplit& split, const TLevelRun& out);
// The split as the phases run it: with `avx2`, the AVX2 form for the pixels it takes and the plain
// one for the rest; without, the plain one alone.
void RunLevelSplit(bool avx2, const float* in, std::int32_t count, const TLevelSplit& split, const TLevelRun& out);

// ---- 2. Splat -------------------------------------------------------------------------------

// A run of pixels of one cell row, split into `run`, with `offset` levels still to add: each
// pixel's weight of 1 is shared between levels k + offset (g) and k + offset + 1 (f) of the
// cell's weights W, its value alike in V. A pixel outside the grid adds nothing.
void Splat(const float* in, std::int32_t count, const TLevelRun& run, std::int32_t offset, float* W, float* V);
// The same into a cell whose levels are kept as pairs, pairs[2 l] = W[l] and pairs[2 l + 1] = V[l]:
// the same additions in the same order.
void SplatPairs(const float* in, std::int32_t count, const TLevelRun& run, std::int32_t offset, float* pairs);
// The split (as RunLevelSplit) and SplatPairs of pixels 0, 8, 16, ... while eight fit in `count`;
// returns the first pixel not done.
std::int32_t SplatPairsAvx2(const float* in, std::int32_t count, const TLevelSplit& split, std::int32_t offset,
                            float* pairs);
// A row of pixels of one cell and the cell's pairs.
struct TSplatRow {
    const float* in;
    std::int32_t count;
    float* pairs;
};
// SplatPairsAvx2 of two rows, each into its own cell, their runs of eight taken in turn so that
// the additions of the one go on while the other waits on a sum it has just written; every cell
// takes its pixels in their order. `firstDone` and `secondDone` are the first pixels not done.
void SplatTwoRowsAvx2(const TSplatRow& first, const TSplatRow& second, const TLevelSplit& split, std::int32_t offset,
                      std::int32_t& firstDone, std::int32_t& secondDone);
// The `depth` pairs back into the runs W and V.
void UnpairLevels(const float* pairs, std::int32_t depth, float* W, float* V);

// ---- 5. Read-back ----------------------------------------------------------------------------

// Where a pixel lies between the centres of two neighbouring cells. Cell c is taken to sit at
// pixel c * cellSize + cellSize / 2 (integer division), so pixel `position` lies between cell
// `Lower` and cell `Lower + 1`, `Offset` pixels past the centre of `Lower` (0 <= Offset <
// cellSize). `Lower` is -1 before the first centre.
struct CellBracket {
    std::int32_t Lower;
    std::int32_t Offset;
};
CellBracket CellBracketAt(std::int32_t position, std::int32_t cellSize);

// The brackets of the pixel columns 0 ... width - 1, worked out once for all rows, with the
// bilinear weights wx = Offset / cellSize of cell Lower + 1 and 1 - wx of cell Lower.
struct TColumnBrackets {
    std::vector<std::int32_t> lower, offset;
    std::vector<float> frac, rest;
};
TColumnBrackets BracketColumns(std::int32_t width, std::int32_t cellSize);

// The read-back of one row of pixels: the smoothed grids, the row's bracket between cell rows j0
// and j0 + 1, the column brackets, the pixels' level split, and the two sums per pixel it writes
// (a pixel without a level gets none).
struct TSliceRow {
    const float* values = nullptr;   // ValueGrid.Data
    const float* weights = nullptr;  // WeightGrid.Data
    std::int32_t gridWidth = 0, gridHeight = 0, depth = 0;
    std::int32_t j0 = 0, ky = 0;     // the row's CellBracket
    float wy = 0, restY = 0;         // ky / cellSize and 1 - wy
    const std::int32_t* lower = nullptr;
    const std::int32_t* offset = nullptr;
    const float* frac = nullptr;
    const float* rest = nullptr;
    const std::int32_t* k = nullptr;
    const float* f = nullptr;
    const float* g = nullptr;
    float* sumV = nullptr;
    float* sumW = nullptr;
};

// One cell's contribution to a pixel's sums: the cell's levels k and k + 1 (at float offset `at`
// in both grids) interpolated at the pixel's level, with the spatial weight omega.
inline void AddCell(const float* values, const float* weights, std::size_t at, float g, float f, float omega,
                    float& sumV, float& sumW) {
    sumV = (g * values[at] + f * values[at + 1]) * omega + sumV;
    sumW = (g * weights[at] + f * weights[at + 1]) * omega + sumW;
}

// Bilinear, pixels [first, end): the cells (i0, j0), (i0 + 1, j0), (i0, j0 + 1), (i0 + 1, j0 + 1)
// in this order, each only when it lies in the grid.
void SliceBilinear(const TSliceRow& row, std::int32_t first, std::int32_t end);
// The same for pixels first, first + 8, ... while eight fit before end, both of whose cell columns
// lie in the grid (the caller makes sure of it); returns the first pixel not done.
std::int32_t SliceBilinearAvx2(const TSliceRow& row, std::int32_t first, std::int32_t end);

// The AVX2 read-back of a row of pixels from its two cell rows j0 and j0 + 1 rearranged into
// quads of four floats, one per cell column i and level k, at blocks[(i * depth + k) * 4]: V(i, j0,
// k), W(i, j0, k), V(i, j0 + 1, k), W(i, j0 + 1, k). A pixel finds everything it reads of one cell
// column in the 32 bytes of its levels k and k + 1. A cell row outside the grid is filled from the
// other one (its cells are not read). `blocks` holds gridWidth * depth * 4 floats, of which the
// quads of cell columns [firstColumn, endColumn) are written.
void ArrangeCellRowsAvx2(const float* values, const float* weights, std::int32_t gridWidth, std::int32_t gridHeight,
                         std::int32_t depth, std::int32_t j0, std::int32_t firstColumn, std::int32_t endColumn,
                         float* blocks);
// What the read-back of one row from the blocks needs.
struct TBlockSliceRow {
    const float* blocks = nullptr;           // the row's cell rows, as ArrangeCellRowsAvx2 leaves them
    std::ptrdiff_t columnFloats = 0;         // depth * 4: from one cell column's quads to the next
    const std::int32_t* columnBlock = nullptr;  // per pixel column: max(lower, 0) * columnFloats
    const float* frac = nullptr;             // per pixel column: wx and 1 - wx (TColumnBrackets)
    const float* rest = nullptr;
    bool hasJ0 = false, hasJ1 = false;       // cell rows j0 and j0 + 1 lie in the grid
    bool hasI0 = true, hasI1 = true;         // cell columns i0 and i0 + 1 do, for every pixel
    float wy = 0, restY = 0;
    TLevelSplit split{};                     // the read-back's split (LevelOffset added, max level depth - 2)
    float minLog = 0;
    const float* in = nullptr;               // the row's source pixels
    float* out = nullptr;                    // the row's output pixels
};
// The level split, SliceBilinear and NormaliseSums of pixels first, first + 8, ... while eight fit
// before end, all of whose cell columns i0 and i0 + 1 lie in the grid or not as hasI0 and hasI1
// say (the caller makes sure of it; at least one does), straight into `out`; returns the first
// pixel not done.
std::int32_t SliceBilinearBlocksAvx2(const TBlockSliceRow& row, std::int32_t first, std::int32_t end);

// The Lanczos-2 kernel sampled at steps of 1 / cellSize cell over [-2, 2]: 4 * cellSize + 1
// entries written to `table`, entry i standing for the distance i / cellSize - 2 cells.
void FillLanczosTable(float* table, std::int32_t cellSize);
// Lanczos, pixels [first, end): cell rows j0 - 1 ... j0 + 2 and within each cell columns
// i0 - 1 ... i0 + 2, each only when it lies in the grid, weighted from `table`.
void SliceLanczos(const TSliceRow& row, const float* table, std::int32_t cellSize, std::int32_t first,
                  std::int32_t end);

// ---- 6. Normalisation ------------------------------------------------------------------------

// out[x] = sumV[x] / sumW[x] for the first `count` pixels, or minLog where k[x] < 0 or no weight
// arrived (sumW[x] not above 0).
void NormaliseSums(const std::int32_t* k, const float* sumV, const float* sumW, std::int32_t count, float minLog,
                   float* out);
// Pixels 0, 8, 16, ... while eight fit in `count`; returns the first pixel not done.
std::int32_t NormaliseSumsAvx2(const std::int32_t* k, const float* sumV, const float* sumW, std::int32_t count,
                               float minLog, float* out);
// The normalisation as the read-back runs it, the AVX2 form first when `avx2` (as RunLevelSplit).
void RunNormalisation(bool avx2, const std::int32_t* k, const float* sumV, const float* sumW, std::int32_t count,
                      float minLog, float* out);

}  // namespace morvik
