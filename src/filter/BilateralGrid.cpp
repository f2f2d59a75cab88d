// The fast bilateral filter: a grid of coarse spatial cells by fine log-intensity levels.
//
// BuildGrid splats every pixel into its cell, split linearly between two levels, and smooths
// each cell's run of levels with a recursive filter. SliceGrid smooths the grid along its two
// spatial axes with the three-tap kernel and reads every pixel back by interpolating between
// cells at the pixel's own level, dividing smoothed values by smoothed weights.
//
// Parallel work is split only where the pieces are independent: cells in the splat (each cell
// has its own levels), lines in the smoothing passes, output pixels in the slice. Each value
// is computed by exactly the operations, in exactly the order, of a single-threaded run.
#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter/BilateralFilteredIntensity.h"
#include "filter/FilterInternals.h"
#include "filter/SmoothingKernels.h"
#include "core/CpuFeatures.h"

namespace morvik {

namespace {

// The two ways of sampling the intensity axis.
struct LevelLayout {
    double levelsPerSigma;  // P: grid levels per range sigma
    std::int32_t margin;    // Depth - Levels
    float levelOffset;      // level of the smallest log intensity
};

LevelLayout LayoutFor(bool tripleEma) {
    // The occupied levels run from the offset to offset + Levels + 1. EMA spreads a sample over
    // about 2 levels: 2 levels per sigma, 2 margin levels below and 1 above. Triple EMA spreads it
    // over about 11: 10 levels per sigma, 10 margin levels below and 9 above.
    return tripleEma ? LevelLayout{10.0, 21, 10.0f} : LevelLayout{2.0, 5, 2.0f};
}

// Number of occupied intensity levels, the integer part of P / RangeSigmaPerSpan, as a double
// so that callers can check it before storing it (it is NaN or huge for absurd inputs).
double LevelCountFor(const LevelLayout& layout, float rangeSigmaPerSpan) {
    return std::trunc(layout.levelsPerSigma / double(rangeSigmaPerSpan));
}

std::int64_t CellsAlong(std::int64_t pixels, std::int64_t cellSize) { return (pixels + cellSize - 1) / cellSize; }

// Runs a three-tap batch whose lines are adjacent floats (`lines` of them, `groups` groups
// `groupStride` apart) in parallel pieces of at most `piece` lines.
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

// The three-tap kernel along the rows of cells, then along the columns of cells; every level
// of every row and column is one line.
void SmoothSpatially(float* grid, int width, int height, int depth) {
    ThreeTapParallel(grid, width, depth, depth, height, width * depth);
    ThreeTapParallel(grid, height, width * depth, depth, width, depth);
}

// Per-column interpolation data: the walk along a row, done once since it is the same for
// every row.
struct ColumnWalk {
    std::vector<std::int32_t> lower;  // i0, the cell centre at or before the pixel (-1 before the first)
    std::vector<std::int32_t> offset; // kx, pixels past that centre
    std::vector<float> frac;          // wx = kx / r
    std::vector<float> rest;          // 1 - wx
};

ColumnWalk WalkColumns(std::int32_t width, std::int32_t r, std::int32_t half, float inv) {
    ColumnWalk walk;
    walk.lower.resize(std::size_t(width));
    walk.offset.resize(std::size_t(width));
    walk.frac.resize(std::size_t(width));
    walk.rest.resize(std::size_t(width));
    std::int32_t kx = half, i0 = -1;
    for (std::int32_t x = 0; x < width; ++x) {
        if (kx == r) {
            ++i0;
            kx = 0;
        }
        const float wx = float(kx) * inv;
        walk.lower[std::size_t(x)] = i0;
        walk.offset[std::size_t(x)] = kx;
        walk.frac[std::size_t(x)] = wx;
        walk.rest[std::size_t(x)] = 1.0f - wx;
        ++kx;
    }
    return walk;
}

// Working rows of one thread: per pixel of a run of source pixels, its level k (-1 when it has
// none), the fractions f and g = 1 - f between levels k and k + 1, and the slice's two sums.
struct PixelRow {
    std::vector<std::int32_t> k;
    std::vector<float> f, g, sumV, sumW;
    explicit PixelRow(std::size_t width) : k(width), f(width), g(width), sumV(width), sumW(width) {}
};

// All ones where `condition` holds, else 0; and a where `mask` is all ones, else b. Bit operations
// instead of branches let the row loops below compile to vector code (with floating-point traps
// assumed possible, the compiler keeps real branches around float selects).
inline std::int32_t MaskOf(bool condition) { return -std::int32_t(condition); }
inline float Select(std::int32_t mask, float a, float b) {
    return std::bit_cast<float>((std::bit_cast<std::int32_t>(a) & mask) | (std::bit_cast<std::int32_t>(b) & ~mask));
}

// The level coordinate of `count` pixels: t = (v - minLog) * levelScale, then t = addend + t
// (the splat adds half a level, the slice the grid's level offset), split into its integer part
// k and the fractions f and g = 1 - f, with the plain arithmetic per pixel. A pixel whose k lies
// outside 0 ... maxLevel gets k = -1; only a NaN can: every finite value lies within the occupied
// levels by construction.
void LevelsOf(const float* in, std::int32_t count, float minLog, float levelScale, float addend, std::int32_t maxLevel,
              PixelRow& row) {
    std::int32_t* k = row.k.data();
    float* f = row.f.data();
    float* g = row.g.data();
    for (std::int32_t x = 0; x < count; ++x) {
        float t = (in[x] - minLog) * levelScale;
        t = addend + t;
        const std::int32_t inRange = MaskOf((t >= 0.0f) & (t < 1073741824.0f));
        const float tc = Select(inRange, t, 0.0f);
        const std::int32_t level = std::int32_t(tc);
        const float fraction = tc - float(level);
        f[x] = fraction;
        g[x] = 1.0f - fraction;
        const std::int32_t inGrid = inRange & MaskOf(level <= maxLevel);
        k[x] = (level & inGrid) | ~inGrid;
    }
}

// Output pixels: value sum over weight sum, or the minimum where no weight arrived.
void FinishRow(const PixelRow& row, std::int32_t width, float minLog, float* out) {
    const std::int32_t* k = row.k.data();
    const float* sumV = row.sumV.data();
    const float* sumW = row.sumW.data();
    for (std::int32_t x = 0; x < width; ++x) {
        const std::int32_t weighted = MaskOf((k[x] >= 0) & (sumW[x] > 0.0f));
        const float ratio = sumV[x] / Select(weighted, sumW[x], 1.0f);
        out[x] = Select(weighted, ratio, minLog);
    }
}

// The columns [first, end) whose pixels lie between two cell columns of the grid: cell i0 and
// cell i0 + 1 both exist. The walk's i0 never decreases along a row.
struct TColumnRange {
    std::int32_t first, end;
};

TColumnRange InteriorColumns(const ColumnWalk& walk, std::int32_t gridWidth) {
    const std::int32_t width = std::int32_t(walk.lower.size());
    std::int32_t first = 0;
    while (first < width && walk.lower[std::size_t(first)] < 0) ++first;
    std::int32_t end = first;
    while (end < width && walk.lower[std::size_t(end)] + 1 < gridWidth) ++end;
    return {first, end};
}

// ---- Vector width ----------------------------------------------------------------------------
// The bilinear read-back of the pixels of a row whose two cell rows j0 and j1 and whose two cell
// columns i0 and i1 all lie in the grid, eight pixels at a time with AVX2: for every pixel the
// four steps of the scalar loop in its order, accV = (g V[k] + f V[k + 1]) omega + accV (and
// likewise accW), with the same float operations (no fused multiply-add), the cells' levels
// gathered. A pixel without a level (k = -1) reads level 0 instead, and its sums, like the
// scalar loop's untouched ones, are never used: FinishRow gives it the minimum.
// (The 24 MP slice on one thread of this 15-core machine: about 350 ms of processor time with
// the scalar loop, 230 to 300 ms with this one.)
struct TInteriorRow {
    const float* values0;   // ValueGrid at cell row j0, level 0 of cell 0
    const float* values1;   // ValueGrid at cell row j1
    const float* weights0;  // WeightGrid at cell row j0
    const float* weights1;  // WeightGrid at cell row j1
    const std::int32_t* lower;
    const float* frac;
    const float* rest;
    const std::int32_t* k;
    const float* f;
    const float* g;
    float wy, restY;
    std::int32_t depth;
};

// The levels k and k + 1 of eight cells (float offsets `cell` into `grid`), gathered as pairs of
// adjacent floats: half as many elements to gather as two gathers of single floats, which on this
// machine costs about half as much. Each pair is then split into the two levels.
__attribute__((target("avx2"))) inline void GatherLevelPairs(const float* grid, __m256i cell, __m256& lower,
                                                             __m256& upper) {
    const auto* pairs = reinterpret_cast<const long long*>(grid);
    const __m256 first = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(cell), 4));
    const __m256 second = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(cell, 1), 4));
    // Per 128-bit half the shuffles give cells 0, 1, 4, 5 and 2, 3, 6, 7; the permutation puts
    // them in order.
    lower = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
    upper = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
}

