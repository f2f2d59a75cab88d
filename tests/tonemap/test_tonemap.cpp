// The tone-mapping operator: closed forms, the colour controls, normalisation, failures and
// agreement of parallel runs with a plain scan in storage order. Every test runs on the plain
// paths of the kernels and on their AVX2 paths.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "planes/AllocationTracker.h"
#include "planes/FloatErrors.h"
#include "planes/VectorPaths.h"
#include "tonemap/DisplayBytes.h"
#include "tonemap/ToneMap.h"
#include "tonemap/VeryFastPow2.h"

namespace morvik {
namespace {

double Luminance(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

struct Factors {
    float redDark = 1, greenDark = 1, blueDark = 1, saturationDark = 1;
    float redBright = 1, greenBright = 1, blueBright = 1, saturationBright = 1;
};

// Pictures to tone-map, built in the planes of a test.
class ToneMapScene : public ::testing::Test {
protected:
    void Shape(int width, int height) {
        object.Filtered.Allocate(width, height, 1, 0, 0);
        logPlane.Allocate(width, height, 1, 0, 0);
        colour.Allocate(width, height, 3, 0, 0);
        object.Gamma = 1.0f;
        object.Strength = 0.0f;
    }
    std::size_t Count() const { return std::size_t(logPlane.Width) * std::size_t(logPlane.Height); }

    void SetPixel(std::size_t p, float log, float filtered, float r, float g, float b) {
        logPlane.Data[p] = log;
        object.Filtered.Data[p] = filtered;
        colour.Data[3 * p] = r;
        colour.Data[3 * p + 1] = g;
        colour.Data[3 * p + 2] = b;
    }

    void SetFactors(const Factors& f) {
        object.RedDark = f.redDark;
        object.GreenDark = f.greenDark;
        object.BlueDark = f.blueDark;
        object.SaturationDark = f.saturationDark;
        object.RedBright = f.redBright;
        object.GreenBright = f.greenBright;
        object.BlueBright = f.blueBright;
        object.SaturationBright = f.saturationBright;
    }

    // A picture with a large-scale brightness ramp, fine detail, and varied colour ratios
    // (some of them 0), built from the seed alone.
    void RandomScene(int width, int height, std::uint32_t seed) {
        Shape(width, height);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t p = std::size_t(y) * width + x;
                const float base = 9.0f * float(x + y) / float(width + height) - 3.0f;
                const float detail = 1.5f * unit(rng) - 0.75f;
                float rgb[3] = {2 * unit(rng), 2 * unit(rng), 2 * unit(rng)};
                if (p % 97 == 5) rgb[p % 3] = 0.0f;
                const double lum = std::max(Luminance(rgb[0], rgb[1], rgb[2]), 1e-3);
                SetPixel(p, base + detail, base + 0.1f * unit(rng), float(rgb[0] / lum), float(rgb[1] / lum),
                         float(rgb[2] / lum));
            }
    }

    std::vector<float> Run(float outputScale, bool colourCorrect) {
        ToneMap(object, logPlane, colour, outputScale, colourCorrect);
        return std::vector<float>(colour.Data, colour.Data + 3 * Count());
    }

    BilateralFilteredIntensity object;
    TFloatPlane logPlane, colour;
};

class ToneMapTest : public testing::OnBothPaths<ToneMapScene> {};

// A plain, single scan in storage order, following the operator step by step, with the
// rounding points of its implementation.
std::vector<float> ReferenceToneMap(const BilateralFilteredIntensity& o, const TFloatPlane& logPlane,
                                    const TFloatPlane& colour, float outputScale, bool colourCorrect) {
    const std::size_t n = std::size_t(logPlane.Width) * logPlane.Height;
    const float* L = logPlane.Data;
    const float* F = o.Filtered.Data;
    std::vector<float> K(colour.Data, colour.Data + 3 * n), T(n);

    float minT = float(double(L[0]) - double(F[0]) * double(o.Strength)), minL = L[0], maxL = L[0];
    for (std::size_t p = 0; p < n; ++p) {
        const float t = float(double(L[p]) - double(F[p]) * double(o.Strength));
        T[p] = t;
        if (!(t >= minT)) minT = t;
        if (!(L[p] >= minL)) minL = L[p];
        if (L[p] > maxL) maxL = L[p];
    }
    const float invRangeL = maxL != minL ? float(1.0 / (double(maxL) - double(minL))) : 1.0f;
    const float f[8] = {o.RedDark,   o.GreenDark,   o.BlueDark,   o.SaturationDark,
                        o.RedBright, o.GreenBright, o.BlueBright, o.SaturationBright};
    const bool adjust = std::any_of(f, f + 8, [](float v) { return v != 1.0f; });
    float lowest = adjust ? Pow2(float((double(T[0]) - double(minT)) * double(o.Gamma))) : 0.0f;
    float highest = 0.0f;
    float s = 1.0f;
    if (colourCorrect) {
        const float cf = 1.0f - o.Strength;
        const float ck = float(std::pow(double(cf), 0.8552));
        s = float((1.0 + double(2.3892f)) * ck / (1.0 + double(2.3892f) * ck));
    }
    for (std::size_t p = 0; p < n; ++p) {
        const float Y = Pow2(float((double(T[p]) - double(minT)) * double(o.Gamma)));
        float c[3];
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = colourCorrect ? float(std::pow(double(K[3 * p + ch]), double(s)) * double(Y)) : K[3 * p + ch] * Y;
        if (adjust) {
            const float w = float((double(L[p]) - double(minL)) * double(invRangeL));
            const float v = 1.0f - w;
            const float lum = float(Luminance(c[0], c[1], c[2]));
            const float sat = float(double(o.SaturationDark) * v + double(o.SaturationBright) * w);
            for (int ch = 0; ch < 3; ++ch) c[ch] = float(double(lum) + (double(c[ch]) - double(lum)) * double(sat));
            for (int ch = 0; ch < 3; ++ch) c[ch] = float((double(f[ch]) * v + double(f[4 + ch]) * w) * double(c[ch]));
            for (int ch = 0; ch < 3; ++ch)
                if (!(c[ch] >= lowest)) lowest = c[ch];
        }
        for (int ch = 0; ch < 3; ++ch) {
            if (c[ch] > highest) highest = c[ch];
            K[3 * p + ch] = c[ch];
        }
    }
    if (highest == 0.0f) highest = 1.0f;
    if (outputScale == 0.0f) outputScale = 1.0f;
    const float k = float(1.0 / (double(highest) - double(lowest)));
    for (float& x : K) x = float((double(x) - double(lowest)) * double(k) * double(outputScale));
    return K;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

const Factors Neutral{};
const Factors Adjusted{1.3f, 0.9f, 1.1f, 0.1f, 0.95f, 1.05f, 1.2f, 1.0f};

TEST_P(ToneMapTest, NeutralSettingsScaleTheRadianceSoItsLargestValueIsTheOutputScale) {
    Shape(31, 17);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> logRadiance(-4.0, 7.0);
    std::vector<double> radiance(3 * Count());
    for (std::size_t p = 0; p < Count(); ++p) {
        double rgb[3] = {std::exp2(logRadiance(rng)), std::exp2(logRadiance(rng)), std::exp2(logRadiance(rng))};
        if (p == 7) rgb[1] = 0.0;  // a zero ratio must stay exactly 0
        const double lum = Luminance(rgb[0], rgb[1], rgb[2]);
        SetPixel(p, float(std::log2(lum)), float(logRadiance(rng)), float(rgb[0] / lum), float(rgb[1] / lum),
                 float(rgb[2] / lum));
        std::copy(rgb, rgb + 3, radiance.begin() + 3 * std::ptrdiff_t(p));
    }
    const double maxRadiance = *std::max_element(radiance.begin(), radiance.end());
    const std::vector<float> out = Run(255.99f, false);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The table cuts exponents to 1/65536 steps: at most 1.06e-5 low, at both ends.
        ASSERT_NEAR(out[i], 255.99 * radiance[i] / maxRadiance, 255.99 * 2.5e-5) << i;
    }
    EXPECT_EQ(out[3 * 7 + 1], 0.0f);
    EXPECT_NEAR(*std::max_element(out.begin(), out.end()), 255.99f, 1e-4);
}

TEST_P(ToneMapTest, FullStrengthKeepsOnlyTheDetailLayer) {
    Shape(12, 1);
    object.Strength = 1.0f;
    // The base layer spans 9 EV; the detail is 0, 1 or 2 EV above it.
    for (int p = 0; p < 12; ++p) {
        const float base = float(p * 205) / 256.0f - 1.0f;  // exact in float, as is base + detail
        SetPixel(std::size_t(p), base + float(p % 3), base, 0.5f, 1.2f, 0.9f);
    }
    const std::vector<float> out = Run(255.99f, false);
    for (int p = 0; p < 12; ++p)
        for (int ch = 0; ch < 3; ++ch) {
            const float same = out[3 * (p % 3) + ch];
            EXPECT_EQ(out[3 * p + ch], same) << p;  // the base brightness has vanished
            EXPECT_EQ(out[3 * (p % 3) + ch], float(1 << (p % 3)) * out[ch]) << p;
        }
}

TEST_P(ToneMapTest, HalfGammaHalvesEveryExponent) {
    Shape(2, 1);
    object.Gamma = 0.5f;
    SetPixel(0, 3.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    SetPixel(1, 4.0f, 0.0f, 1.0f, 1.0f, 1.0f);  // t lies 1 above the smallest t
    const std::vector<float> out = Run(255.99f, false);
    EXPECT_NEAR(out[3], 255.99f, 1e-4);
    EXPECT_NEAR(out[0], 255.99 / std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(out[3] / out[0], 1.4142135f, 1e-6);
}

TEST_P(ToneMapTest, MantiukExponentAndItsTwoEndPoints) {
    EXPECT_EQ(MantiukSaturationExponent(0.0f), 1.0f);
    EXPECT_EQ(MantiukSaturationExponent(1.0f), 0.0f);
    const double ck = std::pow(0.5, 0.8552);
    EXPECT_NEAR(MantiukSaturationExponent(0.5f), 3.3892 * ck / (1.0 + 2.3892 * ck), 1e-6);
    EXPECT_NEAR(MantiukSaturationExponent(0.5f), 0.807, 5e-4);

    // s = 1 leaves the colours exactly as without the correction.
    RandomScene(40, 30, 21);
    TFloatPlane ratios;
    ratios.CopyFrom(colour);
    const std::vector<float> plain = Run(255.99f, false);
    std::copy(ratios.Data, ratios.Data + 3 * Count(), colour.Data);
    EXPECT_TRUE(SameBits(Run(255.99f, true), plain));

    // s = 0 turns every ratio into 1: a grey picture.
    std::copy(ratios.Data, ratios.Data + 3 * Count(), colour.Data);
    object.Strength = 1.0f;
    const std::vector<float> grey = Run(255.99f, true);
    for (std::size_t p = 0; p < Count(); ++p) {
        ASSERT_EQ(grey[3 * p], grey[3 * p + 1]) << p;
        ASSERT_EQ(grey[3 * p], grey[3 * p + 2]) << p;
    }
}

TEST_P(ToneMapTest, SaturationBlendsFromTheDarkToTheBrightFactor) {
    // The values the bilateral stage installs. Linear Y is 1, 2 and 4; w is 0, 0.5 and 1.
    Shape(3, 1);
    SetFactors({1, 1, 1, 0.1f, 1, 1, 1, 1.0f});
    for (int p = 0; p < 3; ++p) SetPixel(std::size_t(p), float(p), 0.0f, 1.6f, 0.7f, 0.9f);
    const std::vector<float> out = Run(255.99f, false);
    // Normalisation is affine, so a channel difference divided by Y is proportional to sat.
    double share[3];
    for (int p = 0; p < 3; ++p) share[p] = (double(out[3 * p]) - out[3 * p + 1]) / double(1 << p);
    EXPECT_NEAR(share[0] / share[2], 0.1, 1e-5);
    EXPECT_NEAR(share[1] / share[2], 0.55, 1e-5);
    EXPECT_NEAR(((double(out[3 * 0 + 2]) - out[3 * 0 + 1]) / 1) / ((double(out[3 * 2 + 2]) - out[3 * 2 + 1]) / 4), 0.1,
                1e-5);
}

TEST_P(ToneMapTest, RedDarkDoublesTheDarkestRedAndMovesTheBlackPoint) {
    Shape(3, 1);
    SetFactors({2.0f, 1, 1, 1, 1, 1, 1, 1});
    for (int p = 0; p < 3; ++p) SetPixel(std::size_t(p), float(p), 0.0f, 1.0f, 1.0f, 1.0f);
    // Before normalisation: (2, 1, 1), (3, 2, 2), (4, 4, 4); the black point is 1.
    const std::vector<float> out = Run(255.99f, false);
    const double expected[9] = {1, 0, 0, 2, 1, 1, 3, 3, 3};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], 255.99 * expected[i] / 3.0, 1e-3) << i;
    EXPECT_EQ(out[1], 0.0f);
}

TEST_P(ToneMapTest, LargestValueLandsOnTheOutputScaleAndZeroCountsAsOne) {
    for (const Factors& f : {Neutral, Adjusted}) {
        for (auto [scale, top] : {std::pair{255.99f, 255.99f}, std::pair{1.0f, 1.0f}, std::pair{0.0f, 1.0f}}) {
            RandomScene(50, 20, 31);
            SetFactors(f);
            const std::vector<float> out = Run(scale, false);
            const float largest = *std::max_element(out.begin(), out.end());
            EXPECT_NEAR(largest, top, top * 1e-6) << scale;
            if (scale == 255.99f) {
                EXPECT_EQ(int(largest), 255);
            }
            EXPECT_GE(*std::min_element(out.begin(), out.end()), 0.0f);
        }
    }
}

TEST_P(ToneMapTest, AllZeroRatiosStayZeroWithoutADivisionByZero) {
    Shape(4, 4);
    for (std::size_t p = 0; p < Count(); ++p) SetPixel(p, float(p % 5), 0.0f, 0.0f, 0.0f, 0.0f);
    const std::vector<float> out = Run(255.99f, false);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

// The result is stored over the ratios: no plane is allocated, neither on the way out through the
// division by zero of a uniform grey picture, which is raised before any value is written.
TEST_P(ToneMapTest, AllocatesNoPlaneAndRaisesDivisionByZeroBeforeWritingAValue) {
    const struct {
        const char* name;
        int width, height;
        bool grey;
    } cases[] = {
        {"one grey pixel", 1, 1, true},
        {"3 x 2 grey pixels", 3, 2, true},
        {"a scene of two chunks", 300, 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.grey) {
            Shape(c.width, c.height);
            for (std::size_t p = 0; p < Count(); ++p) SetPixel(p, 2.5f, 1.0f, 1.0f, 1.0f, 1.0f);
            SetFactors({1, 1, 1, 0.1f, 1, 1, 1, 1.0f});
        } else {
            RandomScene(c.width, c.height, 71);
            SetFactors(Adjusted);
        }
        TFloatPlane ratios;
        ratios.CopyFrom(colour);
        float* const buffer = colour.Data;
        const std::size_t allocations = testing::AllocationCount();
        bool raised = false;
        try {
            ToneMap(object, logPlane, colour, 255.99f, false);
        } catch (const EZeroDivide& e) {
            raised = true;
            EXPECT_STREQ(e.what(), "Floating point division by zero");
        }
        EXPECT_EQ(raised, c.grey);
        EXPECT_EQ(testing::AllocationCount(), allocations) << "planes allocated by ToneMap";
        EXPECT_EQ(colour.Data, buffer);
        if (c.grey) {
            EXPECT_EQ(std::memcmp(colour.Data, ratios.Data, ratios.ByteCount()), 0) << "values written before the error";
        }
    }
}

TEST_P(ToneMapTest, WrongColourPlaneIsReshapedAndMismatchedInputsAreRejected) {
    Shape(4, 3);
    for (std::size_t p = 0; p < Count(); ++p) SetPixel(p, float(p), 0.0f, 1.0f, 1.0f, 1.0f);
    TFloatPlane small;
    small.Allocate(2, 2, 3, 0, 0);
    std::fill(small.Data, small.Data + 12, 1.0f);
    ToneMap(object, logPlane, small, 255.99f, false);
    EXPECT_EQ(small.Width, 4);
    EXPECT_EQ(small.Height, 3);
    EXPECT_EQ(small.Channels, 3);
    EXPECT_TRUE(small.IsCompact());
    EXPECT_FALSE(small.NotOwned);

    TFloatPlane otherLog;
    otherLog.Allocate(3, 4, 1, 0, 0);
    EXPECT_THROW(ToneMap(object, otherLog, colour, 255.99f, false), std::invalid_argument);

    // An empty picture has no first pixel to seed from: nothing is mapped.
    BilateralFilteredIntensity empty;
    TFloatPlane emptyLog;
    ToneMap(empty, emptyLog, colour, 255.99f, false);
    EXPECT_EQ(colour.Width, 0);
}

struct Variant {
    bool colourCorrect;
    bool adjust;
};
const Variant Variants[] = {{false, false}, {false, true}, {true, false}, {true, true}};

TEST_P(ToneMapTest, MatchesAPlainScanExactlyAcrossManyChunks) {
    for (const Variant& v : Variants)
        for (const bool inLastChunk : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "Mantiuk " << v.colourCorrect << ", colour adjust " << v.adjust
                                              << ", extremes in the last chunk " << inLastChunk);
            RandomScene(640, 480, 41);
            const std::size_t n = Count();
            // Each extreme in its own chunk, none in the first, so that every chunk result counts:
            // the largest L in chunk 1, the smallest t in chunk 2, the smallest L (twice) after it.
            SetPixel(n / 3, 9.0f, 0.0f, 2.5f, 0.2f, 0.3f);
            SetPixel(n / 2, -5.0f, 3.0f, 0.4f, 1.2f, 1.1f);
            SetPixel(n - 5, -6.0f, 0.0f, 1.0f, 1.0f, 1.0f);
            SetPixel(n - 70000, -6.0f, 0.0f, 1.0f, 0.7f, 1.4f);
            if (inLastChunk) {
                // Then a larger L and a smaller t in the last, partial chunk alone.
                SetPixel(n - 3, 9.5f, 0.0f, 2.0f, 0.5f, 0.4f);
                SetPixel(n - 2, -5.5f, 3.0f, 0.6f, 1.1f, 1.2f);
            }
            object.Strength = 0.63f;
            object.Gamma = 0.77f;
            SetFactors(v.adjust ? Adjusted : Neutral);
            const std::vector<float> expected = ReferenceToneMap(object, logPlane, colour, 255.99f, v.colourCorrect);
            EXPECT_TRUE(SameBits(Run(255.99f, v.colourCorrect), expected));
        }
}

TEST_P(ToneMapTest, ZeroBlackPointKeepsTheSignOfItsFirstOccurrence) {
    // A negative red factor at the dark end turns a zero red into -0 there and +0 at the bright
    // end; the black point is the first zero in storage order (+0 of pixel 1), which decides
    // the sign of the normalised zeros. The -0 of pixel 8 shares a vector lane with pixel 0 and
    // comes before pixel 1's lane: a minimum over lanes folded in lane order would take it.
    Shape(640, 480);
    std::mt19937 rng(61);
    std::uniform_real_distribution<float> bright(5.5f, 9.0f);
    for (std::size_t p = 0; p < Count(); ++p) SetPixel(p, bright(rng), 0.0f, 1.0f, 1.0f, 1.0f);
    SetPixel(0, 10.0f, 0.0f, 0.5f, 1.0f, 1.0f);  // w = 1: a positive red
    SetPixel(1, 9.0f, 0.0f, 0.0f, 1.0f, 1.0f);   // w = 0.9: red +0
    SetPixel(3, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);   // w = 0: red -0
    SetPixel(8, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);   // red -0 again
    SetPixel(Count() - 2, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
    SetFactors({-1.0f, 1, 1, 1, 1.0f, 1, 1, 1});
    const std::vector<float> expected = ReferenceToneMap(object, logPlane, colour, 255.99f, false);
    ASSERT_TRUE(std::signbit(expected[9]));  // the -0 of pixel 3 stays -0 against a +0 black point
    EXPECT_TRUE(SameBits(Run(255.99f, false), expected));
}

TEST_P(ToneMapTest, OneThreadAndAllThreadsAgreeBitForBit) {
    const int threads = omp_get_max_threads();
    for (const Variant& v : Variants) {
        SCOPED_TRACE(::testing::Message() << "Mantiuk " << v.colourCorrect << ", colour adjust " << v.adjust);
        RandomScene(1600, 1250, 51);  // 2 megapixels
        object.Strength = 0.45f;
        object.Gamma = 0.9f;
        SetFactors(v.adjust ? Adjusted : Neutral);
        TFloatPlane ratios;
        ratios.CopyFrom(colour);
        omp_set_num_threads(1);
        const std::vector<float> one = Run(255.99f, v.colourCorrect);
        std::copy(ratios.Data, ratios.Data + 3 * Count(), colour.Data);
        omp_set_num_threads(std::max(threads, 4));
        const std::vector<float> all = Run(255.99f, v.colourCorrect);
        omp_set_num_threads(threads);
        EXPECT_TRUE(SameBits(one, all));
    }
}

// MapToneMapPixels and MapToneMapPixelsToBgr on a run that crosses a chunk boundary and starts
// and ends inside blocks of the vector forms: the values that ToneMap stores there, and their
// bytes in B, G, R order. With the normalisation stretched beyond [0, 255.99] and a NaN ratio, the
// bytes show the guards of the conversion too.
TEST_P(ToneMapTest, RunsAnywhereGiveToneMapsValuesAndTheirBytes) {
    for (const Variant& v : Variants) {
        SCOPED_TRACE(::testing::Message() << "Mantiuk " << v.colourCorrect << ", colour adjust " << v.adjust);
        RandomScene(300, 250, 81);  // two chunks
        object.Strength = 0.5f;
        object.Gamma = 0.9f;
        SetFactors(v.adjust ? Adjusted : Neutral);
        TFloatPlane ratios;
        ratios.CopyFrom(colour);
        const std::vector<float> whole = Run(255.99f, v.colourCorrect);
        TToneMapScan scan = ScanToneMap(object, logPlane, ratios, 255.99f, v.colourCorrect);
        const std::size_t first = 65536 - 301, count = 1003;
        std::vector<float> out(3 * count);
        std::vector<unsigned char> bgr(3 * count);
        MapToneMapPixels(object, logPlane, ratios.Data, scan, first, count, out.data());
        EXPECT_EQ(std::memcmp(out.data(), whole.data() + 3 * first, out.size() * sizeof(float)), 0);

        for (const bool stretched : {false, true}) {
            SCOPED_TRACE(stretched ? "stretched" : "as scanned");
            if (stretched) {
                scan.Lowest = 0.25f / scan.K;
                scan.OutputScale = 2000.0f;
                ratios.Data[3 * (first + 10) + 1] = std::numeric_limits<float>::quiet_NaN();
            }
            MapToneMapPixels(object, logPlane, ratios.Data, scan, first, count, out.data());
            MapToneMapPixelsToBgr(object, logPlane, ratios.Data, scan, first, count, bgr.data());
            for (std::size_t i = 0; i < count; ++i)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(bgr[3 * i + std::size_t(2 - c)], TruncateBitsToByte(out[3 * i + std::size_t(c)]))
                        << "pixel " << i << ", channel " << c << ", value " << out[3 * i + std::size_t(c)];
            if (stretched) {
                EXPECT_LT(*std::min_element(out.begin(), out.end()), 0.0f);
                EXPECT_GT(*std::max_element(out.begin(), out.end()), 256.0f);
                EXPECT_TRUE(std::isnan(out[3 * 10 + 1]));
            }
        }
    }
}

// One dark and one bright factor for all three channels (as when only the saturation bars have
// moved, or every colour bar alike) lets the vector map form the blended factor once: the values
// and bytes are still those of the step-by-step scan, with and without Mantiuk's correction.
TEST_P(ToneMapTest, ColourFactorsSharedByTheChannelsGiveThePlainScansValuesAndBytes) {
    // The last two make the saturation and then the blended factor negative at the dark end,
    // where the vector scan cannot take the largest and smallest ratio for the extremes.
    const Factors shared[] = {{1, 1, 1, 0.1f, 1, 1, 1, 1.0f},
                              {1.4f, 1.4f, 1.4f, 0.3f, 0.7f, 0.7f, 0.7f, 1.2f},
                              {0.6f, 0.6f, 0.6f, 1, 1.5f, 1.5f, 1.5f, 1},
                              {1, 1, 1, -0.4f, 1, 1, 1, 1},
                              {-0.5f, -0.5f, -0.5f, 0.2f, 1, 1, 1, 1}};
    for (const Factors& factors : shared)
        for (const bool colourCorrect : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "Mantiuk " << colourCorrect << ", dark " << factors.redDark
                                              << ", saturation " << factors.saturationDark);
            RandomScene(301, 250, 91);  // two chunks, rows that end inside a block of eight
            object.Strength = 0.55f;
            object.Gamma = 0.8f;
            SetFactors(factors);
            TFloatPlane ratios;
            ratios.CopyFrom(colour);
            const std::vector<float> expected = ReferenceToneMap(object, logPlane, colour, 255.99f, colourCorrect);
            EXPECT_TRUE(SameBits(Run(255.99f, colourCorrect), expected));
            const TToneMapScan scan = ScanToneMap(object, logPlane, ratios, 255.99f, colourCorrect);
            std::vector<unsigned char> bgr(3 * Count());
            MapToneMapPixelsToBgr(object, logPlane, ratios.Data, scan, 0, Count(), bgr.data());
            for (std::size_t i = 0; i < Count(); ++i)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(bgr[3 * i + std::size_t(2 - c)], TruncateBitsToByte(expected[3 * i + std::size_t(c)]))
                        << "pixel " << i << ", channel " << c;
        }
}

// The same shared factors with NaN ratios here and there: the vector paths give the bits of the
// plain ones (the vector scan then maps the blocks with a NaN whole).
TEST_F(ToneMapScene, NaNValuesWithSharedColourFactorsGiveTheSameBitsOnBothPaths) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: only the plain paths run";
    RandomScene(640, 480, 93);
    object.Strength = 0.5f;
    object.Gamma = 0.8f;
    SetFactors({1.2f, 1.2f, 1.2f, 0.1f, 0.9f, 0.9f, 0.9f, 1.0f});
    for (std::size_t p = 5; p < Count(); p += 211) colour.Data[3 * p + p % 3] = std::numeric_limits<float>::quiet_NaN();
    TFloatPlane ratios;
    ratios.CopyFrom(colour);
    std::vector<float> runs[2];
    for (const bool avx2 : {false, true}) {
        AllowAvx2(avx2);
        std::copy(ratios.Data, ratios.Data + 3 * Count(), colour.Data);
        runs[avx2] = Run(255.99f, false);
    }
    AllowAvx2(true);
    EXPECT_TRUE(std::any_of(runs[0].begin(), runs[0].end(), [](float x) { return !std::isnan(x); }));
    EXPECT_TRUE(SameBits(runs[0], runs[1]));
}

// The extremes of a block are taken per channel where that is sure to give the scan's value: the
// black and the white point must be found in whichever channel holds them. A ramp of 40 pixels
// (one block) with ratios of 1: the dark factor below 1 makes its channel the darkest value, of
// the first pixel; the bright factor above 1, or the largest ratio, makes its channel the
// brightest value, of the last pixel.
TEST_P(ToneMapTest, BlackAndWhitePointsAreFoundInEachChannel) {
    const struct {
        const char* name;
        Factors factors;
        float ratios[3];
        int darkest, brightest;  // channels; no black point (0) without colour adjustment
    } cases[] = {
        {"darkest red, brightest green", {0.5f, 1, 1, 1, 1, 1.5f, 1, 1}, {1, 1, 1}, 0, 1},
        {"darkest green, brightest blue", {1, 0.5f, 1, 1, 1, 1, 1.5f, 1}, {1, 1, 1}, 1, 2},
        {"darkest blue, brightest red", {1, 1, 0.5f, 1, 1.5f, 1, 1, 1}, {1, 1, 1}, 2, 0},
        {"brightest red, no black point", Neutral, {1.2f, 1, 1}, -1, 0},
        {"brightest green, no black point", Neutral, {1, 1.2f, 1}, -1, 1},
        {"brightest blue, no black point", Neutral, {1, 1, 1.2f}, -1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shape(40, 1);
        for (std::size_t p = 0; p < Count(); ++p)
            SetPixel(p, float(p) / 8.0f, 0.0f, c.ratios[0], c.ratios[1], c.ratios[2]);
        SetFactors(c.factors);
        const std::vector<float> expected = ReferenceToneMap(object, logPlane, colour, 255.99f, false);
        const std::vector<float> out = Run(255.99f, false);
        EXPECT_TRUE(SameBits(out, expected));
        if (c.darkest >= 0) {
            EXPECT_EQ(out[std::size_t(c.darkest)], 0.0f);
            EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0.0f);
        }
        EXPECT_NEAR(out[3 * 39 + std::size_t(c.brightest)], 255.99f, 1e-4);
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), out[3 * 39 + std::size_t(c.brightest)]);
    }
}

