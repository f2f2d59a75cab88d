// The render's tile bounds kept across renders: the bitmap with a cache is the bitmap without one
// through slider moves, a re-filtered plane written in place and planes replaced by new ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/CpuFeatures.h"
#include "pipeline/NewWindow.h"
#include "pipeline/PreviewPipeline.h"
#include "tonemap/ToneMap.h"
#include "tonemap/ToneMapTileCache.h"

using namespace morvik;

namespace {

// Many tiles, with the right and bottom ones cut short: a textured dark part on the left and
// a smooth bright part, whose tiles have close bounds (so that stale bounds would show).
constexpr int Width = 230, Height = 150;
constexpr int DarkWidth = 45;

void FillColour(TUniversalBmpBase<float>& plane, float shift) {
    plane.Allocate(Width, Height, 3, 0, 0);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < 3; ++c)
                plane.Pixel(x, y)[c] = x < DarkWidth ? 0.4f + shift + 0.25f * float((x * 3 + y * 5 + c * 7) % 11) / 11.0f
                                                     : 1.0f + shift;
}

void FillIntensity(TUniversalBmpBase<float>& plane) {
    plane.Allocate(Width, Height, 1, 0, 0);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            plane.Pixel(x, y)[0] = x < DarkWidth ? -4.0f + 0.03f * float((x * 7 + y * 3) % 13) : 3.0f + 0.002f * float(y);
}

struct TWindowLike {
    BilateralFilteredIntensity Filter;
    TUniversalBmpBase<float> Colour, Intensity;
    TToneMapTileCache Tiles;

    void Stage() { RunBilateralStage(Filter, Intensity, {}, nullptr, nullptr); }
};

void ExpectSameAsWithout(TWindowLike& w, const std::string& step) {
    TBitmap24 cached, plain;
    RenderPreview(w.Filter, w.Colour, w.Intensity, false, cached, &w.Tiles);
    // The tile scan ran and kept its bounds, so the comparison is of the cached path.
    EXPECT_TRUE(w.Tiles.Holds()) << step;
    RenderPreview(w.Filter, w.Colour, w.Intensity, false, plain);
    ASSERT_EQ(cached.Width, plain.Width) << step;
    ASSERT_EQ(cached.Height, plain.Height) << step;
    EXPECT_TRUE(cached.Bytes == plain.Bytes) << step;
}

class RenderTileCache : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { AllowAvx2(GetParam()); }
    void TearDown() override { AllowAvx2(true); }
};

TEST_P(RenderTileCache, BitmapIsTheOneWithoutACacheThroughASession) {
    TWindowLike w;
    InitialiseLikeNewWindow(w.Filter);
    FillColour(w.Colour, 0.0f);
    FillIntensity(w.Intensity);
    w.Stage();

    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"first render", [] {}},
        {"strength move", [&] { w.Filter.Strength += 0.17f; }},
        {"gamma move", [&] { w.Filter.Gamma *= 1.09f; }},
        {"ratios replaced by a new plane of the same size", [&] {
             // The brightest pixel now lies in a tile far from the old one's.
             TUniversalBmpBase<float> fresh;
             FillColour(fresh, 0.0f);
             fresh.Pixel(150, 50)[0] = 3.0f;
             w.Colour.TakeOver(fresh);
         }},
        {"colour-factor move", [&] { w.Filter.RedDark = 1.3f; w.Filter.BlueBright = 0.8f; }},
        {"L written in place, stage run again", [&] {
             const float* before = w.Intensity.Data;
             for (int i = 0; i < Width * Height; ++i) w.Intensity.Data[i] = 0.6f * w.Intensity.Data[i] + 1.5f;
             w.Stage();
             ASSERT_EQ(w.Intensity.Data, before);
         }},
        {"L replaced by a new plane of the same size", [&] {
             // The filtered plane stays: only the address tells the new plane apart.
             TUniversalBmpBase<float> fresh;
             FillIntensity(fresh);
             for (int i = 0; i < Width * Height; ++i) fresh.Data[i] = fresh.Data[i] * 0.8f - 0.9f;
             w.Intensity.TakeOver(fresh);
         }},
    };
    for (const auto& [name, change] : steps) {
        change();
        ExpectSameAsWithout(w, name);
    }
}

// A measure that meets a value that is not finite keeps nothing, also where bounds were kept.
TEST_P(RenderTileCache, NonFiniteValuesLeaveTheCacheEmpty) {
    TWindowLike w;
    InitialiseLikeNewWindow(w.Filter);
    FillColour(w.Colour, 0.0f);
    FillIntensity(w.Intensity);
    w.Stage();
    ScanToneMap(w.Filter, w.Intensity, w.Colour, PreviewOutputScale, false, &w.Tiles);
    ASSERT_TRUE(w.Tiles.Holds());
    TUniversalBmpBase<float> fresh;
    FillColour(fresh, 0.0f);
    fresh.Pixel(60, 40)[1] = std::numeric_limits<float>::infinity();
    w.Colour.TakeOver(fresh);
    ScanToneMap(w.Filter, w.Intensity, w.Colour, PreviewOutputScale, false, &w.Tiles);
    EXPECT_FALSE(w.Tiles.Holds());
}

INSTANTIATE_TEST_SUITE_P(VectorModes, RenderTileCache, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Avx2" : "Plain"; });

// Every write of the filtered plane gives it a number no other state of any object has had.
TEST(FilteredVersion, ChangesWithEveryWriteAndIsNeverShared) {
    TUniversalBmpBase<float> source;
    FillIntensity(source);
    BilateralFilteredIntensity a, b;
    InitialiseLikeNewWindow(a);
    InitialiseLikeNewWindow(b);
    std::vector<std::uint64_t> seen{a.FilteredVersion(), b.FilteredVersion()};
    const std::vector<std::function<void()>> writes = {
        [&] { RunBilateralStage(a, source, {}, nullptr, nullptr); },
        [&] { a.SliceGrid(source, true); },
        [&] {  // a plane of another size: Filtered is allocated afresh
             TUniversalBmpBase<float> small;
             small.Allocate(10, 8, 1, 0, 0);
             for (int i = 0; i < 80; ++i) small.Data[i] = float(i % 7);
             a.PrepareFromSource(small);
         },
        [&] { a.FilteredChanged(); },
        [&] {
             InstallStageParameters(b);
             b.RadiusFraction = 0.02f;
             b.ExactBilateral(source);
         },
        [&] {
            TUniversalBmpBase<float> result;
            TWorkProgress progress;
            ASSERT_TRUE(b.ExactBilateralInto(source, result, progress));
            b.AdoptExactResult(source, result);
        },
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        writes[i]();
        const std::uint64_t now = (i < 4 ? a : b).FilteredVersion();
        for (const std::uint64_t old : seen) EXPECT_NE(now, old) << "write " << i;
        seen.push_back(now);
    }
    BilateralFilteredIntensity c;
    for (const std::uint64_t old : seen) EXPECT_NE(c.FilteredVersion(), old);
}

}  // namespace