// One cell's two levels at eight pixels' levels, with their spatial weights omega.
__attribute__((target("avx2"))) inline void AddCellAvx2(const float* V, const float* W, __m256i cell, __m256 gx,
                                                        __m256 fx, __m256 omega, __m256& accV, __m256& accW) {
    __m256 v0, v1, w0, w1;
    GatherLevelPairs(V, cell, v0, v1);
    GatherLevelPairs(W, cell, w0, w1);
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(gx, v0), _mm256_mul_ps(fx, v1));
    const __m256 w = _mm256_add_ps(_mm256_mul_ps(gx, w0), _mm256_mul_ps(fx, w1));
    accV = _mm256_add_ps(_mm256_mul_ps(v, omega), accV);
    accW = _mm256_add_ps(_mm256_mul_ps(w, omega), accW);
}

// Pixels first, first + 8, ... while eight fit before end; returns the first pixel not done.
__attribute__((target("avx2"))) std::int32_t SliceInteriorAvx2(const TInteriorRow& row, std::int32_t first,
                                                               std::int32_t end, float* sumV, float* sumW) {
    const __m256 wy = _mm256_set1_ps(row.wy), restY = _mm256_set1_ps(row.restY);
    const __m256i depth = _mm256_set1_epi32(row.depth), none = _mm256_setzero_si256();
    std::int32_t x = first;
    for (; x + 8 <= end; x += 8) {
        const __m256i level = _mm256_max_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.k + x)), none);
        const __m256i lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.lower + x));
        const __m256i cell0 = _mm256_add_epi32(_mm256_mullo_epi32(lower, depth), level);
        const __m256i cell1 = _mm256_add_epi32(cell0, depth);
        const __m256 gx = _mm256_loadu_ps(row.g + x), fx = _mm256_loadu_ps(row.f + x);
        const __m256 wx = _mm256_loadu_ps(row.frac + x), restX = _mm256_loadu_ps(row.rest + x);
        __m256 accV = _mm256_setzero_ps(), accW = _mm256_setzero_ps();
        AddCellAvx2(row.values0, row.weights0, cell0, gx, fx, _mm256_mul_ps(restX, restY), accV, accW);
        AddCellAvx2(row.values0, row.weights0, cell1, gx, fx, _mm256_mul_ps(restY, wx), accV, accW);
        AddCellAvx2(row.values1, row.weights1, cell0, gx, fx, _mm256_mul_ps(restX, wy), accV, accW);
        AddCellAvx2(row.values1, row.weights1, cell1, gx, fx, _mm256_mul_ps(wx, wy), accV, accW);
        _mm256_storeu_ps(sumV + x, accV);
        _mm256_storeu_ps(sumW + x, accW);
    }
    return x;
}

}  // namespace

