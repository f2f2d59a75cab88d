// The natural look's local tone mapping: sRGB encoding, grey kept grey, edges without halos,
// the exposure's anchors, and the same bytes for any number of threads.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "filter/BilateralFilteredIntensity.h"
#include "hdr/NaturalMerge.h"
#include "output/Bitmap24.h"
#include "core/CpuFeatures.h"
#include "tonemap/NaturalToneMap.h"

namespace morvik {
namespace {

// The sRGB code of a display-linear value, straight from the standard's formula.
int ReferenceSrgb(double x) {
    x = std::clamp(x, 0.0, 1.0);
    const double y = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return int(std::floor(255.0 * y + 0.5));
}

// Every code boundary and a million seeded values: the table gives the formula's code, except
// within a few float steps of a boundary, where the two roundings may disagree by one code.
TEST(NaturalToneMap, SrgbEncodingIsTheStandardCurveRounded) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    int checked = 0;
    for (int i = 0; i < 1000000; ++i) {
        const float x = i % 2 == 0 ? uniform(random) : std::pow(uniform(random), 6.0f);  // dark values too
        const int expected = ReferenceSrgb(x);
        const int found = EncodeSrgb(x);
        if (found != expected) {
            const float up = std::nextafter(std::nextafter(x, 2.0f), 2.0f);
            const float down = std::nextafter(std::nextafter(x, -1.0f), -1.0f);
            const bool nearBoundary = ReferenceSrgb(up) != expected || ReferenceSrgb(down) != expected;
            ASSERT_TRUE(nearBoundary) << "x = " << x << ": " << found << " instead of " << expected;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 1000000);
    EXPECT_EQ(EncodeSrgb(0.0f), 0);
    EXPECT_EQ(EncodeSrgb(-1.0f), 0);
    EXPECT_EQ(EncodeSrgb(std::nanf("")), 0);
    EXPECT_EQ(EncodeSrgb(1.0f), 255);
    EXPECT_EQ(EncodeSrgb(7.0f), 255);
    EXPECT_EQ(EncodeSrgb(0.18f), 118);
}

// A scene as the look receives it: radiance, its log luminance and the base layer.
struct TScene {
    int Width, Height;
    TUniversalBmpBase<float> Radiance, LogLuminance;
    BilateralFilteredIntensity Filter;
};

// Two halves 8 EV apart, left dark, right bright, each with a seeded texture of +-0.3 EV and a
// colour (the right one greyish blue, the left one neutral grey).
void MakeEdgeScene(TScene& scene, const TNaturalLook& look, bool neutral = false) {
    scene.Radiance.Allocate(scene.Width, scene.Height, 3, 0, 0);
    std::mt19937 random(9);
    std::uniform_real_distribution<double> texture(-0.3, 0.3);
    for (int y = 0; y < scene.Height; ++y) {
        for (int x = 0; x < scene.Width; ++x) {
            const bool bright = x >= scene.Width / 2;
            const double luminance = std::exp2((bright ? 0.0 : -8.0) + texture(random));
            float* px = scene.Radiance.Pixel(x, y);
            const double tint[3] = {0.8, 1.0, 1.3};
            for (int c = 0; c < 3; ++c) px[c] = float(luminance * (bright && !neutral ? tint[c] : 1.0));
        }
    }
    NaturalLogLuminance(scene.Radiance, scene.LogLuminance);
    NaturalBase(look, scene.LogLuminance, scene.Filter);
}

double MeanLuminanceCode(const TBitmap24& bitmap, int x0, int x1) {
    double sum = 0.0;
    for (int y = 0; y < bitmap.Height; ++y)
        for (int x = x0; x < x1; ++x) sum += bitmap.ScanLine(y)[3 * x + 1];
    return sum / double(bitmap.Height * (x1 - x0));
}

// Across an edge of 8 EV the base keeps the step, so the pixels next to it look like those far
// from it on the same side: within 2 codes on each side. (A base blurred across the edge would
// darken the dark side's border and lighten the bright side's: a halo.)
TEST(NaturalToneMap, NoHaloAtAHighContrastEdge) {
    TNaturalLook look;
    TScene scene{400, 120, {}, {}, {}};
    MakeEdgeScene(scene, look);
    TBitmap24 bitmap;
    RenderNatural(look, scene.Radiance, scene.LogLuminance, scene.Filter.Filtered, bitmap);
    const int half = scene.Width / 2;
    const double darkNear = MeanLuminanceCode(bitmap, half - 8, half);
    const double darkFar = MeanLuminanceCode(bitmap, 0, 40);
    const double brightNear = MeanLuminanceCode(bitmap, half, half + 8);
    const double brightFar = MeanLuminanceCode(bitmap, scene.Width - 40, scene.Width);
    EXPECT_NEAR(darkNear, darkFar, 2.0);
    EXPECT_NEAR(brightNear, brightFar, 2.0);
    EXPECT_GT(brightFar, darkFar + 100.0);  // the step itself survives, compressed
}

// Neutral radiance gives neutral bytes, whatever the saturation, at every brightness; the
// greyish blue half stays blue, in the bitmap's B, G, R order, unless the saturation is 0.
TEST(NaturalToneMap, GreyStaysGreyAndColourKeepsItsHue) {
    for (const float saturation : {0.0f, 1.0f, 1.6f}) {
        SCOPED_TRACE(saturation);
        TNaturalLook look;
        look.SaturationDark = look.SaturationBright = saturation;
        TScene scene{200, 40, {}, {}, {}};
        MakeEdgeScene(scene, look, true);
        TBitmap24 bitmap;
        RenderNatural(look, scene.Radiance, scene.LogLuminance, scene.Filter.Filtered, bitmap);
        for (int y = 0; y < bitmap.Height; ++y) {
            const unsigned char* row = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width; ++x) {
                ASSERT_EQ(row[3 * x], row[3 * x + 1]) << x << ", " << y;
                ASSERT_EQ(row[3 * x + 1], row[3 * x + 2]) << x << ", " << y;
            }
        }
        TScene tinted{200, 40, {}, {}, {}};
        MakeEdgeScene(tinted, look);
        RenderNatural(look, tinted.Radiance, tinted.LogLuminance, tinted.Filter.Filtered, bitmap);
        const unsigned char* px = bitmap.ScanLine(20) + 3 * 150;  // in the bright half
        if (saturation > 0.0f) {
            EXPECT_GT(int(px[0]), int(px[2]) + 10) << "blue above red";
        } else {
            EXPECT_EQ(px[0], px[2]);
        }
    }
}

// A flat grey wall has no white to anchor: its key is darkened to KeyHighest below white instead
// of the whole wall turning white.
TEST(NaturalToneMap, AFlatSceneIsNotRenderedWhite) {
    TNaturalLook look;
    TScene scene{64, 64, {}, {}, {}};
    scene.Radiance.Allocate(scene.Width, scene.Height, 3, 0, 0);
    std::fill(scene.Radiance.Data, scene.Radiance.Data + scene.Radiance.ElementCount(), 0.3f);
    NaturalLogLuminance(scene.Radiance, scene.LogLuminance);
    NaturalBase(look, scene.LogLuminance, scene.Filter);
    TBitmap24 bitmap;
    RenderNatural(look, scene.Radiance, scene.LogLuminance, scene.Filter.Filtered, bitmap);
    EXPECT_EQ(int(bitmap.ScanLine(10)[30]), int(EncodeSrgb(std::exp2(look.KeyHighest))));
}

// The robust white: about (100 - WhitePercentile) % of the pixels reach display white, not only
// the single brightest one; with saturation 0 the colour of the bright half is gone.
TEST(NaturalToneMap, ExposurePutsTheRobustWhiteAtDisplayWhite) {
    TNaturalLook look;
    look.WhitePercentile = 95.0f;
    look.SaturationDark = look.SaturationBright = 0.0f;
    TScene scene{400, 100, {}, {}, {}};
    MakeEdgeScene(scene, look);
    TBitmap24 bitmap;
    RenderNatural(look, scene.Radiance, scene.LogLuminance, scene.Filter.Filtered, bitmap);
    int white = 0, greyish = 0;
    for (int y = 0; y < bitmap.Height; ++y) {
        const unsigned char* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width; ++x) {
            white += row[3 * x + 1] >= 254 ? 1 : 0;
            greyish += row[3 * x] == row[3 * x + 2] ? 1 : 0;
        }
    }
    const double share = double(white) / double(bitmap.Width * bitmap.Height);
    EXPECT_GT(share, 0.03);
    EXPECT_LT(share, 0.07);
    EXPECT_EQ(greyish, bitmap.Width * bitmap.Height);
}

