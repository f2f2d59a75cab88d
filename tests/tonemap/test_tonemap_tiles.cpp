// The scans from tile bounds give the scalars of the full scans in storage order, bit for bit: on
// pictures where most tiles are left out, where the extremes tie over many tiles, where an extreme
// is 0 (the full scans decide), and where the bounds cannot decide (values that are not finite,
// settings outside their ranges). The full scans are those of ScanToneMapStoringColour, which
// forms every pixel's colour anyway. Also: the display bytes of values next to every whole number
// of the normalisation, made from the float estimate on the AVX2 path, are the plain path's.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "planes/FloatErrors.h"
#include "planes/VectorPaths.h"
#include "tonemap/ToneMap.h"
#include "tonemap/ToneMapTiles.h"

namespace morvik {
namespace {

struct TScene {
    const char* name;
    int width, height;
    float strength, gamma;
    float factors[8];  // RedDark, GreenDark, BlueDark, SaturationDark, RedBright, ...
    // What is changed in the smooth picture of the case.
    enum { Smooth, ZeroAtMinimum, DarkPlateau, NegativeRatio, Infinite, NotANumber } change;
};

constexpr float Stage[8] = {1, 1, 1, 0.1f, 1, 1, 1, 1.0f};  // what the bilateral stage leaves
constexpr float Neutral[8] = {1, 1, 1, 1, 1, 1, 1, 1};
constexpr float Colourful[8] = {2, 0, 1.3f, 0.4f, 0.5f, 1.8f, 0, 2};

const TScene Scenes[] = {
    {"stage settings", 300, 200, 0.5f, 1 / 2.2f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::Smooth},
    {"neutral factors", 300, 200, 0.5f, 1.0f, {1, 1, 1, 1, 1, 1, 1, 1}, TScene::Smooth},
    {"colourful factors", 300, 200, 0.7f, 0.8f, {2, 0, 1.3f, 0.4f, 0.5f, 1.8f, 0, 2}, TScene::Smooth},
    {"strength 0", 300, 200, 0.0f, 1.0f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::Smooth},
    {"strength 1, gamma 4.38", 300, 200, 1.0f, 4.3839f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::Smooth},
    {"gamma 0.23", 300, 200, 0.3f, 0.2281f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::Smooth},
    {"a 0 at the smallest L", 300, 200, 0.5f, 1.0f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::ZeroAtMinimum},
    {"a dark plateau over many tiles", 300, 200, 0.5f, 1.0f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::DarkPlateau},
    {"a negative ratio", 300, 200, 0.5f, 1.0f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::NegativeRatio},
    {"an infinite L", 300, 200, 0.5f, 1.0f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::Infinite},
    {"a NaN ratio", 300, 200, 0.5f, 1.0f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::NotANumber},
    {"strength outside 0 ... 1", 300, 200, 1.5f, 1.0f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::Smooth},
    {"one row", 333, 1, 0.5f, 1.0f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::Smooth},
    {"one column", 1, 170, 0.5f, 1.0f, {1, 1, 1, 0.1f, 1, 1, 1, 1.0f}, TScene::Smooth},
    {"partial tiles at both edges", 71, 45, 0.5f, 1.0f, {2, 0, 1.3f, 0.4f, 0.5f, 1.8f, 0, 2}, TScene::Smooth},
};

class ToneMapTiles : public testing::BothPaths {
protected:
    // A smooth ramp with a little texture and a bright disc, colour ratios that drift slowly: most
    // tiles lie well away from the extremes. Three patches make tiles whose bounds are wide (the
    // first tiles the scans look at) without holding an extreme, so that the extremes must be found
    // in the tiles that the bounds leave in.
    void Build(const TScene& s) {
        object.Filtered.Allocate(s.width, s.height, 1, 0, 0);
        log.Allocate(s.width, s.height, 1, 0, 0);
        ratios.Allocate(s.width, s.height, 3, 0, 0);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const std::size_t p = std::size_t(y) * std::size_t(s.width) + std::size_t(x);
                const float dx = float(x) - 0.7f * float(s.width), dy = float(y) - 0.3f * float(s.height);
                const float disc = dx * dx + dy * dy < 100.0f ? 3.0f : 0.0f;
                const float base = 6.0f * float(x + 2 * y) / float(s.width + 2 * s.height) - 2.5f + disc;
                float L = base + 0.05f * std::sin(0.9f * float(x)) * std::cos(1.3f * float(y));
                if (s.change == TScene::DarkPlateau && x < s.width / 2) L = -4.0f;
                log.Data[p] = L;
                object.Filtered.Data[p] = s.change == TScene::DarkPlateau && x < s.width / 2 ? -4.0f : base;
                float r = 1.0f + 0.5f * std::sin(0.01f * float(x + 3 * y));
                float g = 1.0f + 0.3f * std::cos(0.02f * float(2 * x - y));
                if (disc > 0.0f) {
                    r = 1.8f;
                    g = 0.9f;
                }
                const bool odd = (x + y) % 2 != 0;
                if (x >= 10 && x < 40 && y >= 40 && y < 70) {
                    // Near the darkest corner: t of either kind of pixel is L - F Strength = 0.5 L0 at
                    // Strength 0.5, but the smallest L and the smallest D come from different pixels.
                    const float L0 = -2.3f;
                    log.Data[p] = odd ? L0 - 1.0f : L0 + 1.0f;
                    object.Filtered.Data[p] = odd ? L0 - 2.0f : L0 + 2.0f;
                }
                if (x >= 226 && x < 262 && y >= 40 && y < 80) {
                    // Beside the disc: the brightest pixels have middling ratios, the darker ones
                    // the largest red ratio, so that no pixel comes near the tile's bound.
                    log.Data[p] = odd ? L + 3.5f : L + 0.5f;
                    object.Filtered.Data[p] = base + 3.0f;
                    r = odd ? 0.5f : 2.2f;
                    g = odd ? 1.2f : 0.6f;
                }
                if (y >= 160 && y < 192 && ((x >= 160 && x < 192) || (x >= 64 && x < 96))) {
                    // Red and green ratios of 2 and a blue one of -6.77 (their luminance 1) make the
                    // lowest values. In the left square all pixels are alike, at a middling L; in the
                    // right one every other pixel is 3 brighter with neutral ratios, which makes that
                    // tile's lower bound the lowest of all while its own values stay above the left
                    // square's.
                    const bool left = x < 96;
                    log.Data[p] = left ? 3.4f : odd ? 4.9f : 1.9f;
                    object.Filtered.Data[p] = left ? 3.4f : 1.9f;
                    r = left || !odd ? 2.0f : 1.0f;
                    g = r;
                }
                ratios.Data[3 * p] = r;
                ratios.Data[3 * p + 1] = g;
                ratios.Data[3 * p + 2] = float((1.0 - 0.299 * r - 0.587 * g) / 0.114);
            }
        const std::size_t n = std::size_t(s.width) * std::size_t(s.height), mid = n / 2;
        switch (s.change) {
            case TScene::ZeroAtMinimum: {
                float lowest = log.Data[0];
                for (std::size_t p = 0; p < n; ++p) lowest = std::min(lowest, log.Data[p]);
                for (std::size_t p = 0; p < n; ++p) log.Data[p] -= lowest;  // 0 where it was smallest
                break;
            }
            case TScene::NegativeRatio: ratios.Data[3 * mid + 1] = -0.5f; break;
            case TScene::Infinite: log.Data[mid] = std::numeric_limits<float>::infinity(); break;
            case TScene::NotANumber: ratios.Data[3 * mid + 2] = std::numeric_limits<float>::quiet_NaN(); break;
            default: break;
        }
        object.Strength = s.strength;
        object.Gamma = s.gamma;
        float* fields[8] = {&object.RedDark,   &object.GreenDark,   &object.BlueDark,   &object.SaturationDark,
                            &object.RedBright, &object.GreenBright, &object.BlueBright, &object.SaturationBright};
        for (int i = 0; i < 8; ++i) *fields[i] = s.factors[i];
    }