CellBracket CellBracketAt(std::int32_t position, std::int32_t cellSize) {
    // The walk starts at offset (r + 1) / 2 before cell 0 and moves to the next cell whenever the
    // offset reaches r; after `position` steps it has passed (half + position) / r centres.
    const std::int64_t t = std::int64_t((cellSize + 1) / 2) + position;
    return CellBracket{std::int32_t(t / cellSize - 1), std::int32_t(t % cellSize)};
}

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
    std::vector<float> scratch(std::size_t(threads) * 2 * std::size_t(gridDepth));
    std::vector<PixelRow> runs(std::size_t(threads),
                               PixelRow{std::size_t(std::min<std::int64_t>(cell, opening.SrcWidth))});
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
    const std::int32_t maxIndex = depth - 2 - offset;  // keeps level k + 1 inside the cell
    const float minLog = MinLog, levelScale = LevelScale;
    const std::int64_t cellSize = CellSize, width = SrcWidth, height = SrcHeight;
    const float* pixels = source.Data;
    float* weights = WeightGrid.Data;
    float* values = ValueGrid.Data;

#pragma omp parallel num_threads(threads)
    {
        float* lineScratch = scratch.data() + std::size_t(omp_get_thread_num()) * 2 * std::size_t(depth);
        PixelRow& run = runs[std::size_t(omp_get_thread_num())];
        const std::int32_t* k = run.k.data();
        const float* f = run.f.data();
        const float* g = run.g.data();
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t c = 0; c < cells; ++c) {
            const std::int64_t gy = c / gridWidth, gx = c % gridWidth;
            float* W = weights + std::size_t(c) * std::size_t(depth);
            float* V = values + std::size_t(c) * std::size_t(depth);
            std::fill(W, W + depth, 0.0f);
            std::fill(V, V + depth, 0.0f);
            const std::int64_t y0 = gy * cellSize, y1 = std::min(y0 + cellSize, height);
            const std::int64_t x0 = gx * cellSize, x1 = std::min(x0 + cellSize, width);
            const std::int32_t n = std::int32_t(x1 - x0);
            for (std::int64_t y = y0; y < y1; ++y) {
                const float* in = pixels + y * width + x0;
                // t = (v - MinLog) * LevelScale + 0.5, integer part i, fraction f: the pixel's
                // weight is split between levels i + LevelOffset and the one above.
                LevelsOf(in, n, minLog, levelScale, 0.5f, maxIndex, run);
                for (std::int32_t x = 0; x < n; ++x) {
                    if (k[x] < 0) continue;  // a NaN adds nothing
                    const std::int32_t level = k[x] + offset;
                    const float v = in[x];
                    W[level] = W[level] + g[x];
                    V[level] = V[level] + g[x] * v;
                    W[level + 1] = W[level + 1] + f[x];
                    V[level + 1] = V[level + 1] + f[x] * v;
                }
            }
            // The cell's two runs of levels are lines of their own; smoothing them while they are
            // in cache gives what a pass over all weights and then all values gives.
            RecursiveSmoothPair(W, V, lineScratch, depth, tripleEma);
        }
    }
}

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
    const std::int32_t W = WeightGrid.Width, H = WeightGrid.Height, D = Depth;
    if (SrcWidth == 0 || SrcHeight == 0) return;

    SmoothSpatially(WeightGrid.Data, W, H, D);
    SmoothSpatially(ValueGrid.Data, W, H, D);

    const std::int32_t r = CellSize;
    std::vector<float> table;
    if (lanczos) {
        table.resize(std::size_t(4) * std::size_t(r) + 1);
        FillLanczosTable(table.data(), r);
    }
    const std::int32_t half = (r + 1) / 2;
    const float inv = 1.0f / float(r);
    const ColumnWalk columns = WalkColumns(SrcWidth, r, half, inv);

    const float minLog = MinLog, levelScale = LevelScale, levelOffset = LevelOffset;
    const std::int32_t maxLevel = D - 2;
    const std::size_t cellStride = std::size_t(D), rowStride = std::size_t(W) * std::size_t(D);
    const float* weights = WeightGrid.Data;
    const float* values = ValueGrid.Data;
    const std::int32_t width = SrcWidth;

    const std::int32_t threads = std::max(1, omp_get_max_threads());
    std::vector<PixelRow> rows(static_cast<std::size_t>(threads), PixelRow{std::size_t(width)});
    const bool wide = !lanczos && UseAvx2() &&
                      std::int64_t(W) * std::int64_t(D) < std::int64_t(std::numeric_limits<std::int32_t>::max());
    const TColumnRange inner = InteriorColumns(columns, W);

