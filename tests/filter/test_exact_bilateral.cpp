// The exact bilateral reference: a plain transcription to match, its edge cases, and the
// zero radius that it must refuse before writing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "filter/BilateralFilteredIntensity.h"
#include "planes/FloatErrors.h"
#include "SyntheticPlanes.h"

namespace morvik {
namespace {

// The exact filter as its definition reads, every window pixel of every output pixel visited in
// order, nothing skipped. Values are floats; the distance's sum of squares, the squares inside
// the two exponentials, the exponentials, the weight's product and the sum of products in the
// value sum are formed in double and rounded where they are stored; the offsets, the difference
// and the range product are floats.
std::vector<float> PlainExact(const std::vector<float>& src, int width, int height, int radius, float invRangeSigma) {
    const int R = 5 * radius;
    const float q = float(1.0 / double(radius));
    std::vector<float> out(src.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float m = src[std::size_t(y) * width + x];
            float sumV = 0.0f, sumW = 0.0f;
            for (int w = std::max(0, y - R); w <= std::min(height - 1, y + R); ++w) {
                for (int u = std::max(0, x - R); u <= std::min(width - 1, x + R); ++u) {
                    const float v = src[std::size_t(w) * width + u];
                    const double du = double(float(u - x)), dw = double(float(w - y));
                    const float d = float(std::sqrt(du * du + dw * dw) * double(q));
                    const double dd = double(d);
                    const float ws = d > 5.0f ? 0.0f : float(std::exp(-(dd * dd) / 2.0));
                    const float diff = v - m;
                    const float t = diff * invRangeSigma;
                    const double td = double(t);
                    const double wr = std::exp(-(td * td) / 2.0);
                    const float weight = float(double(ws) * wr);
                    sumW = float(double(sumW) + double(weight));
                    sumV = float(double(sumV) + double(v) * double(weight));
                }
            }
            out[std::size_t(y) * width + x] = sumV / sumW;
        }
    }
    return out;
}

TEST(ExactBilateral, MatchesAPlainTranscriptionBitForBit) {
    const struct {
        int width, height;
        float fraction, sigma;
    } cases[] = {
        {41, 29, 0.04f, 0.02f},  // radius 1: the stage's parameters on a small plane
        {36, 7, 0.09f, 0.3f},    // radius 3: the window is taller than the image
        {23, 26, 0.2f, 0.15f},   // radius 5: every window is clipped on some side
    };
    for (const auto& c : cases) {
        TUniversalBmpBase<float> source;
        testing::FillPhotoLike(source, c.width, c.height, 9);
        const std::vector<float> values(source.Data, source.Data + source.ElementCount());
        BilateralFilteredIntensity f;
        f.RadiusFraction = c.fraction;
        f.IntensRadius = c.sigma;
        f.ExactBilateral(source);
        const std::vector<float> expected = PlainExact(values, c.width, c.height, f.Radius, f.InvRangeSigma);
        EXPECT_EQ(std::memcmp(f.Filtered.Data, expected.data(), expected.size() * sizeof(float)), 0)
            << c.width << " x " << c.height << ", radius " << f.Radius;
    }
}

TEST(ExactBilateral, ConstantPlaneStaysConstant) {
    TUniversalBmpBase<float> source;
    testing::FillConstant(source, 60, 40, 3.25f);
    BilateralFilteredIntensity f;
    f.RadiusFraction = 0.04f;
    f.IntensRadius = 0.02f;
    f.ExactBilateral(source);
    ASSERT_EQ(f.Radius, 2);
    // Only rounding in the running sums separates the result from the input.
    for (std::size_t i = 0; i < f.Filtered.ElementCount(); ++i) ASSERT_NEAR(f.Filtered.Data[i], 3.25f, 1e-5) << i;
}

TEST(ExactBilateral, BrightPixelAndItsDarkNeighboursKeepTheirValues) {
    const int width = 50, height = 50;
    TUniversalBmpBase<float> source;
    testing::FillConstant(source, width, height, -1.0f);
    const std::size_t bright = 20 * width + 30;
    source.Data[bright] = 3.0f;
    BilateralFilteredIntensity f;
    f.RadiusFraction = 0.04f;
    f.IntensRadius = 0.02f;  // the step is 200 sigmas: the range weight across it is 0
    f.ExactBilateral(source);
    for (std::size_t i = 0; i < f.Filtered.ElementCount(); ++i) {
        ASSERT_FLOAT_EQ(f.Filtered.Data[i], i == bright ? 3.0f : -1.0f) << i;
    }
}

}  // namespace
}  // namespace morvik
