// The stages of the bilateral grid one by one: the level split, the splat, the bilinear read-back
// and the normalisation, each in its plain form and in its AVX2 form, which must agree bit for bit on
// every pixel, the awkward ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "filter/BilateralGridStages.h"
#include "planes/VectorPaths.h"
#include "SyntheticPlanes.h"

namespace morvik {
namespace {

struct LevelRows {
    std::vector<std::int32_t> k;
    std::vector<float> f, g;
    explicit LevelRows(std::size_t n) : k(n, 7), f(n, 7.0f), g(n, 7.0f) {}
    TLevelRun Run() { return {k.data(), f.data(), g.data()}; }
};

std::vector<std::uint32_t> Bits(const std::vector<float>& values) {
    std::vector<std::uint32_t> bits;
    for (float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

TEST(LevelSplit, PlacesEachPixelBetweenTwoLevelsOrOutsideTheGrid) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // t = 0.5 + (v + 1) * 4; levels 0 ... 10 may hold k.
    const TLevelSplit split{-1.0f, 4.0f, 0.5f, 10};
    const struct {
        float v;
        std::int32_t k;
        float f;
    } cases[] = {
        {-1.0f, 0, 0.5f},     // the minimum: half a level up
        {-1.125f, 0, 0.0f},   // t = 0 exactly lies in the grid
        {-1.25f, -1, 0.0f},   // t = -0.5: below level 0
        {1.5f, 10, 0.5f},     // the top level that has one above it
        {1.625f, -1, 0.0f},   // t = 11: beyond it
        {0.0f, 4, 0.5f},
        {0.3125f, 5, 0.75f},
        {nan, -1, 0.0f},
        {inf, -1, 0.0f},
        {-inf, -1, 0.0f},
        {1e9f, -1, 0.0f},     // t far beyond any 32-bit level
    };
    const std::size_t n = std::size(cases);
    std::vector<float> in;
    for (const auto& c : cases) in.push_back(c.v);
    LevelRows rows(n);
    SplitLevels(in.data(), std::int32_t(n), split, rows.Run());
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(rows.k[i], cases[i].k) << "v = " << cases[i].v;
        EXPECT_EQ(rows.f[i], cases[i].f) << "v = " << cases[i].v;
        EXPECT_EQ(rows.g[i], 1.0f - cases[i].f) << "v = " << cases[i].v;
    }
    // Near the bound of 2^30 on t, in a grid deep enough to take any level.
    const TLevelSplit deep{0.0f, 1.0f, 0.0f, std::numeric_limits<std::int32_t>::max()};
    const float far[] = {1073741760.0f, 1073741824.0f};
    LevelRows farRows(2);
    SplitLevels(far, 2, deep, farRows.Run());
    EXPECT_EQ(farRows.k[0], 1073741760);
    EXPECT_EQ(farRows.k[1], -1);
}

TEST(LevelSplit, Avx2FormGivesThePlainBitsForEveryRunLength) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    testing::Noise noise(4);
    std::vector<float> in(67);
    for (float& v : in) v = 3.0f * noise.Next();
    // The awkward values among ordinary ones, in every lane position.
    const float awkward[] = {nan, inf, -inf, -1.125f, 1.625f, -1.25f, 1.5f, 1e9f, -0.0f, -1.0f, 2.0f};
    for (std::size_t i = 0; i < std::size(awkward); ++i) in[i * 6 % in.size()] = awkward[i];
    for (const TLevelSplit& split : {TLevelSplit{-1.0f, 4.0f, 0.5f, 10}, TLevelSplit{-3.0f, 100.0f, 2.0f, 598},
                                     TLevelSplit{-1.125f, 4.0f, 0.0f, 10}}) {
        for (std::int32_t count = 0; count <= std::int32_t(in.size()); ++count) {
            LevelRows plain(in.size()), wide(in.size());
            SplitLevels(in.data(), count, split, plain.Run());
            RunLevelSplit(true, in.data(), count, split, wide.Run());
            ASSERT_EQ(wide.k, plain.k) << "count " << count;
            ASSERT_EQ(Bits(wide.f), Bits(plain.f)) << "count " << count;
            ASSERT_EQ(Bits(wide.g), Bits(plain.g)) << "count " << count;
        }
    }
}

TEST(Splat, Avx2FormAddsInThePlainOrderForEveryRunLength) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    // Rows of a cell whose pixels often share a level or sit on neighbouring ones (the sums then
    // depend on the order of the additions), with pixels outside the grid in every lane position
    // (a NaN, infinities, values below the grid and above its top level) and flat stretches.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const TLevelSplit split{-1.0f, 4.0f, 0.5f, 12};
    const std::int32_t offset = 2, depth = 16;
    testing::Noise noise(21);
    std::vector<float> in(3 * 67);
    for (float& v : in) v = std::round(noise.Next() * 6.0f) / 8.0f + 0.01f * noise.Next();
    const float awkward[] = {nan, inf, -inf, -1.5f, 2.25f, 1e9f};
    for (std::size_t i = 0; i < in.size(); i += 7) in[i] = awkward[i / 7 % std::size(awkward)];
    // Flat stretches, all on one level: one across several runs of eight in the second row, one
    // that fills a single run of eight in the third.
    for (std::size_t i = 67 + 3; i < 67 + 45; ++i) in[i] = 0.3f + 0.001f * noise.Next();
    for (std::size_t i = 134 + 16; i < 134 + 24; ++i) in[i] = -0.4f + 0.001f * noise.Next();
    // Runs of eight in the third row on three neighbouring levels, the first pixel of each on the
    // middle one: two at the start of the row, three after other runs.
    const int neighbours[8] = {0, 1, -1, 0, 1, 1, -1, 0};
    for (std::size_t i = 0; i < 56; ++i) {
        if (i < 16 || i >= 32) in[134 + i] = 0.3f + 0.25f * float(neighbours[i % 8]) + 0.01f * noise.Next();
    }
    // The plain split and splat of the first `count` pixels of rows `rows` of `in`, in this order.
    const auto plainCell = [&](const std::array<int, 3>& rows, std::int32_t count) {
        std::vector<float> W(depth, 0.0f), V(depth, 0.0f);
        LevelRows run(67);
        for (int row : rows) {
            const float* pixels = in.data() + row * 67;
            SplitLevels(pixels, count, split, run.Run());
            Splat(pixels, count, run.Run(), offset, W.data(), V.data());
        }
        return std::pair{Bits(W), Bits(V)};
    };
    const auto finishRow = [&](const TSplatRow& row, std::int32_t done) {
        LevelRows run(67);
        SplitLevels(row.in + done, row.count - done, split, run.Run());
        SplatPairs(row.in + done, row.count - done, run.Run(), offset, row.pairs);
    };
    const auto unpaired = [&](const std::vector<float>& pairs) {
        std::vector<float> W(depth, 7.0f), V(depth, 7.0f);
        UnpairLevels(pairs.data(), depth, W.data(), V.data());
        return std::pair{Bits(W), Bits(V)};
    };
    const std::array<int, 3> forwards{0, 1, 2}, backwards{2, 1, 0};
    for (std::int32_t count = 0; count <= 67; ++count) {
        // One cell, and two cells at once whose rows have other lengths.
        std::vector<float> pairs(2 * depth, 0.0f), first(2 * depth, 0.0f), second(2 * depth, 0.0f);
        for (int r = 0; r < 3; ++r) {
            const TSplatRow row{in.data() + forwards[r] * 67, count, pairs.data()};
            const std::int32_t done = SplatPairsAvx2(row.in, count, split, offset, row.pairs);
            ASSERT_EQ(done, count / 8 * 8);
            finishRow(row, done);
            const TSplatRow a{in.data() + forwards[r] * 67, count, first.data()};
            const TSplatRow b{in.data() + backwards[r] * 67, 67 - count, second.data()};
            std::int32_t doneA = -1, doneB = -1;
            SplatTwoRowsAvx2(a, b, split, offset, doneA, doneB);
            ASSERT_EQ(doneA, count / 8 * 8);
            ASSERT_EQ(doneB, (67 - count) / 8 * 8);
            finishRow(a, doneA);
            finishRow(b, doneB);
        }
        const auto expected = plainCell(forwards, count);
        ASSERT_EQ(unpaired(pairs), expected) << "count " << count;
        ASSERT_EQ(unpaired(first), expected) << "count " << count << ", two cells";
        ASSERT_EQ(unpaired(second), plainCell(backwards, 67 - count)) << "count " << count << ", two cells";
    }
}

