// The fast bilateral filter: grid geometry, read-back bookkeeping, edge preservation, and a
// plain single-threaded transcription of the whole filter that it must match bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "filter/BilateralFilteredIntensity.h"
#include "filter/BilateralGridStages.h"
#include "filter/SmoothingKernels.h"
#include "SyntheticPlanes.h"
#include "planes/VectorPaths.h"

namespace morvik {
namespace {

// Tests a bilateral filter that works through a coarse grid: BuildGrid spreads the pixels over
// cells and intensity levels and smooths the result, SliceGrid reads a filtered value back for
// each pixel. RefFilter repeats the whole computation with simple loops, and the main test
// compares geometry and output bytes with it. The remaining tests pin down single properties:
// constant and one-pixel planes, sharp edges, cell positions, the Lanczos table, missing weight,
// NaN, memory prediction and refusals. Tests that loop over the variants cover both level
// smoothers with both read-back kernels. Slicing needs a grid built earlier for a plane of the
// same size.
struct Variant {
    bool tripleEma, lanczos;
    const char* name;
};
const Variant AllVariants[] = {
    {false, false, "EMA, bilinear"},
    {false, true, "EMA, Lanczos"},
    {true, false, "Triple EMA, bilinear"},
    {true, true, "Triple EMA, Lanczos"},
};

// The parameters that the bilateral stage installs before every run.
void UseStageParameters(BilateralFilteredIntensity& f) {
    // The cell size follows from the longer side: 90 pixels give 90 * 0.04 = 3.6, truncated to 3.
    f.RadiusFraction = 0.04f;
    f.IntensRadiusPerSpan = 0.0f;
    // With the per-span part at 0, sigma is 0.02 whatever the range of the plane.
    f.IntensRadius = 0.02f;
}

// The order is fixed: SliceGrid reads the grids, MinLog and level scale that BuildGrid leaves in
// f, and throws when there is no matching grid.
void RunFast(BilateralFilteredIntensity& f, const TUniversalBmpBase<float>& source, const Variant& v) {
    f.BuildGrid(source, v.tripleEma);
    f.SliceGrid(source, v.lanczos);
}

// ---- A plain transcription of the filter: one loop after another, one thread. ----

struct Reference {
    std::vector<float> filtered;
    // radius may be 0 for small planes, while cellSize is at least 1. depth is levels plus the
    // padding at both ends.
    int radius, cellSize, levels, depth;
    float minLog, levelScale;
};

// Smooths n samples in place, step elements apart, so the same code serves rows and columns of
// cells. The weights are s, 1 - 2s, s.
void RefThreeTap(std::vector<float>& a, std::size_t start, int n, std::size_t step) {
    const float s = SpatialWeight;
    if (s == 0.0f || n < 2) return;
    const float d = 1.0f - 2.0f * s;
    // At an end one neighbour is missing, so the two remaining weights are divided by their sum d
    // + s, which keeps a constant line constant up to rounding. The division is done in double and
    // rounded once; doing it in float could change the last bit.
    const float e0 = float(double(d) / (double(d) + s)), e1 = float(double(s) / (double(d) + s));
    // The line is copied first because a[] is overwritten on the way, and each result needs its
    // unsmoothed left neighbour.
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) x[std::size_t(k)] = a[start + std::size_t(k) * step];
    for (int k = 0; k < n; ++k) {
        float y;
        if (k == 0) {
            y = e0 * x[0] + e1 * x[1];
        } else if (k == n - 1) {
            y = e0 * x[std::size_t(n - 1)] + e1 * x[std::size_t(n - 2)];
        } else {
            // The order of these additions is part of the expected result, since float sums depend
            // on it.
            y = d * x[std::size_t(k)] + s * x[std::size_t(k - 1)] + s * x[std::size_t(k + 1)];
        }
        a[start + std::size_t(k) * step] = y;
    }
}

// EMA is the triple recursion with one term; both start each pass in the repeated end sample's
// steady state.
void RefRecursive(std::vector<float>& a, std::size_t start, int n, bool triple) {
    const int terms = triple ? 3 : 1;
    float S[3], Bw[3], P[3];
    for (int i = 0; i < terms; ++i) {
        S[i] = triple ? TripleInit[i] : EmaGain;
        Bw[i] = triple ? TripleInputWeights[i] : EmaInputWeight;
        P[i] = triple ? TriplePoles[i] : EmaPole;
    }
    // Takes n adjacent elements: the levels of one cell lie next to each other in the grid, so no
    // step is needed here.
    std::vector<float> x(a.begin() + std::ptrdiff_t(start), a.begin() + std::ptrdiff_t(start) + n);
    std::vector<float> fwd(static_cast<std::size_t>(n)), bwd(static_cast<std::size_t>(n));
    float f[3], b[3];
    for (int k = 0; k < n; ++k) {
        float total = 0.0f;
        for (int i = 0; i < terms; ++i) {
            // The first sample sets each term from S alone, so f[] is not read before it is
            // written. Later samples add the weighted input to the decayed term.
            f[i] = k == 0 ? S[i] * x[0] : Bw[i] * x[std::size_t(k)] + P[i] * f[i];
            total = i == 0 ? f[0] : total + f[i];
        }
        fwd[std::size_t(k)] = total;
    }
    for (int k = n - 1; k >= 0; --k) {
        float total = 0.0f;
        for (int i = 0; i < terms; ++i) {
            // The backward pass at k takes in x[k + 1], not x[k], because the forward pass has
            // already counted sample k. Past the end it assumes the last sample repeated.
            b[i] = k == n - 1 ? S[i] * x[std::size_t(n - 1)] : Bw[i] * x[std::size_t(k + 1)] + P[i] * b[i];
            total = i == 0 ? b[0] : total + b[i];
        }
        bwd[std::size_t(k)] = total;
    }
    // Inputs k and k + 1 get the same weight in this sum, so output k is centred half a level
    // above k. The splat in RefFilter allows for that.
    for (int k = 0; k < n; ++k) a[start + std::size_t(k)] = fwd[std::size_t(k)] + bwd[std::size_t(k)];
}

// Runs in the order splat, smooth along levels, smooth along x, smooth along y, read back. Each
// stage rounds, so swapping two of them would break the bit-for-bit comparison even where the
// mathematics agrees.
Reference RefFilter(const std::vector<float>& src, int width, int height, float fraction, float perSpan,
                    float constant, bool triple, bool lanczos) {
    Reference out;
    // The product is taken in double and truncated: 37 * 0.11 = 4.07 gives 4, and 16 * 0.04 = 0.64
    // gives radius 0 with cell size 1.
    out.radius = int(double(std::max(width, height)) * double(fraction));
    out.cellSize = std::max(1, out.radius);
    float mn = src[0], mx = src[0];
    for (float v : src) {
        if (v > mx) mx = v;
        if (v < mn) mn = v;
    }
    out.minLog = mn;
    const float span = mx - mn;
    float sigma = float(double(span) * perSpan + constant);
    // Written as a negated comparison so that a NaN sigma also falls back to 1, along with values
    // too small to divide by.
    if (!(sigma >= 1e-6)) sigma = 1.0f;
    // A constant plane has span 0. Using 1 here and for invSpan avoids the division by zero and
    // leaves 2 or 10 levels.
    const float sigmaPerSpan = span == 0.0f ? 1.0f : sigma / span;
    const float invSpan = span == 0.0f ? 1.0f : 1.0f / span;
    const double P = triple ? 10.0 : 2.0;
    const float offset = triple ? 10.0f : 2.0f;
    // Two levels per sigma for the EMA, ten for the triple recursion. With span 4 and sigma 0.02,
    // sigmaPerSpan is 0.005, which makes 400 or 2000 levels.
    out.levels = int(P / double(sigmaPerSpan));
    // The extra layers are twice the offset plus one: 2 * 2 + 1 = 5 or 2 * 10 + 1 = 21. The
    // brightest pixel writes up to layer levels + offset + 1, which stays inside, with room for
    // the smoothing to run out.
    out.depth = out.levels + (triple ? 21 : 5);
    out.levelScale = float(out.levels) * invSpan;

    const int r = out.cellSize, D = out.depth;
    // Rounded up, so a partial cell at the right or bottom edge counts: width 37 with cells of 4
    // gives 10, the last one holding only column 36.
    const int W = (width + r - 1) / r, H = (height + r - 1) / r;
    std::vector<float> wg(std::size_t(W) * H * D, 0.0f), vg(wg.size(), 0.0f);
    // The level is the fastest index, then x, then y. The smoothing calls below depend on this
    // layout for their start and step.
    auto at = [&](int gx, int gy, int d) { return (std::size_t(gy) * W + gx) * D + std::size_t(d); };
    for (int gy = 0; gy < H; ++gy) {
        for (int gx = 0; gx < W; ++gx) {
            for (int y = gy * r; y < std::min((gy + 1) * r, height); ++y) {
                for (int x = gx * r; x < std::min((gx + 1) * r, width); ++x) {
                    const float v = src[std::size_t(y) * width + x];
                    float t = (v - mn) * out.levelScale;
                    // This half level balances the half-level shift of RefRecursive's output. The
                    // read-back therefore adds none.
                    t = t + 0.5f;
                    const int i = int(t);
                    const float f = t - float(i);
                    // The pixel is shared between two layers by its fraction. For the EMA, t =
                    // 3.75 gives i = 3 and f = 0.75: layer 5 gets 0.25 and layer 6 gets 0.75.
                    const int k = i + int(offset);
                    wg[at(gx, gy, k)] += 1.0f - f;
                    // The value grid sums weight times value, so dividing it by the weight grid
                    // after smoothing yields a weighted mean.
                    vg[at(gx, gy, k)] += (1.0f - f) * v;
                    wg[at(gx, gy, k + 1)] += f;
                    vg[at(gx, gy, k + 1)] += f * v;
                }
            }
        }
    }
    for (std::vector<float>* g : {&wg, &vg}) {
        for (int c = 0; c < W * H; ++c) RefRecursive(*g, std::size_t(c) * D, D, triple);
    }
    for (std::vector<float>* g : {&wg, &vg}) {
        for (int gy = 0; gy < H; ++gy) {
            // Neighbours in x are D elements apart; in y, below, they are a whole row of W * D
            // apart.
            for (int d = 0; d < D; ++d) RefThreeTap(*g, at(0, gy, d), W, std::size_t(D));
        }
        for (int gx = 0; gx < W; ++gx) {
            for (int d = 0; d < D; ++d) RefThreeTap(*g, at(gx, 0, d), H, std::size_t(W) * D);
        }
    }

    // Samples the Lanczos kernel from -2 to 2 cells in steps of one pixel, 4r + 1 entries with the
    // centre at 2r.
    std::vector<float> L(std::size_t(4 * r + 1));
    for (int i = 0; i <= 4 * r; ++i) {
        float a = float(i) / float(r);
        a = a - 2.0f;
        const float x = float(a * 3.141592653589793);
        // The centre is set to 1 directly because the formula would be 0 / 0 there. For r = 2 and
        // i = 3, a is -0.5 and the product is 0.6366 * 0.9003 = 0.5732.
        L[std::size_t(i)] = x == 0.0f ? 1.0f : float((std::sin(double(x)) / x) * (std::sin(x / 2.0) / (x / 2.0)));
    }
    const int half = (r + 1) / 2;
    const float inv = 1.0f / float(r);
    out.filtered.resize(src.size());
    // Pixel 0 lies before the centre of cell 0, so the lower neighbour starts at -1. With r = 4,
    // rows 0 and 1 have ky 2 and 3, and row 2 moves on to cell 0 with ky 0. With r = 1 the first
    // row moves on at once.
    int ky = half, j0 = -1, j1 = 0;
    for (int y = 0; y < height; ++y) {
        if (ky == r) {
            ++j0;
            ++j1;
            ky = 0;
        }
        const float wy = float(ky) * inv;
        int kx = half, i0 = -1, i1 = 0;
        for (int x = 0; x < width; ++x) {
            if (kx == r) {
                ++i0;
                ++i1;
                kx = 0;
            }
            const float wx = float(kx) * inv;
            const float v = src[std::size_t(y) * width + x];
            float z = (v - mn) * out.levelScale;
            z = offset + z;
            const int k = int(z);
            const float f = z - float(k), g = 1.0f - f;
            float sumV = 0.0f, sumW = 0.0f;
            // Interpolates both grids between levels k and k + 1, then adds them with the cell's
            // weight w. Value and weight must use the same factors, or the quotient would no
            // longer be a mean.
            auto add = [&](int cx, int cy, float w) {
                sumV = (g * vg[at(cx, cy, k)] + f * vg[at(cx, cy, k + 1)]) * w + sumV;
                sumW = (g * wg[at(cx, cy, k)] + f * wg[at(cx, cy, k + 1)]) * w + sumW;
            };
            if (!lanczos) {
                // Cells outside the grid are left out rather than clamped. The weights then sum to
                // less than 1, which the final division by sumW makes good.
                if (i0 >= 0 && j0 >= 0) add(i0, j0, (1.0f - wx) * (1.0f - wy));
                if (i1 < W && j0 >= 0) add(i1, j0, (1.0f - wy) * wx);
                if (i0 >= 0 && j1 < H) add(i0, j1, (1.0f - wx) * wy);
                if (i1 < W && j1 < H) add(i1, j1, wx * wy);
            } else {
                for (int A = j0 - 1; A <= j0 + 2; ++A) {
                    if (A < 0 || A > H - 1) continue;
                    for (int B = i0 - 1; B <= i0 + 2; ++B) {
                        if (B < 0 || B > W - 1) continue;
                        // The index is the distance to the cell in pixels, counted from the
                        // table's centre. With r = 4 and kx = 1, cell i0 reads entry 7 and cell i0
                        // + 1 reads entry 11, a quarter and three quarters of a cell from entry 8.
                        // Since kx is below r, the index stays within 1 .. 4r.
                        add(B, A, L[std::size_t((B - i0 + 2) * r - kx)] * L[std::size_t((A - j0 + 2) * r - ky)]);
                    }
                }
            }
            // Lanczos weights can be negative, so the sum may be zero or less even where cells
            // contribute. Such a pixel gets the minimum, and so does one whose sum is NaN.
            out.filtered[std::size_t(y) * width + x] = sumW > 0.0f ? sumV / sumW : mn;
            ++kx;
        }
        ++ky;
    }
    return out;
}

// The slice's exact results on the plain paths and on the AVX2 ones.
class BilateralGridPaths : public testing::BothPaths {};
MORVIK_ON_BOTH_PATHS(BilateralGridPaths);

TEST_P(BilateralGridPaths, MatchesAPlainTranscriptionBitForBit) {
    // The cases vary cell size, partial cells and level count. The last has radius 240 * 0.25 = 60
    // and thus a grid of only 4 x 3 cells.
    const struct {
        int width, height;
        float fraction, perSpan, constant;
    } cases[] = {
        {37, 23, 0.11f, 0.0f, 0.5f},  // cell size 4
        {23, 29, 0.18f, 0.0f, 0.3f},  // cell size 5
        {9, 50, 0.25f, 0.0f, 0.4f},   // narrower than a cell: one cell column
        {1, 1, 0.04f, 0.0f, 0.02f},   // one pixel, cell size 1
        {16, 12, 0.04f, 0.05f, 0.2f}, // radius 0, cell size 1, sigma partly per span
        {40, 31, 0.2f, 0.0f, 0.02f},  // the stage's sigma: hundreds of levels
        {240, 160, 0.25f, 0.0f, 4.0f}, // large cells, few levels: the AVX2 read-back from cell-row quads
    };
    for (const auto& c : cases) {
        TUniversalBmpBase<float> source;
        testing::FillPhotoLike(source, c.width, c.height, 11);
        std::vector<float> values(source.Data, source.Data + source.ElementCount());
        for (const Variant& v : AllVariants) {
            const Reference ref =
                RefFilter(values, c.width, c.height, c.fraction, c.perSpan, c.constant, v.tripleEma, v.lanczos);
            // A new filter for each variant, so no grid or buffer of the previous one can
            // influence the result.
            BilateralFilteredIntensity f;
            f.RadiusFraction = c.fraction;
            f.IntensRadiusPerSpan = c.perSpan;
            f.IntensRadius = c.constant;
            RunFast(f, source, v);
            SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", " << v.name);
            // The geometry is compared before the pixels, so a mismatch there points to the cause
            // of a differing output.
            EXPECT_EQ(f.Radius, ref.radius);
            EXPECT_EQ(f.CellSize, ref.cellSize);
            EXPECT_EQ(f.Levels, ref.levels);
            EXPECT_EQ(f.Depth, ref.depth);
            EXPECT_EQ(f.LevelScale, ref.levelScale);
            EXPECT_EQ(f.LevelOffset, v.tripleEma ? 10.0f : 2.0f);
            EXPECT_EQ(f.WeightGrid.Width, (c.width + ref.cellSize - 1) / ref.cellSize);
            EXPECT_EQ(f.ValueGrid.Height, (c.height + ref.cellSize - 1) / ref.cellSize);
            EXPECT_EQ(f.ValueGrid.Channels, ref.depth);
            // Has to stop the test on a mismatch, because the memcmp below reads
            // ref.filtered.size() floats from both buffers.
            ASSERT_EQ(f.Filtered.ElementCount(), ref.filtered.size());
            // A byte comparison is stricter than == on floats: it also tells -0 from +0.
            EXPECT_EQ(std::memcmp(f.Filtered.Data, ref.filtered.data(), ref.filtered.size() * sizeof(float)), 0);
        }
    }
}

