// Checks over every one of the 2^32 float bit patterns: the branch-free byte conversion against
// its branching form, the natural look's two end weights summing to 1, the sRGB codes of a row
// against those of each value, the codes of 2^z read from z (both forms) against those of
// PolyExp2(z), and the AVX2 block loop of the tone mapper's Pow2 against the scalar lookup. Spread
// over all threads: together some 5 s on an AMD EPYC with 15 processors visible, some 50 s of
// processor time (`time build/tests/tonemap/test_every_float`).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/PolynomialLog2.h"
#include "planes/VectorPaths.h"
#include "tonemap/DisplayBytes.h"
#include "tonemap/SrgbEncode.h"
#include "tonemap/SrgbEncodeExp2.h"
#include "tonemap/ToneMap.h"
#include "tonemap/VeryFastPow2.h"

namespace morvik {
namespace {

// Patterns per piece of work; a piece is the unit that one thread takes at a time.
constexpr std::uint32_t PieceBits = 16;
constexpr std::uint32_t PieceSize = std::uint32_t(1) << PieceBits;
constexpr std::int64_t Pieces = std::int64_t(1) << (32 - PieceBits);

// Built with the sanitizers, the sweeps run some six times slower (every 16th piece takes about
// 1 s on the same 15 processors, 15 s of processor time, in build-asan), and what the sanitizers
// look for, memory and undefined behaviour, shows on any share of the patterns. There the sweeps take every 16th piece; the
// ordinary build checks every pattern.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t PieceStep = 16;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::int64_t PieceStep = 16;
#else
constexpr std::int64_t PieceStep = 1;
#endif
#else
constexpr std::int64_t PieceStep = 1;
#endif

float FloatOfBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// What a sweep found: how many patterns disagreed and the lowest of them.
struct Disagreement {
    std::uint64_t count = 0;
    std::uint32_t first = std::numeric_limits<std::uint32_t>::max();
};

// Runs Check{}(first pattern of a piece, disagreement) on every piece of the 2^32 patterns, in
// parallel with one Check per thread, and folds what the pieces found.
template <typename Check>
Disagreement OverEveryPattern() {
    Disagreement total;
#pragma omp parallel
    {
        Check check;
        Disagreement mine;
#pragma omp for schedule(dynamic, 16)
        for (std::int64_t piece = 0; piece < Pieces; piece += PieceStep) check(std::uint32_t(piece) << PieceBits, mine);
#pragma omp critical
        {
            total.count += mine.count;
            if (mine.first < total.first) total.first = mine.first;
        }
    }
    return total;
}

void Note(Disagreement& d, std::uint32_t bits) {
    ++d.count;
    if (bits < d.first) d.first = bits;
}

// The conversion as the branching code it stands for.
unsigned char BranchingByte(float x) {
    if (!(x >= 0.0f)) return 0;
    if (x >= 255.0f) return 255;
    return static_cast<unsigned char>(int(x));
}

struct ByteCheck {
    void operator()(std::uint32_t start, Disagreement& mine) const {
        for (std::uint32_t j = 0; j < PieceSize; ++j) {
            const float x = FloatOfBits(start + j);
            const unsigned char expected = BranchingByte(x);
            if (TruncateBitsToByte(x) != expected || DisplayByte(x) != expected) Note(mine, start + j);
        }
    }
};

TEST(EveryFloat, BothByteConversionsGiveTheByteOfTheBranchingForm) {
    const Disagreement d = OverEveryPattern<ByteCheck>();
    EXPECT_EQ(d.count, 0u) << "first disagreeing pattern 0x" << std::hex << d.first;
}

// The natural look's weights of a pixel's two ends, w and 1 - w for w clamped into 0 .. 1, sum to
// exactly 1: the vector render leaves out a saturation or balance of 1 at both ends on that.
struct EndWeightCheck {
    void operator()(std::uint32_t start, Disagreement& mine) const {
        for (std::uint32_t j = 0; j < PieceSize; ++j) {
            const float w = FloatOfBits(start + j);
            if (!(w >= 0.0f && w <= 1.0f)) continue;
            const float v = 1.0f - w;
            if (std::bit_cast<std::uint32_t>(1.0f * v + 1.0f * w) != std::bit_cast<std::uint32_t>(1.0f)) Note(mine, start + j);
        }
    }
};

TEST(EveryFloat, TheNaturalLooksEndWeightsSumToOne) {
    const Disagreement d = OverEveryPattern<EndWeightCheck>();
    EXPECT_EQ(d.count, 0u) << "first disagreeing pattern 0x" << std::hex << d.first;
}

// The sRGB codes of a row (EncodeSrgbRow, eight at a time with AVX2) against the code of each
// value stated plainly.
struct SrgbCheck {
    void operator()(std::uint32_t start, Disagreement& mine) {
        for (std::uint32_t j = 0; j < PieceSize; ++j) values[j] = FloatOfBits(start + j);
        EncodeSrgbRow(values.data(), std::int32_t(PieceSize), codes.data());
        for (std::uint32_t j = 0; j < PieceSize; ++j)
            if (codes[j] != SrgbCodeOf(table, values[j])) Note(mine, start + j);
    }
    const TSrgbTable& table = SrgbTable();
    std::vector<float> values = std::vector<float>(PieceSize);
    std::vector<unsigned char> codes = std::vector<unsigned char>(PieceSize);
};

// The plain row is SrgbCodeOf itself: the AVX2 form is the one to check.
TEST(EveryFloat, TheSrgbCodesOfARowAreThoseOfEachValue) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: the row is SrgbCodeOf itself";
    const Disagreement d = OverEveryPattern<SrgbCheck>();
    EXPECT_EQ(d.count, 0u) << "first disagreeing pattern 0x" << std::hex << d.first;
}

// The sRGB codes of 2^z taken from z (EncodeSrgbExp2Row: SrgbExp2CodeOf, or eight at a time with
// AVX2) against the code of PolyExp2(z), the value the render would otherwise form and encode.
struct SrgbExp2Check {
    void operator()(std::uint32_t start, Disagreement& mine) {
        for (std::uint32_t j = 0; j < PieceSize; ++j) values[j] = FloatOfBits(start + j);
        EncodeSrgbExp2Row(values.data(), std::int32_t(PieceSize), codes.data());
        for (std::uint32_t j = 0; j < PieceSize; ++j)
            if (codes[j] != SrgbCodeOf(table, PolyExp2(values[j]))) Note(mine, start + j);
    }
    const TSrgbTable& table = SrgbTable();
    std::vector<float> values = std::vector<float>(PieceSize);
    std::vector<unsigned char> codes = std::vector<unsigned char>(PieceSize);
};

// Both forms of the table's reading: the plain one, which the plain render takes, and the AVX2 one.
TEST(EveryFloat, TheSrgbCodesOfExponentsAreThoseOfTheirPowers) {
    AllowAvx2(false);
    const Disagreement plain = OverEveryPattern<SrgbExp2Check>();
    AllowAvx2(true);
    EXPECT_EQ(plain.count, 0u) << "plain: first disagreeing pattern 0x" << std::hex << plain.first;
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: the plain form is the only one";
    ASSERT_TRUE(UseAvx2());
    const Disagreement d = OverEveryPattern<SrgbExp2Check>();
    EXPECT_EQ(d.count, 0u) << "AVX2: first disagreeing pattern 0x" << std::hex << d.first;
}

// MapToneMapPixels with neutral settings, gamma 1, strength 0, a smallest t of 0, no
// normalisation (black point 0, scale 1) and ratios of 1: every output value is then 1 x Pow2(e)
// of the pixel's log intensity e, through the block loop that ToneMap runs.
struct Pow2Check {
    Pow2Check() {
        object.Gamma = 1.0f;
        object.Strength = 0.0f;
        object.Filtered.Allocate(int(PieceSize), 1, 1, 0, 0);
        std::fill(object.Filtered.Data, object.Filtered.Data + PieceSize, 0.0f);
        logPlane.Allocate(int(PieceSize), 1, 1, 0, 0);
        ratios.Allocate(int(PieceSize), 1, 3, 0, 0);
        std::fill(ratios.Data, ratios.Data + 3 * PieceSize, 1.0f);
        out.Allocate(int(PieceSize), 1, 3, 0, 0);
    }
    void operator()(std::uint32_t start, Disagreement& mine) {
        const TToneMapScan scan;  // MinT 0, no colour steps, Lowest 0, K 1, OutputScale 1
        for (std::uint32_t j = 0; j < PieceSize; ++j) logPlane.Data[j] = FloatOfBits(start + j);
        MapToneMapPixels(object, logPlane, ratios.Data, scan, 0, PieceSize, out.Data);
        for (std::uint32_t j = 0; j < PieceSize; ++j) {
            // The product with the ratio read back, as the tone mapper forms it (it turns a
            // signalling NaN among the lookup's results into a quiet one).
            const float expected = ratios.Data[3 * j] * Pow2(FloatOfBits(start + j));
            if (std::bit_cast<std::uint32_t>(out.Data[3 * j]) != std::bit_cast<std::uint32_t>(expected))
                Note(mine, start + j);
        }
    }
    BilateralFilteredIntensity object;
    TFloatPlane logPlane, ratios, out;
};

// The AVX2 form of the block loop is the one to check: the plain form is the scalar lookup itself.
TEST(EveryFloat, TheToneMappersVectorPow2GivesTheScalarLookupsBits) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: the block loop is the scalar lookup";
    ASSERT_TRUE(UseAvx2());
    const Disagreement d = OverEveryPattern<Pow2Check>();
    EXPECT_EQ(d.count, 0u) << "first disagreeing exponent pattern 0x" << std::hex << d.first;
}

}  // namespace
}  // namespace morvik
