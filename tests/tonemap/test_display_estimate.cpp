// The display bytes of the vector map, which come from a float estimate and a bound of its error
// wherever the bound decides them, against the plain per-pixel path bit for bit: values placed
// next to whole numbers (the floats on both sides of the point where a byte changes), exponents
// placed at the power-of-two table's steps and where the estimate of its entries is least
// accurate, extreme strengths and gammas, colour factors away
// from 1 (shared, per channel, negative, large), Mantiuk's correction on and off, a normalisation
// stretched beyond the bytes, values that are not finite, and runs that start and end inside a
// block of eight.
#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "core/CpuFeatures.h"
#include "planes/VectorPaths.h"
#include "tonemap/Pow2BlockAvx2.h"
#include "tonemap/ToneMap.h"
#include "tonemap/ToneMapPixel.h"
#include "tonemap/VeryFastPow2.h"

namespace morvik {
namespace {

struct TCase {
    const char* name;
    float strength, gamma;
    float factors[8];  // RedDark, GreenDark, BlueDark, SaturationDark, RedBright, ...
    bool mantiuk;
    bool stretched;  // the black point moved up and the scale made 2000: values beyond 0 ... 255
};

const TCase Cases[] = {
    {"new window", 0.5f, 1 / 2.2f, {1, 1, 1, 0.1f, 1, 1, 1, 1}, false, false},
    {"all factors 1: no blend", 0.5f, 1.0f, {1, 1, 1, 1, 1, 1, 1, 1}, false, false},
    {"shared factors", 0.55f, 0.8f, {1.4f, 1.4f, 1.4f, 0.3f, 0.7f, 0.7f, 0.7f, 1.2f}, false, false},
    {"a factor per channel", 0.7f, 0.8f, {2, 0, 1.3f, 0.4f, 0.5f, 1.8f, 0, 2}, false, false},
    {"negative factors", 0.5f, 1.0f, {-0.5f, -0.5f, -0.5f, -0.4f, 1, 1.5f, 1, 1}, false, false},
    {"strength 0, gamma 4.38", 0.0f, 4.3839f, {1, 1, 1, 0.1f, 1, 1, 1, 1}, false, false},
    {"strength 1, gamma 0.23", 1.0f, 0.2281f, {1, 1, 1, 0.1f, 1, 1, 1, 1}, false, false},
    {"large factors", 0.5f, 0.7f, {300, 2, 0.01f, 60000, 0.5f, 65536, 1, 3}, false, false},
    {"a factor beyond what the bound covers", 0.5f, 0.7f, {1, 1, 1, 0.1f, 1, 1, 1, 1e5f}, false, false},
    {"stretched, new window", 0.5f, 1 / 2.2f, {1, 1, 1, 0.1f, 1, 1, 1, 1}, false, true},
    {"stretched, no blend", 0.5f, 1.0f, {1, 1, 1, 1, 1, 1, 1, 1}, false, true},
    {"Mantiuk, new window", 0.5f, 1 / 2.2f, {1, 1, 1, 0.1f, 1, 1, 1, 1}, true, false},
    {"Mantiuk, a factor per channel", 0.7f, 0.8f, {2, 0, 1.3f, 0.4f, 0.5f, 1.8f, 0, 2}, true, false},
};

constexpr int Width = 203, Height = 37;  // rows that end inside a block of eight
constexpr std::size_t Count = std::size_t(Width) * Height;

class DisplayEstimate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: only the plain paths run";
    }
    void TearDown() override { AllowAvx2(true); }

    void Build(const TCase& c) {
        object.Filtered.Allocate(Width, Height, 1, 0, 0);
        logPlane.Allocate(Width, Height, 1, 0, 0);
        ratios.Allocate(Width, Height, 3, 0, 0);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (std::size_t p = 0; p < Count; ++p) {
            const float base = 8.0f * float(p % Width + p / Width) / float(Width + Height) - 3.0f;
            logPlane.Data[p] = base + 1.5f * unit(rng) - 0.75f;
            object.Filtered.Data[p] = base + 0.1f * unit(rng);
            for (int ch = 0; ch < 3; ++ch) ratios.Data[3 * p + std::size_t(ch)] = 0.2f + 1.6f * unit(rng);
        }
        object.Strength = c.strength;
        object.Gamma = c.gamma;
        float* f[8] = {&object.RedDark,   &object.GreenDark,   &object.BlueDark,   &object.SaturationDark,
                       &object.RedBright, &object.GreenBright, &object.BlueBright, &object.SaturationBright};
        for (int i = 0; i < 8; ++i) *f[i] = c.factors[i];
        AllowAvx2(false);
        scan = ScanToneMap(object, logPlane, ratios, 255.99f, c.mantiuk);
        if (c.stretched) {
            scan.Lowest = scan.Lowest + 0.25f / scan.K;
            scan.OutputScale = 2000.0f;
        }
    }