TEST(BilateralGrid, ConstantImageComesBackUnchanged) {
    TUniversalBmpBase<float> source;
    testing::FillConstant(source, 53, 41, -2.375f);
    for (const Variant& v : AllVariants) {
        BilateralFilteredIntensity f;
        UseStageParameters(f);
        RunFast(f, source, v);
        SCOPED_TRACE(v.name);
        // With span 0 sigma counts as the whole span, so the level count is just 2 or 10, and the
        // padding of 5 or 21 makes the depth 7 or 31.
        EXPECT_EQ(f.Levels, v.tripleEma ? 10 : 2);
        EXPECT_EQ(f.Depth, v.tripleEma ? 31 : 7);
        EXPECT_EQ(f.CellSize, 2);
        for (std::size_t i = 0; i < f.Filtered.ElementCount(); ++i) {
            ASSERT_FLOAT_EQ(f.Filtered.Data[i], -2.375f) << "pixel " << i;
        }
    }
}

// 1 * 0.04 truncates to radius 0, and the cell size must still come out as 1, since the grid
// dimensions are divided by it.
TEST(BilateralGrid, OnePixelImageUsesOneCellOfSizeOne) {
    TUniversalBmpBase<float> source;
    testing::FillConstant(source, 1, 1, 4.5f);
    for (const Variant& v : AllVariants) {
        BilateralFilteredIntensity f;
        UseStageParameters(f);
        RunFast(f, source, v);
        EXPECT_EQ(f.Radius, 0) << v.name;
        EXPECT_EQ(f.CellSize, 1) << v.name;
        EXPECT_EQ(f.WeightGrid.Width, 1) << v.name;
        EXPECT_EQ(f.WeightGrid.Height, 1) << v.name;
        EXPECT_FLOAT_EQ(f.Filtered.Data[0], 4.5f) << v.name;
    }
}

