// Splitting radiance into log2 luminance and colour ratios.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "hdr/LogIntensity.h"
#include "planes/VectorPaths.h"

namespace morvik {
namespace {

struct TLogCase {
    const char* Name;
    float In[3];
    float Colour[3];
    float Intensity;
};

TEST(ComputeLogIntensity, LuminanceRatiosAndLogarithm) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float m128 = float(128.0 / 255.0 + 0.01), m64 = float(64.0 / 255.0 + 0.01), m32 = float(32.0 / 255.0 + 0.01);
    const TLogCase cases[] = {
        {"grey", {0.25f, 0.25f, 0.25f}, {1, 1, 1}, -2.0f},
        {"merge floor", {0.01f, 0.01f, 0.01f}, {1, 1, 1}, -6.6439f},
        {"white of a merge", {1.01f, 1.01f, 1.01f}, {1, 1, 1}, 0.0144f},
        // The merge of (128, 64, 32) at gamma 1: (0.5120, 0.2610, 0.1355) to four decimals.
        {"colour", {m128, m64, m32}, {1.5913f, 0.8112f, 0.4211f}, -1.6361f},
        {"red only", {2, 0, 0}, {3.3445f, 0, 0}, -0.7418f},
        {"no light", {0, 0, 0}, {0, 0, 0}, -300.0f},
        {"negative luminance", {-1, 0, 0}, {3.3445f, 0, 0}, -300.0f},
        {"not a number", {nan, 0, 0}, {nan, 0, 0}, -300.0f},
    };
    const int count = int(std::size(cases));
    TUniversalBmpBase<float> colour, intensity;
    colour.Allocate(count, 1, 3, 0, 0);
    intensity.Allocate(count, 1, 1, 0, 0);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) colour.Data[3 * i + c] = cases[i].In[c];

    ComputeLogIntensity(colour, intensity);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].Name);
        for (int c = 0; c < 3; ++c) {
            const float got = colour.Data[3 * i + c];
            if (std::isnan(cases[i].Colour[c])) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                EXPECT_NEAR(got, cases[i].Colour[c], 5e-5) << "channel " << c;
            }
        }
        EXPECT_NEAR(intensity.Data[i], cases[i].Intensity, 5e-5);
    }
}

// The formulas written out per pixel, for bit-for-bit comparison.
void ReferenceSplit(float* c, float& intensity) {
    const float y = float(0.299 * double(c[0]) + 0.587 * double(c[1]) + 0.114 * double(c[2]));
    if (y != 0.0f && !std::isnan(y)) {
        const float k = 1.0f / y;
        for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] * k;
    }
    // log2 as the natural logarithm times 1 / ln 2, that factor held as a float.
    const double invLn2 = double(float(1.0 / std::log(2.0)));
    intensity = double(y) >= 1e-100 ? float(std::log(double(y)) * invLn2) : -300.0f;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// On the plain paths and on the AVX2 ones.
class ComputeLogIntensityPaths : public testing::BothPaths {};
MORVIK_ON_BOTH_PATHS(ComputeLogIntensityPaths);

// Runs of every length up to 27 (whole groups of pixels and the ones left over) of random
// radiance over many octaves, with zeros, negative values, NaN, infinities and subnormal values
// among them.
TEST_P(ComputeLogIntensityPaths, RunsGiveTheBitsOfThePlainFormulas) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> octave(-40.0f, 40.0f);
    const float specials[] = {0.0f, -0.0f, -1.5f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), 1e-40f, 3e38f};
    for (std::size_t count = 1; count <= 27; ++count) {
        std::vector<float> rgb(3 * count), expected(3 * count);
        for (float& v : rgb) v = std::exp2(octave(random));
        for (std::size_t i = 0; i < rgb.size(); i += 5) rgb[i] = specials[(i / 5) % std::size(specials)];
        std::vector<float> intensity(count), expectedIntensity(count);
        expected = rgb;
        for (std::size_t i = 0; i < count; ++i) ReferenceSplit(expected.data() + 3 * i, expectedIntensity[i]);
        ComputeLogIntensityRun(rgb.data(), intensity.data(), count);
        for (std::size_t i = 0; i < rgb.size(); ++i)
            ASSERT_TRUE(SameBits(rgb[i], expected[i])) << "count " << count << ", value " << i;
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_TRUE(SameBits(intensity[i], expectedIntensity[i])) << "count " << count << ", pixel " << i;
    }
}