// Base and render on one thread and on many: the same bytes.
TEST(NaturalToneMap, OneThreadAndManyGiveTheSameBytes) {
    const int threads = omp_get_max_threads();
    TNaturalLook look;
    for (const bool tripleEma : {false, true}) {
        look.TripleEma = tripleEma;
        TScene one{1500, 900, {}, {}, {}}, many{1500, 900, {}, {}, {}};
        TBitmap24 oneBitmap, manyBitmap;
        omp_set_num_threads(1);
        MakeEdgeScene(one, look);
        RenderNatural(look, one.Radiance, one.LogLuminance, one.Filter.Filtered, oneBitmap);
        omp_set_num_threads(std::max(4, threads));
        MakeEdgeScene(many, look);
        RenderNatural(look, many.Radiance, many.LogLuminance, many.Filter.Filtered, manyBitmap);
        omp_set_num_threads(threads);
        ASSERT_EQ(one.Filter.Filtered.ByteCount(), many.Filter.Filtered.ByteCount());
        EXPECT_EQ(std::memcmp(one.Filter.Filtered.Data, many.Filter.Filtered.Data, one.Filter.Filtered.ByteCount()), 0);
        ASSERT_EQ(oneBitmap.Bytes.size(), manyBitmap.Bytes.size());
        EXPECT_TRUE(std::equal(oneBitmap.Bytes.begin(), oneBitmap.Bytes.end(), manyBitmap.Bytes.begin()));
    }
}

