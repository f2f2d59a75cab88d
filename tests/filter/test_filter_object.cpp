// The filter object: construction, radius, range parameters and the shared opening step.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "filter/BilateralFilteredIntensity.h"
#include "planes/FloatErrors.h"
#include "planes/VectorPaths.h"
#include "SyntheticPlanes.h"

namespace morvik {
namespace {

TEST(BilateralFilteredIntensity, StartsWithUnitColourFactorsAndEmptyPlanes) {
    BilateralFilteredIntensity f;
    for (float factor : {f.RedDark, f.GreenDark, f.BlueDark, f.SaturationDark, f.RedBright, f.GreenBright,
                         f.BlueBright, f.SaturationBright}) {
        EXPECT_EQ(factor, 1.0f);
    }
    for (float zero : {f.RadiusFraction, f.Gamma, f.IntensRadiusPerSpan, f.IntensRadius, f.LevelOffset, f.Strength,
                       f.MinLog, f.MaxLog, f.InvSpan, f.LevelScale, f.RangeSigma, f.RangeSigmaPerSpan,
                       f.InvRangeSigma}) {
        EXPECT_EQ(zero, 0.0f);
    }
    for (int zero : {f.RadiusOffset, f.SrcWidth, f.SrcHeight, f.Radius, f.Depth, f.Levels, f.CellSize}) {
        EXPECT_EQ(zero, 0);
    }
    for (const TUniversalBmpBase<float>* plane : {&f.Filtered, &f.WeightGrid, &f.ValueGrid}) {
        EXPECT_EQ(plane->Width, 0);
        EXPECT_EQ(plane->Data, nullptr);
    }
}

TEST(BilateralFilteredIntensity, RadiusIsTheTruncatedFractionOfTheLargerSide) {
    const struct {
        int width, height;
        float fraction;
        int offset, radius;
    } cases[] = {
        // 0.04f and 0.02f lie a little below 0.04 and 0.02: 25 * 0.04f < 1, 3000 * 0.04f < 120
        // and 1000 * 0.02f < 20.
        {25, 10, 0.04f, 0, 0}, {10, 25, 0.04f, 0, 0}, {26, 3, 0.04f, 0, 1}, {1000, 700, 0.04f, 0, 39},
        {2000, 3000, 0.04f, 0, 119}, {3000, 2000, 0.04f, 0, 119}, {1, 1, 0.04f, 0, 0},
        {1000, 1000, 0.02f, 0, 19}, {1000, 1000, 0.025f, 0, 25}, {100, 50, 0.04f, 3, 6},
    };
    for (const auto& c : cases) {
        BilateralFilteredIntensity f;
        f.SrcWidth = c.width;
        f.SrcHeight = c.height;
        f.RadiusFraction = c.fraction;
        f.RadiusOffset = c.offset;
        EXPECT_EQ(f.ComputeRadius(), c.radius) << c.width << " x " << c.height;
        EXPECT_EQ(f.Radius, c.radius);
    }
}

TEST(BilateralFilteredIntensity, RangeParametersAbsorbFlatPlanesAndTinySigmas) {
    const struct {
        const char* name;
        float minLog, maxLog, perSpan, constant;
        float rangeSigma, invRangeSigma, perSpanOut, invSpan;
    } cases[] = {
        {"stage sigma", -3.0f, 1.0f, 0.0f, 0.02f, 0.02f, 1.0f / 0.02f, 0.02f / 4.0f, 0.25f},
        {"flat plane", 1.5f, 1.5f, 0.0f, 0.02f, 0.02f, 1.0f / 0.02f, 1.0f, 1.0f},
        {"tiny sigma", 0.0f, 8.0f, 0.0f, 5e-7f, 1.0f, 1.0f, 1.0f / 8.0f, 0.125f},
        {"zero sigma, flat", 2.0f, 2.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
        {"part per span", 0.0f, 10.0f, 0.1f, 0.02f, 1.02f, 1.0f / 1.02f, 1.02f / 10.0f, 0.1f},
    };
    for (const auto& c : cases) {
        BilateralFilteredIntensity f;
        f.MinLog = c.minLog;
        f.MaxLog = c.maxLog;
        f.IntensRadiusPerSpan = c.perSpan;
        f.IntensRadius = c.constant;
        f.DeriveRangeParameters();
        EXPECT_FLOAT_EQ(f.RangeSigma, c.rangeSigma) << c.name;
        EXPECT_FLOAT_EQ(f.InvRangeSigma, c.invRangeSigma) << c.name;
        EXPECT_FLOAT_EQ(f.RangeSigmaPerSpan, c.perSpanOut) << c.name;
        EXPECT_FLOAT_EQ(f.InvSpan, c.invSpan) << c.name;
    }
}

TEST(BilateralFilteredIntensity, PrepareMeasuresTheSourceAndReusesAFittingOutput) {
    TUniversalBmpBase<float> source;
    testing::FillPlane(source, 3, 2, {0.5f, -1.25f, 3.0f, 2.0f, 3.0f, -1.0f});
    BilateralFilteredIntensity f;
    f.RadiusFraction = 0.5f;
    f.IntensRadius = 0.25f;
    f.PrepareFromSource(source);
    EXPECT_EQ(f.SrcWidth, 3);
    EXPECT_EQ(f.SrcHeight, 2);
    EXPECT_EQ(f.Radius, 1);
    EXPECT_EQ(f.MinLog, -1.25f);
    EXPECT_EQ(f.MaxLog, 3.0f);
    EXPECT_FLOAT_EQ(f.InvSpan, 1.0f / 4.25f);
    EXPECT_FLOAT_EQ(f.RangeSigmaPerSpan, 0.25f / 4.25f);
    ASSERT_EQ(f.Filtered.Width, 3);
    ASSERT_EQ(f.Filtered.Height, 2);
    EXPECT_EQ(f.Filtered.Channels, 1);
    EXPECT_TRUE(f.Filtered.IsCompact());

    const float* kept = f.Filtered.Data;
    f.PrepareFromSource(source);
    EXPECT_EQ(f.Filtered.Data, kept);

    TUniversalBmpBase<float> taller;
    testing::FillConstant(taller, 2, 3, 1.0f);
    f.PrepareFromSource(taller);
    EXPECT_EQ(f.Filtered.Width, 2);
    EXPECT_EQ(f.Filtered.Height, 3);
}

// The range scan on the plain path and on the AVX2 one.
class LogRangePaths : public testing::BothPaths {};
MORVIK_ON_BOTH_PATHS(LogRangePaths);

TEST_P(LogRangePaths, RangeIsTheFirstOccurrenceOfEachExtreme) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    BilateralFilteredIntensity f;
    TUniversalBmpBase<float> source;
    // Minimum 0 reached first by -0 and then by +0; a NaN later on is never taken up.
    std::vector<float> values(40, 1.0f);
    values[3] = -0.0f;
    values[10] = 0.0f;
    values[17] = nan;
    values[22] = 2.5f;
    testing::FillPlane(source, 8, 5, values);
    f.PrepareFromSource(source);
    EXPECT_EQ(f.MinLog, 0.0f);
    EXPECT_TRUE(std::signbit(f.MinLog));
    EXPECT_EQ(f.MaxLog, 2.5f);
    // The other way round, and as the maximum.
    std::fill(values.begin(), values.end(), -1.0f);
    values[5] = 0.0f;
    values[12] = -0.0f;
    testing::FillPlane(source, 8, 5, values);
    f.PrepareFromSource(source);
    EXPECT_EQ(f.MaxLog, 0.0f);
    EXPECT_FALSE(std::signbit(f.MaxLog));
    // A NaN as the first value is where both scans start and stay.
    values[0] = nan;
    testing::FillPlane(source, 8, 5, values);
    f.PrepareFromSource(source);
    EXPECT_TRUE(std::isnan(f.MinLog));
    EXPECT_TRUE(std::isnan(f.MaxLog));
}

TEST_P(LogRangePaths, ZerosAndNaNsAnywhereGiveTheRangeOfOnePass) {
    // Planes of a few repeated values, so that every extreme occurs many times, as +0 and -0
    // in any order, between NaNs; sizes on both sides of the 16 and 65536 values that the scan
    // works in.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float pool[] = {-0.0f, 0.0f, nan, -0.5f, 0.5f, 0.0f, -0.0f, -0.5f};
    testing::Noise noise(9);
    const int sizes[][2] = {{1, 1}, {15, 1}, {16, 1}, {17, 1}, {7, 5}, {33, 3}, {256, 256}, {257, 256}, {1000, 70}};
    for (const auto& size : sizes) {
        for (int trial = 0; trial < 12; ++trial) {
            std::vector<float> values(std::size_t(size[0]) * std::size_t(size[1]));
            for (float& v : values) v = pool[int((noise.Next() + 1.0f) * 4.0f) & 7];
            if (trial % 3 == 1) {
                for (float& v : values) v = v > 0.0f ? -v : v;  // zero is the largest value
            }
            if (trial % 3 == 2) {
                for (float& v : values) v = v < 0.0f ? -v : v;  // zero is the smallest value
            }
            float lo = values[0], hi = values[0];
            for (float v : values) {
                if (v > hi) hi = v;
                if (v < lo) lo = v;
            }
            TUniversalBmpBase<float> source;
            testing::FillPlane(source, size[0], size[1], values);
            const TLogRange range = MeasureLogRange(source);
            SCOPED_TRACE(::testing::Message() << size[0] << " x " << size[1] << ", trial " << trial);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(range.Min), std::bit_cast<std::uint32_t>(lo));
            EXPECT_EQ(std::bit_cast<std::uint32_t>(range.Max), std::bit_cast<std::uint32_t>(hi));
        }
    }
    // +0 before -0, where a scan in interleaved lanes meets the -0 first.
    std::vector<float> values(40, 1.0f);
    values[2] = 0.0f;
    values[17] = -0.0f;
    TUniversalBmpBase<float> source;
    testing::FillPlane(source, 8, 5, values);
    EXPECT_FALSE(std::signbit(MeasureLogRange(source).Min));
}

// A remembered range stands in for the scan only in the next grid of that very plane, and only
// when the grid is given no range itself. A range wider than the plane's shows which one was used.
TEST(BilateralFilteredIntensity, PrepareOnAnEmptyPlaneReadsNothing) {
    TUniversalBmpBase<float> empty;
    BilateralFilteredIntensity f;
    f.RadiusFraction = 0.04f;
    f.IntensRadius = 0.02f;
    f.PrepareFromSource(empty);
    EXPECT_EQ(f.Radius, 0);
    EXPECT_EQ(f.MinLog, 0.0f);
    EXPECT_EQ(f.MaxLog, 0.0f);
    EXPECT_EQ(f.InvSpan, 1.0f);
}

// Everything a reader of the object can see: every field (floats by their bits), the planes'
// geometry and buffers, and the output plane's values.
std::vector<std::uint64_t> StateOf(const BilateralFilteredIntensity& f) {
    std::vector<std::uint64_t> state;
    for (float v : {f.RadiusFraction, f.Gamma, f.RedDark, f.GreenDark, f.BlueDark, f.SaturationDark, f.RedBright,
                    f.GreenBright, f.BlueBright, f.SaturationBright, f.IntensRadiusPerSpan, f.IntensRadius,
                    f.LevelOffset, f.Strength, f.MinLog, f.MaxLog, f.InvSpan, f.LevelScale, f.RangeSigma,
                    f.RangeSigmaPerSpan, f.InvRangeSigma}) {
        state.push_back(std::bit_cast<std::uint32_t>(v));
    }
    for (std::int32_t v : {f.RadiusOffset, f.SrcWidth, f.SrcHeight, f.Radius, f.Depth, f.Levels, f.CellSize}) {
        state.push_back(std::uint32_t(v));
    }
    for (const TUniversalBmpBase<float>* plane : {&f.Filtered, &f.WeightGrid, &f.ValueGrid}) {
        for (std::int32_t v : {plane->Width, plane->Height, plane->Channels, plane->PixelStride, plane->RowStride}) {
            state.push_back(std::uint32_t(v));
        }
        state.push_back(std::uint64_t(reinterpret_cast<std::uintptr_t>(plane->Data)));
    }
    for (std::size_t i = 0; i < f.Filtered.ElementCount(); ++i) {
        state.push_back(std::bit_cast<std::uint32_t>(f.Filtered.Data[i]));
    }
    return state;
}

TEST(BilateralFilteredIntensity, ARefusedRunLeavesTheObjectAsItWas) {
    // A fast run on a larger plane leaves a filled output, grids and fields; then a run on a
    // small plane is refused. Had it sized the output first, a render that followed would
    // tone-map undefined values at the new size.
    TUniversalBmpBase<float> large, small, absurd, endless;
    testing::FillPhotoLike(large, 90, 60, 5);
    testing::FillPhotoLike(small, 20, 12, 6);                 // 20 x 0.04 < 1: radius 0
    testing::FillPlane(absurd, 4, 2, {0, 1000, 3, 4, 5, 6, 7, 8});  // 1000 EV at 2e-6 EV
    testing::FillPlane(endless, 4, 2, {0, std::numeric_limits<float>::infinity(), 3, 4, 5, 6, 7, 8});
    using Run = std::function<void(BilateralFilteredIntensity&)>;
    const struct {
        const char* name;
        Run setUp, run;
        const char* error;
    } cases[] = {
        {"exact, radius 0", [](BilateralFilteredIntensity&) {},
         [&](BilateralFilteredIntensity& f) { f.ExactBilateral(small); }, "Floating point division by zero"},
        {"exact, negative radius", [](BilateralFilteredIntensity& f) { f.RadiusOffset = -2; },
         [&](BilateralFilteredIntensity& f) { f.ExactBilateral(small); }, "Invalid floating point operation"},
        {"grid beyond the planes' 2 GiB", [](BilateralFilteredIntensity& f) { f.IntensRadius = 2e-6f; },
         [&](BilateralFilteredIntensity& f) { f.BuildGrid(absurd, false); }, nullptr},
        {"grid of endless levels, EMA", [](BilateralFilteredIntensity&) {},
         [&](BilateralFilteredIntensity& f) { f.BuildGrid(endless, false); }, nullptr},
        {"grid of endless levels, Triple EMA", [](BilateralFilteredIntensity&) {},
         [&](BilateralFilteredIntensity& f) { f.BuildGrid(endless, true); }, nullptr},
    };
    for (const auto& c : cases) {
        BilateralFilteredIntensity f;
        f.RadiusFraction = 0.04f;
        f.IntensRadius = 0.02f;
        f.BuildGrid(large, false);
        f.SliceGrid(large, false);
        c.setUp(f);
        const std::vector<std::uint64_t> before = StateOf(f);
        ASSERT_EQ(f.Filtered.Width, 90) << c.name;
        try {
            c.run(f);
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const EMathError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.name;
        } catch (const EPlaneTooLarge&) {
            EXPECT_EQ(c.error, nullptr) << c.name;
        }
        EXPECT_TRUE(StateOf(f) == before) << c.name;
        EXPECT_EQ(f.Filtered.Width, 90) << c.name;
        EXPECT_EQ(f.Filtered.Height, 60) << c.name;
    }
}

}  // namespace
}  // namespace morvik