    BilateralFilteredIntensity object;
    TFloatPlane log, ratios;
};

void ExpectSameScan(const TToneMapScan& a, const TToneMapScan& b) {
    const float fa[] = {a.MinT, a.MinL, a.InvRangeL, a.SaturationExponent, a.Lowest, a.K, a.OutputScale};
    const float fb[] = {b.MinT, b.MinL, b.InvRangeL, b.SaturationExponent, b.Lowest, b.K, b.OutputScale};
    for (std::size_t i = 0; i < std::size(fa); ++i)
        EXPECT_EQ(std::memcmp(&fa[i], &fb[i], sizeof(float)), 0) << "field " << i << ": " << fa[i] << " against " << fb[i];
    EXPECT_EQ(a.ColourCorrect, b.ColourCorrect);
    EXPECT_EQ(a.ColourAdjust, b.ColourAdjust);
}

TEST_P(ToneMapTiles, GiveTheScalarsOfTheFullScans) {
    for (const TScene& s : Scenes)
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << s.name << ", " << threads << " threads");
            omp_set_num_threads(threads);
            Build(s);
            TFloatPlane stored;
            stored.CopyFrom(ratios);
            const TToneMapScan fromTiles = ScanToneMap(object, log, ratios, 255.99f, false);
            const TToneMapScan full = ScanToneMapStoringColour(object, log, stored, 255.99f, false);
            ExpectSameScan(fromTiles, full);
        }
    omp_set_num_threads(omp_get_num_procs());
}

// A uniform grey picture with an active factor raises the division by zero on both ways.
TEST_P(ToneMapTiles, RaiseWhatTheFullScansRaise) {
    Build(Scenes[0]);
    for (std::size_t p = 0; p < std::size_t(log.Width) * std::size_t(log.Height); ++p) {
        log.Data[p] = object.Filtered.Data[p] = 1.5f;
        ratios.Data[3 * p] = ratios.Data[3 * p + 1] = ratios.Data[3 * p + 2] = 1.0f;
    }
    object.SaturationDark = 0.5f;  // active, but grey stays grey: every value is 1, as pixel 0's Y
    TFloatPlane stored;
    stored.CopyFrom(ratios);
    EXPECT_THROW(ScanToneMapStoringColour(object, log, stored, 255.99f, false), EZeroDivide);
    EXPECT_THROW(ScanToneMap(object, log, ratios, 255.99f, false), EZeroDivide);
}