TEST(BilateralGrid, FlatRegionsFourStopsApartKeepTheirValuesAtTheEdge) {
    const int width = 90, height = 40;
    std::vector<float> values(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        // The edge at column 47 falls inside a cell: with cells of 3, columns 45 to 47 share one,
        // so both values meet in the same cell and only their levels keep them apart.
        for (int x = 0; x < width; ++x) values[std::size_t(y) * width + x] = x < 47 ? -1.5f : 2.5f;
    }
    TUniversalBmpBase<float> source;
    testing::FillPlane(source, width, height, values);
    for (const Variant& v : AllVariants) {
        BilateralFilteredIntensity f;
        UseStageParameters(f);
        RunFast(f, source, v);
        SCOPED_TRACE(v.name);
        ASSERT_EQ(f.CellSize, 3);
        // Span 4 over sigma 0.02 is 200 sigmas, at 2 or 10 levels each. At that distance one
        // side's weight hardly reaches the other, which is why 1e-5 is enough tolerance.
        EXPECT_EQ(f.Levels, v.tripleEma ? 2000 : 400);
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_NEAR(f.Filtered.Data[i], values[i], 1e-5) << "pixel " << i % width << ", " << i / width;
        }
    }
}

TEST(BilateralGrid, CellBracketFollowsTheRunningWalk) {
    // The walk a row of pixels makes: start half a cell before cell 0, step to the next cell
    // whenever the offset reaches the cell size.
    for (int r = 1; r <= 9; ++r) {
        // The same starting state as the read-back loop in RefFilter: offset (r + 1) / 2, lower
        // cell -1. The wrap is tested before the comparison, so the offset compared is always
        // below r.
        int k = (r + 1) / 2, lower = -1;
        for (int position = 0; position < 60; ++position) {
            if (k == r) {
                ++lower;
                k = 0;
            }
            const CellBracket b = CellBracketAt(position, r);
            ASSERT_EQ(b.Lower, lower) << "r " << r << ", position " << position;
            ASSERT_EQ(b.Offset, k) << "r " << r << ", position " << position;
            ++k;
        }
    }
    // Cell size 4: the first centre is pixel 2; pixels 0 and 1 lie before it.
    EXPECT_EQ(CellBracketAt(0, 4).Lower, -1);
    EXPECT_EQ(CellBracketAt(0, 4).Offset, 2);
    EXPECT_EQ(CellBracketAt(1, 4).Lower, -1);
    EXPECT_EQ(CellBracketAt(2, 4).Lower, 0);
    EXPECT_EQ(CellBracketAt(2, 4).Offset, 0);
    // The next centre is one cell size on, at pixel 2 + 4 = 6.
    EXPECT_EQ(CellBracketAt(6, 4).Lower, 1);
    // Cell size 5: half is 3, yet the first centre is pixel 2 as well.
    EXPECT_EQ(CellBracketAt(0, 5).Offset, 3);
    // Pixel 0 starts at offset 3, pixel 1 has 4, and pixel 2 wraps to 0, so the first centre is at
    // 5 - 3 = 2.
    EXPECT_EQ(CellBracketAt(1, 5).Lower, -1);
    EXPECT_EQ(CellBracketAt(2, 5).Lower, 0);
    EXPECT_EQ(CellBracketAt(2, 5).Offset, 0);
    EXPECT_EQ(CellBracketAt(7, 5).Lower, 1);
}

