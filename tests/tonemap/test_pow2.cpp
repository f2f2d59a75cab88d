// The power-of-two table, its lookup and 1 / ln 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/CpuFeatures.h"
#include "tonemap/Pow2BlockAvx2.h"
#include "tonemap/VeryFastPow2.h"

namespace morvik {
namespace {

// Read during this file's dynamic initialisation: the table must already be complete then.
const float Pow2AtStartup = Pow2(3.0f);
const float InvLn2AtStartup = InvLn2;

std::uint32_t Bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The tone mapper's float estimate of the table power (Pow2Avx2.h) at each of the table's indices:
// within the relative error that the bound of its display bytes counts on, and not trivially so.
TEST(FastPow2Table, EstimateWithoutTheTableIsWithinItsBoundOfEveryEntry) {
    if (!ProcessorOffersAvx2() || !ProcessorHasFma()) GTEST_SKIP() << "no AVX2 and FMA: the estimate is never made";
    std::vector<float> estimate(65536);
    Pow2EstimatesOfTableAvx2(estimate.data());
    double worst = 0.0;
    for (int f = 0; f < 65536; ++f) {
        const double relative = std::fabs(double(estimate[std::size_t(f)]) / double(FastPow2.Table[f]) - 1.0);
        ASSERT_LE(relative, Pow2EstimateError) << "index " << f;
        worst = std::max(worst, relative);
    }
    EXPECT_GT(worst, 0.5 * Pow2EstimateError);  // the bound is not far above what the polynomial does
}

TEST(FastPow2Table, EntriesAreTheNearestFloatsToTheirPowers) {
    ASSERT_NE(FastPow2.Table, nullptr);
    for (int i = 0; i < VeryFastPow2::TableSize; ++i) {
        const long double exact = std::exp2l((long double)i / 65536.0L);
        const float entry = FastPow2.Table[i];
        const long double halfUlp = (long double)(std::nextafter(entry, 8.0f) - entry) / 2;
        // Rounding a double result to float may land on either side of an exact midpoint only.
        ASSERT_LE(std::fabs((long double)entry - exact), halfUlp * (1 + 1e-6L)) << "entry " << i;
        // The lookup adds the whole part into the exponent field: the lower half must all be [1, 2).
        if (i < 65536) {
            ASSERT_EQ(Bits(entry) >> 23, 127u) << "entry " << i;
        }
    }
    EXPECT_EQ(FastPow2.Table[0], 1.0f);
    EXPECT_EQ(FastPow2.Table[65536], 2.0f);
    EXPECT_EQ(FastPow2.Table[32768], 1.4142135f);
}

// The table is built without calling pow for every entry; each entry is still pow's, rounded.
TEST(FastPow2Table, EveryEntryIsThePowerTakenInDoubleAndRounded) {
    for (int i = 0; i < VeryFastPow2::TableSize; ++i) {
        const float power = float(std::pow(2.0, double(i) * (1.0 / 65536.0)));
        ASSERT_EQ(Bits(FastPow2.Table[i]), Bits(power)) << "entry " << i;
        ASSERT_EQ(Bits(VeryFastPow2::Entry(i)), Bits(power)) << "entry " << i;
    }
}

TEST(FastPow2Lookup, ExactValuesAndStepBoundaries) {
    EXPECT_EQ(Pow2(0.0f), 1.0f);
    EXPECT_EQ(Pow2(1.0f), 2.0f);
    EXPECT_EQ(Pow2(10.0f), 1024.0f);
    EXPECT_EQ(Pow2(0.5f), FastPow2.Table[32768]);
    EXPECT_EQ(Pow2(0.5f), 1.4142135f);
    EXPECT_EQ(Pow2AtStartup, 8.0f);

    // Just under a whole number m: the last entry of [1, 2) scaled by 2^(m - 1).
    ASSERT_FLOAT_EQ(FastPow2.Table[65535], 1.99997890f);
    for (int m : {1, 2, 7, 64, 100, 127, 128}) {
        const float e = std::nextafter(float(m), 0.0f);
        EXPECT_EQ(Pow2(e), std::ldexp(FastPow2.Table[65535], m - 1)) << "m = " << m;
    }

    // Two exponents inside one 1/65536 step share a value; the next step is larger.
    const float a = float((3 * 65536 + 100.25) / 65536.0);
    const float b = float((3 * 65536 + 100.75) / 65536.0);
    const float c = float((3 * 65536 + 101.25) / 65536.0);
    ASSERT_NE(a, b);
    EXPECT_EQ(Pow2(a), Pow2(b));
    EXPECT_EQ(Pow2(a), 8.0f * FastPow2.Table[100]);
    EXPECT_GT(Pow2(c), Pow2(b));

    const float top = Pow2(127.99f);
    EXPECT_TRUE(std::isfinite(top));
    EXPECT_GT(top, 3.3e38f);
}

TEST(FastPow2Lookup, NeverAboveTheTruePowerAndLowByLessThanOneStep) {
    // 2^(1/65536) - 1: the largest relative shortfall that cutting the exponent can cause.
    const double step = std::exp2(1.0 / 65536.0) - 1.0;
    float previous = 0.0f;
    for (float e = 0.0f; e < 40.0f; e += 0.000731f) {
        const float y = Pow2(e);
        const double exact = std::exp2(double(e));
        const double relative = (double(y) - exact) / exact;
        ASSERT_LE(relative, 6.0e-8) << "e = " << e;  // at most the float rounding of the entry above
        ASSERT_GT(relative, -step - 6.0e-8) << "e = " << e;
        ASSERT_GE(y, previous) << "e = " << e;
        previous = y;
    }
}

TEST(InvLn2, IsTheFloatNearestOneOverLnTwo) {
    EXPECT_EQ(InvLn2, float(1.0 / std::log(2.0)));
    EXPECT_EQ(InvLn2, 1.44269502f);
    EXPECT_EQ(InvLn2AtStartup, InvLn2);
    // No other float is closer to the long double quotient.
    const long double exact = 1.0L / std::log(2.0L);
    EXPECT_LE(std::fabs((long double)InvLn2 - exact), std::fabs((long double)std::nextafter(InvLn2, 2.0f) - exact));
    EXPECT_LE(std::fabs((long double)InvLn2 - exact), std::fabs((long double)std::nextafter(InvLn2, 1.0f) - exact));
}

}  // namespace
}  // namespace morvik