MORVIK_ON_BOTH_PATHS(ToneMapTiles);

// The tile bounds of the AVX2 form are the plain form's, as values, with the same answer, for
// widths that end inside a block of eight and inside a tile (a last tile of fewer than eight
// columns among them), with a value that is not finite or none.
TEST(TileBounds, AreThoseOfThePlainForm) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: only the plain paths run";
    for (const int width : {1, 7, 8, 31, 32, 33, 39, 40, 70, 101})
        for (const int bad : {0, 1, 2, 3, 4}) {
            SCOPED_TRACE(::testing::Message() << "width " << width << ", case " << bad);
            const int height = 20;
            const std::size_t n = std::size_t(width) * height;
            std::vector<float> L(n), F(n), K(3 * n);
            for (std::size_t p = 0; p < n; ++p) {
                L[p] = std::sin(0.37f * float(p)) * 3.0f;
                F[p] = std::cos(0.11f * float(p));
                for (int c = 0; c < 3; ++c) K[3 * p + std::size_t(c)] = 1.0f + 0.5f * std::sin(0.07f * float(p * 3 + c));
            }
            if (bad == 1) L[n - 1] = std::numeric_limits<float>::infinity();  // in the last column
            if (bad == 2) K[3 * (n / 2) + 1] = std::numeric_limits<float>::quiet_NaN();
            if (bad == 3) F[n / 3] = -std::numeric_limits<float>::infinity();  // an F alone
            if (bad == 4) {  // finite values whose D overflows
                L[n / 4] = 3e38f;
                F[n / 4] = -3e38f;
            }
            const std::size_t across = std::size_t((width + TileSide - 1) / TileSide);
            std::vector<TTileBounds> plain(across, EmptyTileBounds()), wide(across, EmptyTileBounds());
            const bool plainFinite = MeasureTileRow(L.data(), F.data(), K.data(), std::size_t(width), 0, height, plain.data());
            const bool wideFinite = MeasureTileRowAvx2(L.data(), F.data(), K.data(), std::size_t(width), 0, height, wide.data());
            EXPECT_EQ(plainFinite, bad == 0);
            EXPECT_EQ(wideFinite, plainFinite);
            if (bad != 0) continue;
            for (std::size_t t = 0; t < across; ++t) {
                const float* a = &plain[t].lowL;
                const float* b = &wide[t].lowL;
                for (std::size_t i = 0; i < sizeof(TTileBounds) / sizeof(float); ++i)
                    EXPECT_EQ(a[i], b[i]) << "tile " << t << ", bound " << i;
            }
        }
}

// Values whose normalised value is each whole number 0 ... 256, and the floats next to those on
// both sides, with a few normalisations: the AVX2 bytes (from the float estimate where it decides)
// are the plain ones.
TEST(DisplayBytes, NextToEveryWholeNumberAreThoseOfThePlainPath) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: only the plain paths run";
    struct TNorm {
        float lowest, k, scale;
    };
    for (const TNorm& n : {TNorm{0.0f, 1.0f / 3.7f, 255.99f}, TNorm{0.8371f, 1.0f / 2.93f, 255.99f},
                           TNorm{-0.25f, 0.01f, 255.99f}, TNorm{1.0f, 1.0f, 1.0f}, TNorm{0.4460791f, 0.2403619f, 255.99f},
                           TNorm{1.6783f, 0.0713f, 255.99f}, TNorm{3.0f, 7.3f, 255.99f}}) {
        std::vector<float> C;
        for (int b = -1; b <= 257; ++b) {
            // c with (c - lowest) k scale near b: from the exact quotient, then the floats around it.
            float c = float(double(b) / (double(n.k) * double(n.scale)) + double(n.lowest));
            for (int i = 0; i < 40; ++i) c = std::nextafter(c, -1e30f);
            for (int i = 0; i < 81; ++i, c = std::nextafter(c, 1e30f)) C.push_back(c);
        }
        while (C.size() % 3 != 0) C.push_back(0.0f);
        TToneMapScan scan;
        scan.Lowest = n.lowest;
        scan.K = n.k;
        scan.OutputScale = n.scale;
        const std::size_t pixels = C.size() / 3;
        std::vector<unsigned char> bytes[2];
        for (const bool avx2 : {false, true}) {
            AllowAvx2(avx2);
            bytes[avx2].resize(3 * pixels);
            MapStoredToneMapToBgr(C.data(), scan, 0, pixels, bytes[avx2].data());
        }
        AllowAvx2(true);
        EXPECT_EQ(bytes[0], bytes[1]) << "lowest " << n.lowest << ", k " << n.k;
    }
}

}  // namespace
}  // namespace morvik
