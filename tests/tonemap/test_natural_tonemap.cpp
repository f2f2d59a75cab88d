// The natural look's local tone mapping: sRGB encoding, grey kept grey, edges without halos,
// the exposure's anchors, and the same bytes for any number of threads.
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "filter/BilateralFilteredIntensity.h"
#include "hdr/NaturalMerge.h"
#include "output/Bitmap24.h"
#include "core/CpuFeatures.h"
#include "core/PolynomialLog2.h"
#include "planes/VectorPaths.h"
#include "tonemap/NaturalRenderRow.h"
#include "tonemap/NaturalToneMap.h"
#include "tonemap/SrgbEncode.h"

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

// The base takes the range it is given (the pipeline measures it once for its memory check as
// well); given the plane's own range it gives the bits of the one it measures itself.
TEST(NaturalToneMap, BaseTakesTheMeasuredRangeItIsGiven) {
    TNaturalLook look;
    TScene scene{200, 40, {}, {}, {}};
    MakeEdgeScene(scene, look);
    const TUniversalBmpBase<float>& own = scene.Filter.Filtered;
    const TLogRange measured = MeasureLogRange(scene.LogLuminance);
    BilateralFilteredIntensity given;
    NaturalBase(look, scene.LogLuminance, given, &measured);
    ASSERT_EQ(given.Filtered.Width, own.Width);
    ASSERT_EQ(given.Filtered.Height, own.Height);
    for (int y = 0; y < own.Height; ++y)
        ASSERT_EQ(std::memcmp(given.Filtered.Row(y), own.Row(y), sizeof(float) * std::size_t(own.Width)), 0) << y;
    const TLogRange wide{measured.Min - 3.0f, measured.Max + 3.0f};
    NaturalBase(look, scene.LogLuminance, given, &wide);
    EXPECT_EQ(given.MinLog, wide.Min);
    EXPECT_EQ(given.MaxLog, wide.Max);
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

// ---- On the plain paths and on the AVX2 ones: threads, and the kernels against their formulas

class NaturalToneMapPaths : public testing::BothPaths {};
MORVIK_ON_BOTH_PATHS(NaturalToneMapPaths);

// Base and render on one thread and on many, on either path: the same bytes.
TEST_P(NaturalToneMapPaths, OneThreadAndManyGiveTheSameBytes) {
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

// Threshold k (1 .. 255) of the sRGB codes: the linear value whose encoding is (k - 0.5) / 255.
const std::vector<float>& SrgbThresholds() {
    static const std::vector<float> thresholds = [] {
        std::vector<float> t(256, 0.0f);
        for (int k = 1; k < 256; ++k) {
            const double y = (k - 0.5) / 255.0;
            t[std::size_t(k)] = float(y <= 0.04045 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return thresholds;
}

// The code of a value: the number of thresholds at or below it; nothing above 0 (or NaN) is 0,
// from 1 up 255.
unsigned char ReferenceCode(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 1.0f) return 255;
    const std::vector<float>& t = SrgbThresholds();
    return static_cast<unsigned char>(std::upper_bound(t.begin() + 1, t.end(), x) - (t.begin() + 1));
}

// Both ends and the values beyond them, NaN (first, so that groups of eight hold them), every
// threshold and the floats next to it, the table's cell edges and theirs: runs of every length up
// to 19 and a long one.
TEST_P(NaturalToneMapPaths, SrgbCodesOfARowAreTheThresholdCounts) {
    std::vector<float> values = {0.0f, -0.0f, -1.0f, 1.0f, 7.0f, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                 1e-40f, 0.5f};
    const auto around = [&](float x) {
        float down = x, up = x;
        values.push_back(x);
        for (int i = 0; i < 2; ++i) values.push_back(down = std::nextafter(down, -1.0f));
        for (int i = 0; i < 2; ++i) values.push_back(up = std::nextafter(up, 2.0f));
    };
    for (int k = 1; k < 256; ++k) around(SrgbThresholds()[std::size_t(k)]);
    for (int i = 0; i <= SrgbCells; i += 7) around(float(i) / float(SrgbCells));
    for (std::size_t count = 1; count <= values.size(); count = count < 19 ? count + 1 : values.size()) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<unsigned char> codes(count);
        EncodeSrgbRow(values.data(), std::int32_t(count), codes.data());
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(int(codes[i]), int(ReferenceCode(values[i]))) << values[i];
        if (count == values.size()) break;
    }
}

// Every 61st float from 0 to 1 (all binades, the first cell's too) and a spread of others beyond
// both ends: the row's codes are the threshold counts.
TEST_P(NaturalToneMapPaths, SrgbCodesOfAllBinadesAreTheThresholdCounts) {
    std::vector<float> values;
    for (std::uint32_t bits = 0; bits <= 0x3F800000u; bits += 61) values.push_back(std::bit_cast<float>(bits));
    for (std::uint32_t bits = 0x3F800000u; bits < 0x80000000u; bits += 999983) values.push_back(std::bit_cast<float>(bits));
    for (std::uint32_t bits = 0x80000000u; bits > 0x7F000000u; bits += 999983) values.push_back(std::bit_cast<float>(bits));
    std::vector<unsigned char> codes(values.size());
    EncodeSrgbRow(values.data(), std::int32_t(values.size()), codes.data());
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(int(codes[i]), int(ReferenceCode(values[i]))) << values[i];
}

// Three planar rows of every length up to 19 and a long one, the values of the test above spread
// over the channels: the bytes are B, G, R of each pixel's codes.
TEST_P(NaturalToneMapPaths, SrgbBgrRowsInterleaveTheCodes) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-0.1f, 1.1f);
    std::vector<float> planes[3];
    for (auto& plane : planes)
        for (int i = 0; i < 1000; ++i) plane.push_back(i % 3 == 0 ? std::pow(std::fabs(uniform(random)), 5.0f) : uniform(random));
    planes[1][3] = std::numeric_limits<float>::quiet_NaN();
    for (std::int32_t width = 1; width <= 1000; width = width < 19 ? width + 1 : 1000) {
        SCOPED_TRACE("width " + std::to_string(width));
        std::vector<unsigned char> bgr(3 * std::size_t(width) + 1, 77);
        const float* const rows[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        EncodeSrgbBgrRow(rows, width, bgr.data());
        for (std::int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(int(bgr[3 * std::size_t(x) + std::size_t(2 - c)]), int(ReferenceCode(planes[c][std::size_t(x)])))
                    << "pixel " << x << " channel " << c;
        EXPECT_EQ(bgr.back(), 77);  // nothing written beyond the row
        if (width == 1000) break;
    }
}

// The display-linear values of a pixel written out (NaturalToneMap.h) from the render's
// constants, every step a float.
void ReferenceValues(const TNaturalRowConstants& k, const float* c, float l, float b, float* out) {
    const float least = std::numeric_limits<float>::min();
    const TNaturalScan& scan = k.Scan;
    const float d = l - b, x = d * k.Detail.InvRange;
    const float gain = 1.0f + k.Detail.Raise / (1.0f + x * x);
    const float o = k.Contrast * (scan.C * (b - scan.BaseHigh) + gain * d) + scan.Exposure;
    const float y = float(0.2126 * double(c[0]) + 0.7152 * double(c[1]) + 0.0722 * double(c[2]));
    const float inverse = 1.0f / std::max(y, least);
    const float w = std::min(std::max((b - scan.BaseLow) * scan.InvBaseRange, 0.0f), 1.0f), v = 1.0f - w;
    const float e = k.SatDark * v + k.SatBright * w;
    for (int ch = 0; ch < 3; ++ch) {
        const float balance = k.BalanceDark[ch] * v + k.BalanceBright[ch] * w;
        out[ch] = PolyExp2(o + e * PolyLog2(std::max(c[ch] * inverse, least))) * balance;
    }
}

// Sets of the render's constants and a row of pixels for each: one where grey pixels of
// whole-numbered base and log luminance give 2^x of whole numbers x (the polynomial's edge between
// two powers of two), with bases far beyond the exponent's clamps; one with detail gain, contrast,
// compression, saturation and balance all away from neutral, on random pixels over 40 EV with
// black, NaN and infinite channels among them; and that one again with saturation or balance (one
// channel's end or all) back at exactly 1, which the vector code runs without those steps.
struct TRowCase {
    TNaturalRowConstants Constants;
    const char* Name;
    std::vector<float> Rgb, Log, Base;
};

std::vector<TRowCase> RowCases(std::size_t longest) {
    TNaturalRowConstants plain{{-8.0f, 0.0f, 0.125f, 1.0f, 0.0f}, {0.0f, 0.0f}, 1.0f, 1.0f, 1.0f,
                               {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}};
    TNaturalRowConstants rich{{-9.5f, -1.25f, 1.0f / 8.25f, 0.6f, -0.8f}, {1.2f, 1.7f}, 2.0f, 0.5f, 1.6f,
                              {1.3f, 1.0f, 0.9f}, {0.8f, 1.1f, 0.7f}};
    std::mt19937 random(17);
    std::uniform_real_distribution<float> ev(-30.0f, 10.0f), tint(0.1f, 1.0f);
    std::uniform_int_distribution<int> whole(-140, 140);
    TNaturalRowConstants unitSaturation = rich, unitBalance = rich, unitBoth = rich, oneEndOff = rich;
    for (TNaturalRowConstants* k : {&unitSaturation, &unitBoth}) k->SatDark = k->SatBright = 1.0f;
    for (TNaturalRowConstants* k : {&unitBalance, &unitBoth, &oneEndOff})
        for (int c = 0; c < 3; ++c) k->BalanceDark[c] = k->BalanceBright[c] = 1.0f;
    oneEndOff.BalanceBright[2] = 1.0000001f;
    oneEndOff.SatDark = 1.0f;  // the bright end's saturation still away from 1
    std::vector<TRowCase> cases = {{plain, "whole numbers", {}, {}, {}}, {rich, "rich", {}, {}, {}},
                                   {unitSaturation, "saturation 1", {}, {}, {}}, {unitBalance, "balance 1", {}, {}, {}},
                                   {unitBoth, "saturation and balance 1", {}, {}, {}},
                                   {oneEndOff, "one end off 1", {}, {}, {}}};
    for (TRowCase& rows : cases) {
        std::vector<float>&rgb = rows.Rgb, &log = rows.Log, &base = rows.Base;
        rgb.resize(3 * longest);
        log.resize(longest);
        base.resize(longest);
        const bool isPlain = &rows == &cases.front();
        for (std::size_t i = 0; i < longest; ++i) {
            if (isPlain) {
                base[i] = log[i] = float(i % 3 == 0 ? whole(random) : whole(random) / 10);
                std::fill(rgb.begin() + std::ptrdiff_t(3 * i), rgb.begin() + std::ptrdiff_t(3 * i + 3), std::exp2(base[i]));
            } else {
                const float y = ev(random);
                for (int c = 0; c < 3; ++c) rgb[3 * i + std::size_t(c)] = std::exp2(y) * tint(random);
                log[i] = y;
                base[i] = y + 2.0f * (tint(random) - 0.5f);
            }
        }
        if (!isPlain) {
            const float odd[] = {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
            for (std::size_t i = 0; i < 30; ++i) rgb[11 * i] = odd[i % 3];
            std::fill(rgb.begin() + 6, rgb.begin() + 9, 0.0f);
            // a NaN and infinite bases, in both blocks of sixteen pixels
            for (const std::size_t i : {std::size_t(5), std::size_t(21)}) base[i] = std::numeric_limits<float>::quiet_NaN();
            base[12] = std::numeric_limits<float>::infinity();
            base[26] = -std::numeric_limits<float>::infinity();
        }
    }
    return cases;
}

// Rows of every length up to 19 and a long one, for each of the RowCases: the values are those of
// the formula, bit for bit.
TEST_P(NaturalToneMapPaths, DisplayValuesOfARowAreThoseOfTheFormula) {
    const std::size_t longest = 203;
    for (const TRowCase& rows : RowCases(longest)) {
        const TNaturalRowConstants* k = &rows.Constants;
        const std::vector<float>&rgb = rows.Rgb, &log = rows.Log, &base = rows.Base;
        for (std::size_t width = 1; width <= longest; width = width < 19 ? width + 1 : longest) {
            SCOPED_TRACE(std::string(rows.Name) + ", width " + std::to_string(width));
            std::vector<float> out(3 * width);
            const TNaturalRowPlanes row{rgb.data(), log.data(), base.data(),
                                        {out.data(), out.data() + width, out.data() + 2 * width}};
            NaturalDisplayValues(*k, row, std::int32_t(width));
            for (std::size_t i = 0; i < width; ++i) {
                float expected[3];
                ReferenceValues(*k, rgb.data() + 3 * i, log[i], base[i], expected);
                for (std::size_t c = 0; c < 3; ++c)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[c * width + i]), std::bit_cast<std::uint32_t>(expected[c]))
                        << "pixel " << i << ", channel " << c;
            }
            if (width == longest) break;
        }
    }
}

// The same rows, and rows long enough to span several of the vector code's pieces and end in a
// part of one (the random pixels repeated), drawn as codes: each byte the code of its pixel's
// formula, in B, G, R order, and nothing written beyond the row.
TEST_P(NaturalToneMapPaths, CodesOfARowAreThoseOfTheFormula) {
    const std::size_t longest = 203, longer = 700;
    for (TRowCase& rows : RowCases(longest)) {
        for (std::size_t i = longest; i < longer; ++i) {
            rows.Log.push_back(rows.Log[i % longest]);
            rows.Base.push_back(rows.Base[i % 97]);
            for (int c = 0; c < 3; ++c) rows.Rgb.push_back(rows.Rgb[3 * (i % 61) + std::size_t(c)]);
        }
        const TNaturalRowSource row{rows.Rgb.data(), rows.Log.data(), rows.Base.data()};
        for (std::size_t width = 1; width <= longer; width = width < 19 ? width + 1 : width == longest ? longer : longest) {
            SCOPED_TRACE(std::string(rows.Name) + ", width " + std::to_string(width));
            std::vector<unsigned char> bgr(3 * width + 1, 77);
            NaturalCodes(rows.Constants, row, std::int32_t(width), bgr.data());
            for (std::size_t i = 0; i < width; ++i) {
                float expected[3];
                ReferenceValues(rows.Constants, rows.Rgb.data() + 3 * i, rows.Log[i], rows.Base[i], expected);
                for (std::size_t c = 0; c < 3; ++c)
                    ASSERT_EQ(int(bgr[3 * i + 2 - c]), int(ReferenceCode(expected[c]))) << "pixel " << i << ", channel " << c;
            }
            EXPECT_EQ(bgr.back(), 77);
            if (width == longer) break;
        }
    }
}

// The display-linear value of a pixel written out (NaturalToneMap.h), every step a float.
void ReferenceDisplay(const TNaturalLook& look, const TNaturalScan& scan, const float* c, float l, float b, float* out) {
    const float least = std::numeric_limits<float>::min();
    const float d = l - b;
    const float x = d * (look.DetailRange > 0.0f ? look.Contrast / look.DetailRange : 0.0f);
    const float gain = 1.0f + (look.DetailGain - 1.0f) / (1.0f + x * x);
    const float o = look.Contrast * (scan.C * (b - scan.BaseHigh) + gain * d) + scan.Exposure;
    const float y = float(0.2126 * double(c[0]) + 0.7152 * double(c[1]) + 0.0722 * double(c[2]));
    const float inverse = 1.0f / std::max(y, least);
    const float w = std::min(std::max((b - scan.BaseLow) * scan.InvBaseRange, 0.0f), 1.0f), v = 1.0f - w;
    const float e = look.SaturationDark * look.Contrast * v + look.SaturationBright * look.Contrast * w;
    for (int ch = 0; ch < 3; ++ch) {
        const float balance = look.BalanceDark[ch] * v + look.BalanceBright[ch] * w;
        out[ch] = PolyExp2(o + e * PolyLog2(std::max(c[ch] * inverse, least))) * balance;
    }
}

// The bitmap of a render, on a width that leaves a tail to the plain code, with colour balance
// and saturation away from neutral, a contrast other than 1 and black and NaN pixels among them:
// each byte the code of its pixel's formula, in B, G, R order.
TEST_P(NaturalToneMapPaths, RenderGivesTheBytesOfItsFormula) {
    TNaturalLook look;
    look.Contrast = 1.7f;
    look.SaturationDark = 0.4f;
    look.SaturationBright = 1.7f;
    look.BalanceDark[0] = 1.3f;
    look.BalanceBright[2] = 0.7f;
    TScene scene{1003, 31, {}, {}, {}};
    MakeEdgeScene(scene, look);
    for (int x = 0; x < 40; ++x) std::fill(scene.Radiance.Pixel(x * 7, 3), scene.Radiance.Pixel(x * 7, 3) + 3, 0.0f);
    scene.Radiance.Pixel(5, 4)[1] = std::numeric_limits<float>::quiet_NaN();
    scene.Radiance.Pixel(9, 4)[0] = 0.0f;
    TBitmap24 bitmap;
    RenderNatural(look, scene.Radiance, scene.LogLuminance, scene.Filter.Filtered, bitmap);
    const TNaturalScan scan = ScanNatural(look, scene.LogLuminance, scene.Filter.Filtered);
    for (int y = 0; y < scene.Height; ++y) {
        for (int x = 0; x < scene.Width; ++x) {
            float out[3];
            ReferenceDisplay(look, scan, scene.Radiance.Pixel(x, y), scene.LogLuminance.Pixel(x, y)[0],
                             scene.Filter.Filtered.Pixel(x, y)[0], out);
            const unsigned char* px = bitmap.ScanLine(y) + 3 * x;
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(int(px[2 - ch]), int(ReferenceCode(out[ch]))) << x << ", " << y << ", channel " << ch;
        }
    }
}

// The value of rank round(p / 100 x (n - 1)) of `values`, from a sorted copy.
float SortedPercentile(std::vector<float> values, float p) {
    std::sort(values.begin(), values.end());
    return values[std::size_t(std::llround(double(p) / 100.0 * double(values.size() - 1)))];
}

// The scan written out (NaturalToneMap.h) on a plane small enough that every pixel is a sample.
TNaturalScan ReferenceScan(const TNaturalLook& look, const std::vector<float>& log, const std::vector<float>& base) {
    TNaturalScan scan;
    scan.BaseLow = SortedPercentile(base, look.RangeLowPercentile);
    scan.BaseHigh = SortedPercentile(base, look.RangeHighPercentile);
    const float sceneRange = scan.BaseHigh - scan.BaseLow;
    scan.InvBaseRange = sceneRange > 0.0f ? 1.0f / sceneRange : 1.0f;
    const float range = sceneRange * look.Contrast;
    const float squeezed = range > look.TargetContrast ? look.TargetContrast / range : 1.0f;
    scan.C = (1.0f - look.Compression) + look.Compression * squeezed;
    const float keyDistance = look.Contrast * (scan.BaseHigh - SortedPercentile(base, look.KeyPercentile));
    if (keyDistance > 0.0f && scan.C * keyDistance > -look.KeyLowest) scan.C = -look.KeyLowest / keyDistance;
    std::vector<float> toned(base.size());
    const float invRange = look.Contrast / look.DetailRange;
    for (std::size_t i = 0; i < base.size(); ++i) {
        const float d = log[i] - base[i], x = d * invRange;
        const float gain = 1.0f + (look.DetailGain - 1.0f) / (1.0f + x * x);
        toned[i] = look.Contrast * (scan.C * (base[i] - scan.BaseHigh) + gain * d);
    }
    scan.Exposure = -SortedPercentile(toned, look.WhitePercentile);
    const float key = SortedPercentile(toned, look.KeyPercentile) + scan.Exposure;
    if (key > look.KeyHighest) scan.Exposure += look.KeyHighest - key;
    return scan;
}

// The scan's percentiles on planes of every pixel a sample: values spread over many EV with a
// far outlier, values in a few steps only (ties across the ranks), and values with negative zeros
// among them (the one case where an order of equal values could tell apart which float a rank
// holds): the scan of the sorted values, bit for bit where no zero is involved.
TEST(NaturalToneMap, ScanFindsThePercentilesOfItsSamples) {
    TNaturalLook look;
    look.Contrast = 1.3f;
    std::mt19937 random(23);
    std::uniform_real_distribution<float> ev(-12.0f, 2.0f), detail(-1.0f, 1.0f);
    std::uniform_int_distribution<int> step(-6, 2);
    const int width = 301, height = 203;  // 61103 pixels: every one a sample
    for (const int kind : {0, 1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        TUniversalBmpBase<float> log, base;
        log.Allocate(width, height, 1, 0, 0);
        base.Allocate(width, height, 1, 0, 0);
        const std::size_t n = std::size_t(width) * std::size_t(height);
        for (std::size_t i = 0; i < n; ++i) {
            base.Data[i] = kind == 0 ? ev(random) : float(step(random)) * (kind == 2 ? 0.125f : 1.0f);
            if (kind == 2 && base.Data[i] == 0.0f && i % 2 == 0) base.Data[i] = -0.0f;
            log.Data[i] = base.Data[i] + (kind == 0 ? detail(random) : 0.0f);
        }
        if (kind == 0) base.Data[7] = 1e30f;
        const TNaturalScan scan = ScanNatural(look, log, base);
        const TNaturalScan expected = ReferenceScan(look, std::vector<float>(log.Data, log.Data + n),
                                                    std::vector<float>(base.Data, base.Data + n));
        for (const auto& [found, wanted] : {std::pair{scan.BaseLow, expected.BaseLow}, std::pair{scan.BaseHigh, expected.BaseHigh},
                                            std::pair{scan.C, expected.C}, std::pair{scan.Exposure, expected.Exposure}}) {
            if (kind == 2)
                EXPECT_EQ(found, wanted);
            else
                EXPECT_EQ(std::bit_cast<std::uint32_t>(found), std::bit_cast<std::uint32_t>(wanted)) << found << " " << wanted;
        }
    }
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