// Grey pixels whose luminance sweeps every octave of the floats (every 1021st bit pattern from the
// smallest subnormal to the largest float) and densely the octaves around 1, where the logarithm
// is smallest: the intensities are the run-time library's logarithm's, bit for bit (on the AVX2
// path, the lanes it computes by its own series and the few it hands back to the library).
TEST_P(ComputeLogIntensityPaths, LogarithmsOfEveryOctaveHaveTheLibrarysBits) {
    std::vector<float> grey;
    const auto add = [&](std::uint32_t from, std::uint32_t to, std::uint32_t step) {
        for (std::uint64_t bits = from; bits < to; bits += step) {
            float v;
            const std::uint32_t b = std::uint32_t(bits);
            std::memcpy(&v, &b, sizeof v);
            grey.push_back(v);
        }
    };
    add(1, 0x7F800000u, 1021);            // every octave
    add(0x3E800000u, 0x40800000u, 13);    // [1/4, 4)
    const std::size_t count = grey.size();
    std::vector<float> rgb(3 * count), intensity(count);
    for (std::size_t i = 0; i < count; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
    std::vector<float> expected = rgb;
    std::vector<float> expectedIntensity(count);
    for (std::size_t i = 0; i < count; ++i) ReferenceSplit(expected.data() + 3 * i, expectedIntensity[i]);
    ComputeLogIntensityRun(rgb.data(), intensity.data(), count);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < count; ++i) wrong += SameBits(intensity[i], expectedIntensity[i]) ? 0 : 1;
    EXPECT_EQ(wrong, 0u) << "of " << count;
}

float FloatOfBits(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::uint32_t BitsOfFloat(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Grey pixels (whose luminance is their value) of the luminances where a table and a short
// series in place of the library's logarithm could go wrong first, in one run of a length that is
// no whole number of vector steps; their intensities must be the library's, bit for bit:
//   the edges of the table's intervals of the mantissa (1 + i/128 and 181/256 + j/256) and the
//   floats two units either side, in octaves from the subnormal floats to the largest;
//   the ends of the floats: the smallest subnormal, the largest subnormal, the smallest normal
//   float, the largest float and their neighbours;
//   the luminances whose logarithm lies closest to a point halfway between two floats (within
//   2^-36 of it, relatively), where the rounding of any other double than the library's could
//   fall on the other side, and of which a vector path must hand some back to the library.
TEST_P(ComputeLogIntensityPaths, LogarithmsNearTheEdgesOfTheTableAndOfRoundingHaveTheLibrarysBits) {
    std::vector<float> grey;
    for (const int octave : {-140, -127, -126, -60, -2, -1, 0, 1, 2, 40, 127}) {
        const auto add = [&](double mantissa) {
            const std::uint32_t edge = BitsOfFloat(float(std::ldexp(mantissa, octave)));
            for (std::uint32_t b = edge - 2; b <= edge + 2; ++b) grey.push_back(FloatOfBits(b));
        };
        for (int i = 0; i < 128; ++i) add(1.0 + i / 128.0);
        for (int j = 0; j < 75; ++j) add((181 + j) / 256.0);
    }
    for (const std::uint32_t bits : {0x00000001u, 0x00000002u, 0x007FFFFEu, 0x007FFFFFu, 0x00800000u, 0x00800001u,
                                     0x7F7FFFFEu, 0x7F7FFFFFu, 0x3F7FFFFFu, 0x3F800000u, 0x3F800001u})
        grey.push_back(FloatOfBits(bits));
    const double invLn2 = double(float(1.0 / std::log(2.0)));
    // Every float next to 1, where the series runs longest (its r is largest there), and floats
    // spread over all octaves.
    std::size_t nearHalfway = 0;
    const auto addNearHalfway = [&](std::uint32_t from, std::uint32_t to, std::uint32_t step) {
        for (std::uint32_t bits = from; bits < to; bits += step) {
            const double q = std::log(double(FloatOfBits(bits))) * invLn2;
            const double margin = std::fabs(q) * 0x1p-36;
            if (float(q - margin) != float(q + margin)) {
                grey.push_back(FloatOfBits(bits));
                ++nearHalfway;
            }
        }
    };
    addNearHalfway(0x3F7F0000u, 0x3F820000u, 1);  // [1 - 2^-8, 1 + 2^-6)
    addNearHalfway(1, 0x7F800000u, 2609);
    ASSERT_GT(nearHalfway, 300u);
    if (grey.size() % 8 == 0) grey.push_back(3.0f);
    const std::size_t count = grey.size();
    std::vector<float> rgb(3 * count), intensity(count);
    for (std::size_t i = 0; i < count; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
    std::vector<float> expected = rgb;
    std::vector<float> expectedIntensity(count);
    for (std::size_t i = 0; i < count; ++i) ReferenceSplit(expected.data() + 3 * i, expectedIntensity[i]);
    ComputeLogIntensityRun(rgb.data(), intensity.data(), count);
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_TRUE(SameBits(intensity[i], expectedIntensity[i])) << "luminance " << grey[i] << " (bits "
                                                                   << std::hex << BitsOfFloat(grey[i]) << ")";
    for (std::size_t i = 0; i < rgb.size(); ++i) ASSERT_TRUE(SameBits(rgb[i], expected[i])) << "value " << i;
}

TEST(ComputeLogIntensity, RefusesAnIntensityPlaneOfAnotherSize) {
    TUniversalBmpBase<float> colour, intensity;
    colour.Allocate(4, 2, 3, 0, 0);
    intensity.Allocate(4, 1, 1, 0, 0);
    EXPECT_THROW(ComputeLogIntensity(colour, intensity), std::invalid_argument);
}

}  // namespace
}  // namespace morvik