TEST(BilateralGrid, LanczosTableSamplesTheKernelPerPixel) {
    // Cell size 2 needs 4 * 2 + 1 = 9 entries, half a cell apart.
    float two[9];
    FillLanczosTable(two, 2);
    const float expected[9] = {0.0f, -0.0637f, 0.0f, 0.5732f, 1.0f, 0.5732f, 0.0f, -0.0637f, 0.0f};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(two[i], expected[i], 5e-5) << i;
    EXPECT_EQ(two[4], 1.0f);
    EXPECT_EQ(two[1], two[7]);
    float one[5];
    FillLanczosTable(one, 1);
    EXPECT_EQ(one[2], 1.0f);
    // At cell size 1 the samples fall on whole cell distances, where the kernel is zero. They are
    // only nearly zero here because pi is rounded.
    for (int i : {0, 1, 3, 4}) EXPECT_NEAR(one[i], 0.0f, 1e-6) << i;
}

TEST(BilateralGrid, ImageNarrowerThanACellInterpolatesOnlyDownTheColumn) {
    // 6 wide, cell size 8 (225 * 0.04f truncates to 8): one column of cells, so a row's pixels
    // of equal value read the same cells with weights that differ only by a common factor.
    const int width = 6, height = 225;
    std::vector<float> values(std::size_t(width) * height);
    testing::Noise noise(3);
    for (int y = 0; y < height; ++y) {
        const float a = 0.8f * noise.Next(), b = a + 0.05f;
        // A row holds just two values, a in the odd columns and b in the even ones, so the filter
        // should produce just two results per row.
        for (int x = 0; x < width; ++x) values[std::size_t(y) * width + x] = x % 2 ? a : b;
    }
    TUniversalBmpBase<float> source;
    testing::FillPlane(source, width, height, values);
    for (const Variant& v : AllVariants) {
        BilateralFilteredIntensity f;
        UseStageParameters(f);
        f.IntensRadius = 0.1f;
        RunFast(f, source, v);
        SCOPED_TRACE(v.name);
        ASSERT_EQ(f.CellSize, 8);
        ASSERT_EQ(f.WeightGrid.Width, 1);
        for (int y = 0; y < height; ++y) {
            const float* row = f.Filtered.Data + std::size_t(y) * width;
            // Each pixel is compared with the first one of its parity. The factor from the
            // horizontal weight cancels in the division, leaving only rounding differences.
            for (int x = 2; x < width; ++x) ASSERT_NEAR(row[x], row[x % 2], 2e-6) << x << ", " << y;
        }
    }
}