TEST(Normalisation, DividesWhereWeightArrivedAndGivesTheMinimumElsewhere) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::int32_t k[] = {3, -1, 0, 2, 5, 1, 1, 4, 0};
    const float sumV[] = {1.5f, 2.0f, -3.0f, 0.25f, 7.0f, 1.0f, 1.0f, 2.0f, 5.0f};
    const float sumW[] = {0.5f, 1.0f, 0.0f, -0.0f, -2.0f, nan, 1e-40f, 4.0f, 2.0f};
    const float minLog = -9.5f;
    const float expected[] = {3.0f, minLog, minLog, minLog, minLog, minLog, 1.0f / 1e-40f, 0.5f, 2.5f};
    float out[9];
    NormaliseSums(k, sumV, sumW, 9, minLog, out);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(Normalisation, Avx2FormGivesThePlainBitsForEveryRunLength) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    testing::Noise noise(6);
    const std::size_t n = 53;
    std::vector<std::int32_t> k(n);
    std::vector<float> sumV(n), sumW(n);
    const float awkwardWeights[] = {0.0f, -0.0f, nan, 1e-40f, -1.0f};
    for (std::size_t i = 0; i < n; ++i) {
        k[i] = i % 7 == 3 ? -1 : std::int32_t(i % 5);
        sumV[i] = 4.0f * noise.Next();
        sumW[i] = i % 4 == 1 ? awkwardWeights[i % std::size(awkwardWeights)] : 1.0f + noise.Next();
    }
    for (std::int32_t count = 0; count <= std::int32_t(n); ++count) {
        std::vector<float> plain(n, 7.0f), wide(n, 7.0f);
        NormaliseSums(k.data(), sumV.data(), sumW.data(), count, -2.0f, plain.data());
        RunNormalisation(true, k.data(), sumV.data(), sumW.data(), count, -2.0f, wide.data());
        ASSERT_EQ(Bits(wide), Bits(plain)) << "count " << count;
    }
}