    // Channel ch of pixel p as the plain path normalises it.
    float Value(std::size_t p, int ch) {
        float out[3];
        AllowAvx2(false);
        MapToneMapPixels(object, logPlane, ratios.Data, scan, p, 1, out);
        return out[ch];
    }

    // Pixel p's ratio of channel ch moved to the float at which the plain value of that channel
    // first reaches the whole number b, found by bisection over the floats between 0 and 2^60 (the
    // values rise with the ratio wherever the factors are not negative; elsewhere any change of the
    // byte found will do). Pixels p + 1 and p + 2 get the same log intensities and the floats
    // just below and above that ratio. False where b is not reached within that range.
    bool PlaceAtWholeNumber(std::size_t p, int ch, float b) {
        float& k = ratios.Data[3 * p + std::size_t(ch)];
        std::uint32_t low = 0, high = std::bit_cast<std::uint32_t>(0x1p60f);
        k = std::bit_cast<float>(low);
        const bool lowBelow = Value(p, ch) < b;
        k = std::bit_cast<float>(high);
        if ((Value(p, ch) < b) == lowBelow) return false;
        while (high - low > 1) {
            const std::uint32_t mid = low + (high - low) / 2;
            k = std::bit_cast<float>(mid);
            ((Value(p, ch) < b) == lowBelow ? low : high) = mid;
        }
        k = std::bit_cast<float>(high);
        for (const std::size_t q : {p + 1, p + 2}) {
            logPlane.Data[q] = logPlane.Data[p];
            object.Filtered.Data[q] = object.Filtered.Data[p];
            for (int c = 0; c < 3; ++c) ratios.Data[3 * q + std::size_t(c)] = ratios.Data[3 * p + std::size_t(c)];
        }
        ratios.Data[3 * (p + 1) + std::size_t(ch)] = std::bit_cast<float>(high - 1);
        ratios.Data[3 * (p + 2) + std::size_t(ch)] = std::bit_cast<float>(high + 1);
        return true;
    }

    // The table index of pixel p's exponent (ToneMapPixel.h), or -1 outside the table.
    std::int64_t TableIndex(std::size_t p) const {
        const float t = CompressedLog(logPlane.Data[p], object.Filtered.Data[p], object.Strength);
        const float e = ToneExponent(t, scan.MinT, object.Gamma);
        return e >= 0.0f && e < 100.0f ? std::int64_t(e * 65536.0f) : -1;
    }

    // Pixel p's log intensity moved to the float at which its table index steps up, found by
    // bisection between it and a larger float; pixel p + 1 gets the same inputs but the float just
    // below (the other side of the step).
    void PlaceAtTableStep(std::size_t p) {
        float& l = logPlane.Data[p];
        const std::int64_t start = TableIndex(p);
        if (start < 0) return;
        float low = l, high = l;
        for (float step = 0x1p-20f; TableIndex(p) == start && step < 1.0f; step *= 2.0f) l = high = low + step;
        if (TableIndex(p) == start) return;
        while (std::nextafter(low, high) != high) {
            const float mid = low + (high - low) / 2;
            if (mid == low || mid == high) break;
            l = mid;
            (TableIndex(p) == start ? low : high) = mid;
        }
        l = high;
        logPlane.Data[p + 1] = low;
        object.Filtered.Data[p + 1] = object.Filtered.Data[p];
        for (int c = 0; c < 3; ++c) ratios.Data[3 * (p + 1) + std::size_t(c)] = ratios.Data[3 * p + std::size_t(c)];
        ++steps;
    }

    // Pixel p's log intensity moved to the first float whose table index has the low 16 bits
    // `low16` (the nearest such index above its own), by bisection over the floats up to 2 above.
    void PlaceAtTableIndex(std::size_t p, std::int64_t low16) {
        float& l = logPlane.Data[p];
        const std::int64_t start = TableIndex(p);
        if (start < 0) return;
        const std::int64_t target = (start - low16 + 65535) / 65536 * 65536 + low16;
        float low = l, high = l + 2.0f;
        l = high;
        if (TableIndex(p) < target) return;
        while (std::nextafter(low, high) != high) {
            const float mid = low + (high - low) / 2;
            if (mid == low || mid == high) break;
            l = mid;
            (TableIndex(p) < target ? low : high) = mid;
        }
        l = high;
    }