// The AVX2 row code and the plain one give the same bytes, on a width that leaves a tail to the
// plain code, with colour balance and saturation away from neutral and a wide exposure range.
TEST(NaturalToneMap, VectorAndPlainPathsGiveTheSameBytes) {
    TNaturalLook look;
    look.SaturationDark = 0.4f;
    look.SaturationBright = 1.7f;
    look.BalanceDark[0] = 1.3f;
    look.BalanceBright[2] = 0.7f;
    TScene scene{1003, 301, {}, {}, {}};
    MakeEdgeScene(scene, look);
    TBitmap24 vector, plain;
    RenderNatural(look, scene.Radiance, scene.LogLuminance, scene.Filter.Filtered, vector);
    AllowAvx2(false);
    RenderNatural(look, scene.Radiance, scene.LogLuminance, scene.Filter.Filtered, plain);
    AllowAvx2(true);
    ASSERT_EQ(vector.Bytes.size(), plain.Bytes.size());
    EXPECT_TRUE(std::equal(vector.Bytes.begin(), vector.Bytes.end(), plain.Bytes.begin()));
}

// Planes that do not belong together are refused before the bitmap is touched.
TEST(NaturalToneMap, RefusesPlanesOfDifferentSizes) {
    TNaturalLook look;
    TScene scene{64, 32, {}, {}, {}};
    MakeEdgeScene(scene, look);
    TUniversalBmpBase<float> other;
    other.Allocate(32, 32, 1, 0, 0);
    TBitmap24 bitmap;
    bitmap.SetSize(3, 3);
    EXPECT_THROW(RenderNatural(look, scene.Radiance, scene.LogLuminance, other, bitmap), std::invalid_argument);
    EXPECT_EQ(bitmap.Width, 3);
}

}  // namespace
}  // namespace morvik