TEST(BilinearReadBack, Avx2FormGivesThePlainSumsBetweenFourCells) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    // A grid of 8 x 5 cells of 9 levels, cell size 4, rows of 32 pixels; levels are random, some
    // pixels outside the grid.
    const std::int32_t W = 8, H = 5, D = 9, r = 4, width = 32;
    testing::Noise noise(8);
    std::vector<float> values(std::size_t(W) * H * D), weights(values.size());
    for (float& v : values) v = noise.Next();
    for (float& w : weights) w = 1.0f + noise.Next();
    const TColumnBrackets columns = BracketColumns(width, r);
    std::vector<std::int32_t> k(width);
    std::vector<float> f(width), g(width);
    for (std::int32_t x = 0; x < width; ++x) {
        k[std::size_t(x)] = x % 9 == 4 ? -1 : std::int32_t((noise.Next() + 1.0f) * 3.99f);
        f[std::size_t(x)] = (noise.Next() + 1.0f) / 2.0f;
        g[std::size_t(x)] = 1.0f - f[std::size_t(x)];
    }
    // Pixels 2 ... 29 lie between two cell columns: the first centre is pixel 2, the last 30; 30
    // and 31 read only cell column 7.
    std::int32_t first = 0, end = width;
    while (columns.lower[std::size_t(first)] < 0) ++first;
    while (columns.lower[std::size_t(end - 1)] + 1 >= W) --end;
    ASSERT_EQ(first, 2);
    ASSERT_EQ(end, 30);
    // Rows between cell rows 1 and 2, and rows before the first and after the last cell row (20
    // pixel rows), which read one cell row.
    const struct {
        std::int32_t y, lower;
    } rows[] = {{6, 1}, {7, 1}, {9, 1}, {0, -1}, {1, -1}, {18, 4}, {19, 4}};
    for (const auto [y, lower] : rows) {
        const CellBracket bracket = CellBracketAt(y, r);
        ASSERT_EQ(bracket.Lower, lower);
        const float wy = float(bracket.Offset) / float(r);
        std::vector<float> plainV(width, 7.0f), plainW(width, 7.0f);
        TSliceRow row{values.data(), weights.data(), W, H, D, bracket.Lower, bracket.Offset, wy, 1.0f - wy,
                      columns.lower.data(), columns.offset.data(), columns.frac.data(), columns.rest.data(),
                      k.data(), f.data(), g.data(), plainV.data(), plainW.data()};
        SliceBilinear(row, 0, width);
        // The AVX2 form over [first, stop) for every stop up to the end of the interior, the
        // plain one after it, as SliceGrid arranges them.
        for (std::int32_t stop = first; stop <= end; ++stop) {
            std::vector<float> wideV(width, 7.0f), wideW(width, 7.0f);
            row.sumV = wideV.data();
            row.sumW = wideW.data();
            SliceBilinear(row, 0, first);
            const std::int32_t done = SliceBilinearAvx2(row, first, stop);
            ASSERT_LE(done, stop);
            ASSERT_GT(done + 8, stop);
            SliceBilinear(row, done, width);
            for (std::int32_t x = 0; x < width; ++x) {
                if (k[std::size_t(x)] < 0) continue;  // its sums are never read
                ASSERT_EQ(std::bit_cast<std::uint32_t>(wideV[std::size_t(x)]),
                          std::bit_cast<std::uint32_t>(plainV[std::size_t(x)]))
                    << "row " << y << ", pixel " << x << ", stop " << stop;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(wideW[std::size_t(x)]),
                          std::bit_cast<std::uint32_t>(plainW[std::size_t(x)]))
                    << "row " << y << ", pixel " << x << ", stop " << stop;
            }
        }
    }
}