    // Values that are not finite, and ratios at the ends of what the bound admits.
    void Spoil() {
        const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
        const float L[] = {inf, -inf, nan};
        const float F[] = {nan, inf, -inf};
        const float K[] = {nan, inf, -inf, 1e30f, -2.0f, 0.0f, -0.0f, 1e-30f};
        std::size_t p = 17;
        for (const float v : L) logPlane.Data[p += 61] = v;
        for (const float v : F) object.Filtered.Data[p += 61] = v;
        for (const float v : K) {
            p += 61;
            ratios.Data[3 * p + p % 3] = v;
        }
    }

    // The plain and vector bytes of runs [first, first + count) for a few runs.
    void ExpectSameBytes() {
        struct TRun {
            std::size_t first, count;
        };
        for (const TRun run : {TRun{0, Count}, TRun{3, Count - 10}, TRun{5, 13}, TRun{Count - 7, 7}}) {
            std::vector<unsigned char> bytes[2];
            for (const bool avx2 : {false, true}) {
                AllowAvx2(avx2);
                bytes[avx2].assign(3 * run.count, 0x5A);
                MapToneMapPixelsToBgr(object, logPlane, ratios.Data, scan, run.first, run.count, bytes[avx2].data());
            }
            for (std::size_t i = 0; i < 3 * run.count; ++i)
                ASSERT_EQ(int(bytes[1][i]), int(bytes[0][i]))
                    << "run from " << run.first << ": pixel " << run.first + i / 3 << ", byte " << i % 3 << ", value "
                    << Value(run.first + i / 3, int(2 - i % 3));
        }
    }

    BilateralFilteredIntensity object;
    TFloatPlane logPlane, ratios;
    TToneMapScan scan;
    int steps = 0;  // table steps placed
};

// The table indices where the estimate of the power of two is furthest from the table's entry.
std::vector<std::int64_t> WorstPowerIndices() {
    std::vector<std::int64_t> worst;
    if (!ProcessorHasFma()) return worst;
    std::vector<float> estimate(65536);
    Pow2EstimatesOfTableAvx2(estimate.data());
    std::vector<std::pair<double, std::int64_t>> errors;
    for (int f = 0; f < 65536; ++f)
        errors.push_back({std::fabs(double(estimate[std::size_t(f)]) / double(FastPow2.Table[f]) - 1.0), f});
    std::partial_sort(errors.begin(), errors.begin() + 16, errors.end(), std::greater<>());
    for (int i = 0; i < 16; ++i) worst.push_back(errors[std::size_t(i)].second);
    return worst;
}

TEST_F(DisplayEstimate, BytesNextToWholeNumbersAndTableStepsAreThoseOfThePlainPath) {
    const std::vector<std::int64_t> worst = WorstPowerIndices();
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.name);
        Build(c);
        steps = 0;
        int placed = 0;
        for (std::size_t p = 0; p + 6 <= Count; p += 9) {  // p ... p + 5 are placed
            const int ch = int(p / 9 % 3);
            // Every other value next to a whole number at an exponent where the power's estimate
            // is least accurate.
            if (!worst.empty() && p / 9 % 2 == 1) PlaceAtTableIndex(p, worst[p / 18 % worst.size()]);
            placed += PlaceAtWholeNumber(p, ch, float((p / 9 * 37) % 258));
            if (p % 2 == 0) PlaceAtTableStep(p + 4);  // its own pixels, p + 4 and p + 5
        }
        // Most of the whole numbers 0 ... 257 were reached: the bytes are tested where they change.
        EXPECT_GT(placed, int(Count / 9) / 2);
        EXPECT_GT(steps, int(Count / 18) / 2);
        int near = 0;
        for (std::size_t p = 0; p < Count; ++p)
            for (int ch = 0; ch < 3; ++ch) {
                const float v = Value(p, ch);
                near += std::fabs(v - std::round(v)) < 1e-4f;
            }
        EXPECT_GT(near, int(Count / 9) / 2);
        ExpectSameBytes();
        Spoil();
        ExpectSameBytes();
    }
}

}  // namespace
}  // namespace morvik