TEST_P(BilateralGridPaths, PixelWithoutWeightGetsTheMinimum) {
    TUniversalBmpBase<float> source;
    testing::FillPhotoLike(source, 30, 20, 5);
    for (const Variant& v : AllVariants) {
        BilateralFilteredIntensity f;
        UseStageParameters(f);
        f.BuildGrid(source, v.tripleEma);
        // Only the weights are cleared, between building and slicing. The value grid keeps its
        // sums, so the expected minimum can come only from the check on the weight.
        std::fill(f.WeightGrid.Data, f.WeightGrid.Data + f.WeightGrid.ElementCount(), 0.0f);
        f.SliceGrid(source, v.lanczos);
        for (std::size_t i = 0; i < f.Filtered.ElementCount(); ++i) {
            ASSERT_EQ(f.Filtered.Data[i], f.MinLog) << v.name << ", pixel " << i;
        }
    }
}

TEST_P(BilateralGridPaths, ANaNPixelStaysOutOfTheGrid) {
    TUniversalBmpBase<float> source;
    testing::FillPhotoLike(source, 30, 20, 5);
    // Set before BuildGrid, so the search for the minimum and maximum meets the NaN as well as the
    // splat.
    source.Data[47] = std::numeric_limits<float>::quiet_NaN();
    for (const Variant& v : AllVariants) {
        BilateralFilteredIntensity f;
        UseStageParameters(f);
        RunFast(f, source, v);
        EXPECT_EQ(f.Filtered.Data[47], f.MinLog) << v.name;
        // A NaN in even one layer would spread through the recursive smoothing to its whole cell
        // and on to neighbouring cells, so finite output everywhere shows it was not added.
        for (std::size_t i = 0; i < f.Filtered.ElementCount(); ++i) {
            ASSERT_TRUE(std::isfinite(f.Filtered.Data[i])) << v.name << ", pixel " << i;
        }
    }
}