TEST(BilinearReadBack, Avx2FormFromCellRowBlocksGivesThePlainPixels) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    // A grid of 8 x 5 cells of 12 levels, cell size 20, rows of 160 pixels: pixels 0 ... 9 lie
    // before the first cell centre, 150 ... 159 after the last. Runs of eight pixels read one place
    // (one level in one cell), two places (two levels; one level in two cells) or many; pixels
    // outside the grid sit among them.
    const std::int32_t W = 8, H = 5, D = 12, r = 20, width = 160;
    testing::Noise noise(21);
    std::vector<float> values(std::size_t(W) * H * D), weights(values.size());
    for (float& v : values) v = noise.Next();
    for (float& w : weights) w = 0.5f + noise.Next();  // some cells without weight, some negative
    const TColumnBrackets columns = BracketColumns(width, r);
    const TLevelSplit split{-1.0f, 4.0f, 0.0f, D - 2};  // levels 0 ... 10 of a pixel v in [-1, 1.75)
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> in(width);
    for (std::int32_t x = 0; x < width; ++x) in[std::size_t(x)] = 1.3f * noise.Next();
    for (std::int32_t x = 0; x < 8; ++x) in[std::size_t(x)] = 0.3f;                     // one level
    for (std::int32_t x = 10; x < 18; ++x) in[std::size_t(x)] = 0.3f;                   // one level
    for (std::int32_t x = 18; x < 26; ++x) in[std::size_t(x)] = x % 3 ? 0.3f : 0.55f;   // two levels
    for (std::int32_t x = 26; x < 34; ++x) in[std::size_t(x)] = x % 2 ? 0.3f : nan;     // two cells, and none
    for (std::int32_t x = 150; x < 158; ++x) in[std::size_t(x)] = x % 3 ? 0.3f : 0.55f; // two levels
    in[40] = nan;
    in[45] = 9.0f;  // above the top level
    std::vector<std::int32_t> columnBlock(width);
    for (std::int32_t x = 0; x < width; ++x) columnBlock[std::size_t(x)] = std::max(columns.lower[std::size_t(x)], 0) * D * 4;
    std::vector<float> blocks(std::size_t(W) * D * 4);
    for (std::int32_t y = 0; y < H * r; ++y) {
        const CellBracket bracket = CellBracketAt(y, r);
        const float wy = float(bracket.Offset) / float(r);
        std::vector<std::int32_t> k(width);
        std::vector<float> f(width), g(width), sumV(width), sumW(width), plain(width, 7.0f), wide(width, 7.0f);
        SplitLevels(in.data(), width, split, {k.data(), f.data(), g.data()});
        const TSliceRow row{values.data(), weights.data(), W, H, D, bracket.Lower, bracket.Offset, wy, 1.0f - wy,
                            columns.lower.data(), columns.offset.data(), columns.frac.data(), columns.rest.data(),
                            k.data(), f.data(), g.data(), sumV.data(), sumW.data()};
        SliceBilinear(row, 0, width);
        NormaliseSums(k.data(), sumV.data(), sumW.data(), width, -1.0f, plain.data());
        ArrangeCellRowsAvx2(values.data(), weights.data(), W, H, D, bracket.Lower, 0, W, blocks.data());
        TBlockSliceRow blockRow{.blocks = blocks.data(), .columnFloats = D * 4, .columnBlock = columnBlock.data(),
                                .frac = columns.frac.data(), .rest = columns.rest.data(),
                                .hasJ0 = bracket.Lower >= 0, .hasJ1 = bracket.Lower + 1 < H, .wy = wy,
                                .restY = 1.0f - wy, .split = split, .minLog = -1.0f, .in = in.data(),
                                .out = wide.data()};
        // The stretches before, between and after the cell centres, as SliceGrid runs them; the
        // pixels left over keep the plain results.
        const struct {
            std::int32_t first, end;
            bool hasI0, hasI1;
            std::int32_t done;
        } stretches[] = {{0, 10, false, true, 8}, {10, 150, true, true, 146}, {150, 160, true, false, 158}};
        for (const auto& stretch : stretches) {
            blockRow.hasI0 = stretch.hasI0;
            blockRow.hasI1 = stretch.hasI1;
            const std::int32_t done = SliceBilinearBlocksAvx2(blockRow, stretch.first, stretch.end);
            ASSERT_EQ(done, stretch.done);
            for (std::int32_t x = done; x < stretch.end; ++x) wide[std::size_t(x)] = plain[std::size_t(x)];
        }
        for (std::int32_t x = 0; x < width; ++x) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(wide[std::size_t(x)]),
                      std::bit_cast<std::uint32_t>(plain[std::size_t(x)]))
                << "row " << y << ", pixel " << x;
        }
    }
}