// Pow2 of exponents at and beyond the bounds of its table, where the lookup only has to stay
// defined: every path gives the scalar lookup's values. Pixel 0 has log intensity 0, the
// smallest, so that with gamma 1 every other pixel's exponent is its log intensity; two vectors
// of them.
TEST_P(ToneMapTest, ExponentsBeyondTheTableGiveTheScalarLookupsValues) {
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        float gamma, exponent;
    } cases[] = {
        {"just below 128", 1.0f, 127.99f},
        {"128", 1.0f, 128.0f},
        {"2^15 (exponent x 65536 is 2^31)", 1.0f, 32768.0f},
        {"the clamp bound 4294967040 / 65536", 1.0f, 65535.99609375f},
        {"2^16, above the clamp bound", 1.0f, 65536.0f},
        {"1e30", 1.0f, 1e30f},
        {"infinity", 1.0f, infinity},
        {"negative", -1.0f, 5.0f},
        {"NaN (0 x infinity) and infinity", infinity, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shape(17, 1);
        object.Gamma = c.gamma;
        SetPixel(0, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
        for (std::size_t p = 1; p < Count(); ++p) SetPixel(p, c.exponent, 0.0f, 1.0f, 1.0f, 1.0f);
        const std::vector<float> expected = ReferenceToneMap(object, logPlane, colour, 255.99f, false);
        EXPECT_TRUE(SameBits(Run(255.99f, false), expected));
    }
}

MORVIK_ON_BOTH_PATHS(ToneMapTest);

// NaN among the values (here from NaN ratios) makes the extremes depend on the order of the scan.
// The AVX2 forms still follow the plain scan, so the two paths give the same bits, on one thread
// and on many.
TEST_F(ToneMapScene, NaNValuesGiveTheSameBitsOnBothPaths) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: only the plain paths run";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int threads = omp_get_max_threads();
    for (const Variant& v : Variants) {
        SCOPED_TRACE(::testing::Message() << "Mantiuk " << v.colourCorrect << ", colour adjust " << v.adjust);
        RandomScene(640, 480, 91);
        object.Strength = 0.5f;
        object.Gamma = 0.8f;
        SetFactors(v.adjust ? Adjusted : Neutral);
        for (std::size_t p = 5; p < Count(); p += 97) colour.Data[3 * p + p % 3] = nan;  // not the last value
        TFloatPlane ratios;
        ratios.CopyFrom(colour);
        std::vector<float> runs[2][2];
        for (const bool avx2 : {false, true})
            for (const bool many : {false, true}) {
                AllowAvx2(avx2);
                omp_set_num_threads(many ? std::max(threads, 4) : 1);
                std::copy(ratios.Data, ratios.Data + 3 * Count(), colour.Data);
                runs[avx2][many] = Run(255.99f, v.colourCorrect);
            }
        AllowAvx2(true);
        omp_set_num_threads(threads);
        EXPECT_TRUE(std::any_of(runs[0][0].begin(), runs[0][0].end(), [](float x) { return !std::isnan(x); }));
        EXPECT_TRUE(SameBits(runs[0][0], runs[1][0])) << "one thread";
        EXPECT_TRUE(SameBits(runs[0][1], runs[1][1])) << "many threads";
        EXPECT_TRUE(SameBits(runs[0][0], runs[0][1])) << "plain, one thread and many";
    }
}

