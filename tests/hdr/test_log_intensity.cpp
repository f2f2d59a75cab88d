// Splitting radiance into log2 luminance and colour ratios.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "hdr/LogIntensity.h"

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

TEST(ComputeLogIntensity, RefusesAnIntensityPlaneOfAnotherSize) {
    TUniversalBmpBase<float> colour, intensity;
    colour.Allocate(4, 2, 3, 0, 0);
    intensity.Allocate(4, 1, 1, 0, 0);
    EXPECT_THROW(ComputeLogIntensity(colour, intensity), std::invalid_argument);
}

}  // namespace
}  // namespace morvik