TEST(ReadBack, ReadsNoCellOutsideTheGrid) {
    // A grid of 7 x 5 cells of 6 levels, cell size 4, for 28 x 20 pixels: pixels 0, 1 lie before
    // the first cell centre and pixel 27 (row 19) after the last. A cell row of NaN lies before
    // and after the grid, so that a cell read from outside it would make a sum NaN.
    const std::int32_t W = 7, H = 5, D = 6, r = 4, width = 28, height = 20;
    const std::size_t rowStride = std::size_t(W) * D;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values((H + 2) * rowStride, nan), weights(values.size(), nan);
    testing::Noise noise(12);
    for (std::size_t i = rowStride; i < (H + 1) * rowStride; ++i) {
        values[i] = noise.Next();
        weights[i] = 1.0f + noise.Next();
    }
    const TColumnBrackets columns = BracketColumns(width, r);
    ASSERT_EQ(columns.lower[0], -1);
    ASSERT_EQ(columns.lower[std::size_t(width - 1)] + 1, W);
    std::vector<float> table(std::size_t(4 * r + 1));
    FillLanczosTable(table.data(), r);
    std::vector<std::int32_t> k(width);
    std::vector<float> f(width), g(width), sumV(width), sumW(width);
    for (std::int32_t x = 0; x < width; ++x) {
        k[std::size_t(x)] = x % 2 ? 0 : D - 2;  // the lowest and the highest level that can be read
        f[std::size_t(x)] = 0.25f;
        g[std::size_t(x)] = 0.75f;
    }
    for (std::int32_t y = 0; y < height; ++y) {
        const CellBracket bracket = CellBracketAt(y, r);
        const float wy = float(bracket.Offset) / float(r);
        const TSliceRow row{values.data() + rowStride, weights.data() + rowStride, W, H, D, bracket.Lower,
                            bracket.Offset, wy, 1.0f - wy, columns.lower.data(), columns.offset.data(),
                            columns.frac.data(), columns.rest.data(), k.data(), f.data(), g.data(), sumV.data(),
                            sumW.data()};
        for (bool lanczos : {false, true}) {
            if (lanczos) {
                SliceLanczos(row, table.data(), r, 0, width);
            } else {
                SliceBilinear(row, 0, width);
            }
            for (std::int32_t x = 0; x < width; ++x) {
                ASSERT_TRUE(std::isfinite(sumV[std::size_t(x)]) && std::isfinite(sumW[std::size_t(x)]))
                    << (lanczos ? "Lanczos" : "bilinear") << ", pixel " << x << ", " << y;
            }
        }
    }
}

}  // namespace
}  // namespace morvik