// The scalars of two scans, every field to the bit.
void ExpectSameScan(const TToneMapScan& a, const TToneMapScan& b) {
    const float fa[] = {a.MinT, a.MinL, a.InvRangeL, a.SaturationExponent, a.Lowest, a.K, a.OutputScale};
    const float fb[] = {b.MinT, b.MinL, b.InvRangeL, b.SaturationExponent, b.Lowest, b.K, b.OutputScale};
    EXPECT_EQ(std::memcmp(fa, fb, sizeof fa), 0);
    EXPECT_EQ(a.ColourCorrect, b.ColourCorrect);
    EXPECT_EQ(a.ColourAdjust, b.ColourAdjust);
}

// The consuming route (the scan stores each pixel's colour over its ratios, the bytes are made from
// it alone) gives the scan and the bytes of the route that keeps the ratios, for every variant of
// the operator, with the shared factors of a new window's saturation bars among them: on a run
// across a chunk boundary that starts and ends inside blocks, and with the normalisation
// stretched beyond [0, 255.99] so that the conversion's guards show. The stored values, normalised,
// are ToneMap's values.
TEST_P(ToneMapTest, StoredColourGivesTheScanAndBytesOfTheRatios) {
    const Factors newWindow{1, 1, 1, 0.1f, 1, 1, 1, 1.0f};
    for (const Variant& v : Variants)
        for (const bool shared : {false, true}) {
            if (shared && !v.adjust) continue;
            SCOPED_TRACE(::testing::Message() << "Mantiuk " << v.colourCorrect << ", colour adjust " << v.adjust
                                              << ", shared factors " << shared);
            RandomScene(301, 250, 71);  // two chunks, rows that end inside a block of eight
            object.Strength = 0.5f;
            object.Gamma = 0.9f;
            SetFactors(!v.adjust ? Neutral : shared ? newWindow : Adjusted);
            TFloatPlane ratios;
            ratios.CopyFrom(colour);
            TToneMapScan scan = ScanToneMap(object, logPlane, ratios, 255.99f, v.colourCorrect);
            const TToneMapScan stored = ScanToneMapStoringColour(object, logPlane, colour, 255.99f, v.colourCorrect);
            ExpectSameScan(stored, scan);
            const std::vector<float> C(colour.Data, colour.Data + 3 * Count());
            std::copy(ratios.Data, ratios.Data + 3 * Count(), colour.Data);
            const std::vector<float> mapped = Run(255.99f, v.colourCorrect);
            for (std::size_t i = 0; i < C.size(); ++i) {
                const float value = float((double(C[i]) - double(scan.Lowest)) * double(scan.K) * double(scan.OutputScale));
                ASSERT_EQ(std::memcmp(&value, &mapped[i], sizeof value), 0) << "value " << i;
            }
            for (const bool stretched : {false, true}) {
                SCOPED_TRACE(stretched ? "stretched" : "as scanned");
                if (stretched) {
                    scan.Lowest = 0.25f / scan.K;
                    scan.OutputScale = 2000.0f;
                }
                for (const auto& [first, count] : {std::pair<std::size_t, std::size_t>{0, Count()}, {65536 - 301, 1003}}) {
                    std::vector<unsigned char> kept(3 * count), fromStored(3 * count);
                    MapToneMapPixelsToBgr(object, logPlane, ratios.Data, scan, first, count, kept.data());
                    MapStoredToneMapToBgr(C.data(), scan, first, count, fromStored.data());
                    EXPECT_EQ(fromStored, kept) << "pixels from " << first;
                }
            }
        }
}