#pragma omp parallel num_threads(threads)
    {
        PixelRow& row = rows[std::size_t(omp_get_thread_num())];
        const std::int32_t* k = row.k.data();
        const float* f = row.f.data();
        const float* g = row.g.data();
        float* sumV = row.sumV.data();
        float* sumW = row.sumW.data();
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t y = 0; y < SrcHeight; ++y) {
            const float* in = source.Data + std::size_t(y) * std::size_t(width);
            LevelsOf(in, width, minLog, levelScale, levelOffset, maxLevel, row);

            const CellBracket rowCell = CellBracketAt(y, r);
            const std::int32_t j0 = rowCell.Lower, j1 = j0 + 1, ky = rowCell.Offset;
            const float wy = float(ky) * inv;
            const float restY = 1.0f - wy;
            // Pixels without a level are skipped here and come out as the minimum in FinishRow.
            // Adds a cell's two levels at the pixel's level, with spatial weight omega.
            auto add = [values, weights](std::size_t at, float gx, float fx, float omega, float& accV, float& accW) {
                const float* Vc = values + at;
                const float* Wc = weights + at;
                accV = (gx * Vc[0] + fx * Vc[1]) * omega + accV;
                accW = (gx * Wc[0] + fx * Wc[1]) * omega + accW;
            };

            if (!lanczos) {
                const bool hasJ0 = j0 >= 0, hasJ1 = j1 < H;
                const std::size_t row0 = hasJ0 ? std::size_t(j0) * rowStride : 0;
                const std::size_t row1 = hasJ1 ? std::size_t(j1) * rowStride : 0;
                const auto slice = [&](std::int32_t from, std::int32_t to) {
                    for (std::int32_t x = from; x < to; ++x) {
                        if (k[x] < 0) continue;
                        const std::int32_t i0 = columns.lower[std::size_t(x)], i1 = i0 + 1;
                        const float wx = columns.frac[std::size_t(x)], restX = columns.rest[std::size_t(x)];
                        const std::size_t level = std::size_t(k[x]);
                        const float gx = g[x], fx = f[x];
                        // Offsets of cells i0 and i1 within a grid row (the first one used only when i0 >= 0).
                        const std::size_t cell1 = std::size_t(i1) * cellStride + level, cell0 = cell1 - cellStride;
                        float accV = 0.0f, accW = 0.0f;
                        if (i0 >= 0 && hasJ0) add(row0 + cell0, gx, fx, restX * restY, accV, accW);
                        if (i1 < W && hasJ0) add(row0 + cell1, gx, fx, restY * wx, accV, accW);
                        if (i0 >= 0 && hasJ1) add(row1 + cell0, gx, fx, restX * wy, accV, accW);
                        if (i1 < W && hasJ1) add(row1 + cell1, gx, fx, wx * wy, accV, accW);
                        sumV[x] = accV;
                        sumW[x] = accW;
                    }
                };
                std::int32_t done = 0;
                if (wide && hasJ0 && hasJ1 && inner.end > inner.first) {
                    slice(0, inner.first);
                    const TInteriorRow rowData{values + row0, values + row1, weights + row0, weights + row1,
                                               columns.lower.data(), columns.frac.data(), columns.rest.data(),
                                               k, f, g, wy, restY, D};
                    done = SliceInteriorAvx2(rowData, inner.first, inner.end, sumV, sumW);
                }
                slice(done, width);
            } else {
                const float* L = table.data();
                const std::int32_t firstA = std::max(j0 - 1, 0), lastA = std::min(j0 + 2, H - 1);
                for (std::int32_t x = 0; x < width; ++x) {
                    if (k[x] < 0) continue;
                    const std::int32_t i0 = columns.lower[std::size_t(x)], kx = columns.offset[std::size_t(x)];
                    const std::int32_t firstB = std::max(i0 - 1, 0), lastB = std::min(i0 + 2, W - 1);
                    const std::size_t level = std::size_t(k[x]);
                    const float gx = g[x], fx = f[x];
                    float accV = 0.0f, accW = 0.0f;
                    const float* lx = L + (firstB - i0 + 2) * r - kx;  // weight of column firstB
                    const std::size_t firstCell = std::size_t(firstB) * cellStride + level;
                    for (std::int32_t A = firstA; A <= lastA; ++A) {
                        const float ly = L[(A - j0 + 2) * r - ky];
                        const std::size_t rowBase = std::size_t(A) * rowStride + firstCell;
                        if (lastB - firstB == 3) {  // away from the left and right borders
                            for (std::int32_t b = 0; b < 4; ++b) {
                                add(rowBase + std::size_t(b) * cellStride, gx, fx, lx[b * r] * ly, accV, accW);
                            }
                        } else {
                            for (std::int32_t b = 0; b <= lastB - firstB; ++b) {
                                add(rowBase + std::size_t(b) * cellStride, gx, fx, lx[b * r] * ly, accV, accW);
                            }
                        }
                    }
                    sumV[x] = accV;
                    sumW[x] = accW;
                }
            }
            FinishRow(row, width, minLog, Filtered.Data + std::size_t(y) * std::size_t(width));
        }
    }
}

}  // namespace morvik