TEST(BilateralGrid, GridBytesAreKnownBeforeAllocating) {
    TUniversalBmpBase<float> source;
    testing::FillPhotoLike(source, 300, 200, 2);
    for (bool triple : {false, true}) {
        BilateralFilteredIntensity f;
        UseStageParameters(f);
        const std::int64_t predicted = f.GridBytesFor(source, triple);
        EXPECT_EQ(f.Depth, 0);  // the prediction changes nothing
        EXPECT_EQ(f.Filtered.Data, nullptr);
        f.BuildGrid(source, triple);
        EXPECT_EQ(predicted, std::int64_t(f.WeightGrid.ByteCount() + f.ValueGrid.ByteCount()));
        // Two grids of width times height times depth, at 4 bytes per float.
        EXPECT_EQ(predicted, 2 * std::int64_t(f.WeightGrid.Width) * f.WeightGrid.Height * f.Depth * 4);
    }
}

TEST(BilateralGrid, AbsurdGridsAreRefusedWithoutAllocating) {
    // 1000 EV of span at a sigma of 2e-6 EV would need 1e9 levels per cell; a plane holding an
    // infinity would need infinitely many.
    TUniversalBmpBase<float> source;
    testing::FillPlane(source, 4, 2, {0.0f, 1000.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f});
    BilateralFilteredIntensity f;
    f.RadiusFraction = 0.04f;
    f.IntensRadius = 2e-6f;
    // Eight cells of size 1, 1e9 levels and two 4-byte floats per level come to about 6.4e10
    // bytes, well above 2^33.
    EXPECT_GT(f.GridBytesFor(source, false), std::int64_t(1) << 33);
    EXPECT_THROW(f.BuildGrid(source, false), EPlaneTooLarge);
    EXPECT_EQ(f.ValueGrid.Data, nullptr);

    f.IntensRadius = 0.02f;
    source.Data[5] = std::numeric_limits<float>::infinity();
    // No byte count exists for an infinite span, so the prediction answers -1. Callers have to
    // test for that before comparing sizes.
    EXPECT_EQ(f.GridBytesFor(source, true), -1);
    EXPECT_THROW(f.BuildGrid(source, true), EPlaneTooLarge);
    EXPECT_EQ(f.WeightGrid.Data, nullptr);
}

TEST(BilateralGrid, SliceRefusesAGridBuiltForAnotherPlane) {
    TUniversalBmpBase<float> small, large;
    testing::FillConstant(small, 30, 30, 1.0f);
    testing::FillConstant(large, 60, 30, 1.0f);
    BilateralFilteredIntensity f;
    UseStageParameters(f);
    // Slicing before any grid exists is refused in the same way as slicing with a wrong one.
    EXPECT_THROW(f.SliceGrid(small, false), std::logic_error);
    f.BuildGrid(small, false);
    EXPECT_THROW(f.SliceGrid(large, false), std::logic_error);
    // The refused call must leave the grid as it was, so the plane it was built for can still be
    // sliced.
    EXPECT_NO_THROW(f.SliceGrid(small, false));
}

}  // namespace
}  // namespace morvik