// The stored values and their bytes are the same bits on the plain and the AVX2 path, on one
// thread and on many, NaN ratios included.
TEST_F(ToneMapScene, StoredColourIsTheSameOnBothPaths) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: only the plain paths run";
    const int threads = omp_get_max_threads();
    for (const Variant& v : Variants) {
        SCOPED_TRACE(::testing::Message() << "Mantiuk " << v.colourCorrect << ", colour adjust " << v.adjust);
        RandomScene(640, 480, 95);
        object.Strength = 0.5f;
        object.Gamma = 0.8f;
        SetFactors(v.adjust ? Adjusted : Neutral);
        for (std::size_t p = 5; p < Count(); p += 389) colour.Data[3 * p + p % 3] = std::numeric_limits<float>::quiet_NaN();
        TFloatPlane ratios;
        ratios.CopyFrom(colour);
        std::vector<float> C[2][2];
        std::vector<unsigned char> bytes[2][2];
        for (const bool avx2 : {false, true})
            for (const bool many : {false, true}) {
                AllowAvx2(avx2);
                omp_set_num_threads(many ? std::max(threads, 4) : 1);
                std::copy(ratios.Data, ratios.Data + 3 * Count(), colour.Data);
                const TToneMapScan scan = ScanToneMapStoringColour(object, logPlane, colour, 255.99f, v.colourCorrect);
                C[avx2][many].assign(colour.Data, colour.Data + 3 * Count());
                bytes[avx2][many].resize(3 * Count());
                MapStoredToneMapToBgr(colour.Data, scan, 0, Count(), bytes[avx2][many].data());
            }
        AllowAvx2(true);
        omp_set_num_threads(threads);
        EXPECT_TRUE(std::any_of(C[0][0].begin(), C[0][0].end(), [](float x) { return std::isnan(x); }));
        EXPECT_TRUE(SameBits(C[0][0], C[1][0])) << "one thread";
        EXPECT_TRUE(SameBits(C[0][1], C[1][1])) << "many threads";
        EXPECT_TRUE(SameBits(C[0][0], C[0][1])) << "plain, one thread and many";
        EXPECT_EQ(bytes[0][0], bytes[1][0]);
        EXPECT_EQ(bytes[0][1], bytes[1][1]);
    }
}

}  // namespace
}  // namespace morvik
