// The one-dimensional kernels of the bilateral grid: coefficients, responses and batch layout.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filter/SmoothingKernels.h"
#include "SyntheticPlanes.h"

namespace morvik {
namespace {

using Line = std::vector<float>;

Line ThreeTap(Line x) {
    ThreeTapSmooth(x.data(), int(x.size()), 1, 1, 0, 1, 0);
    return x;
}
Line Ema(Line x) {
    Line scratch(x.size());
    EmaSmooth(x.data(), scratch.data(), int(x.size()), 1, 1, 0, 1, 0);
    return x;
}
Line TripleEma(Line x) {
    Line scratch(x.size());
    TripleEmaSmooth(x.data(), scratch.data(), int(x.size()), 1, 1, 0, 1, 0);
    return x;
}

Line Impulse(std::size_t size, std::size_t at) {
    Line x(size, 0.0f);
    x[at] = 1.0f;
    return x;
}

// Sets SpatialWeight for one test and puts the start-up value back afterwards.
class SpatialWeightOverride {
public:
    explicit SpatialWeightOverride(float s) : saved_(SpatialWeight) { SpatialWeight = s; }
    ~SpatialWeightOverride() { SpatialWeight = saved_; }

private:
    float saved_;
};

TEST(SmoothingCoefficients, AreDerivedBeforeMainRuns) {
    EXPECT_EQ(SpatialWeightDefault, 0.29f);
    EXPECT_EQ(SpatialWeight, SpatialWeightDefault);
    EXPECT_EQ(EmaInputWeight, 0.25f);
    const float init[3] = {26.044102f, -15.814059f, 2.5809581f};
    const float input[3] = {3.9f, -3.9f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TripleInit[i], init[i]) << i;
        EXPECT_NEAR(TripleInputWeights[i], input[i], 1e-6) << i;
    }
}

TEST(ThreeTapSmooth, MatchesTheWorkedExamples) {
    EXPECT_EQ(ThreeTap({0, 0, 1, 0, 0}), (Line{0, 0.29f, 0.42000002f, 0.29f, 0}));
    EXPECT_EQ(ThreeTap({1, 0}), (Line{0.59154934f, 0.4084507f}));
    EXPECT_EQ(ThreeTap({0, 1}), (Line{0.4084507f, 0.59154934f}));
    EXPECT_EQ(ThreeTap({-7.25f}), (Line{-7.25f}));
    // Every output is built from the input samples, not from already smoothed neighbours.
    EXPECT_EQ(ThreeTap({1, 0, 0}), (Line{0.59154934f, 0.29f, 0}));
}

TEST(ThreeTapSmooth, ZeroWeightLeavesLinesUntouched) {
    SpatialWeightOverride zero(0.0f);
    const Line x = {3, -1, 4, 1, -5, 9};
    EXPECT_EQ(ThreeTap(x), x);
}

TEST(EmaSmooth, KeepsConstantsAndSpreadsAnImpulseAroundKPlusHalf) {
    EXPECT_EQ(Ema(Line(9, 2.75f)), Line(9, 2.75f));
    EXPECT_EQ(Ema({-3.5f}), (Line{-3.5f}));
    const Line y = Ema(Impulse(61, 30));
    EXPECT_EQ(y[30], 0.25f);
    EXPECT_EQ(y[29], 0.25f);
    EXPECT_EQ(y[31], 0.125f);
    EXPECT_EQ(y[28], 0.125f);
    EXPECT_EQ(y[32], 0.0625f);
    EXPECT_EQ(y[27], 0.0625f);
    float total = 0.0f;
    for (float v : y) total += v;
    EXPECT_NEAR(total, 1.0f, 1e-5);
}

TEST(TripleEmaSmooth, GainOnConstantAndSingleSampleLines) {
    for (float v : Line(TripleEma(Line(40, 1.0f)))) EXPECT_NEAR(v, 25.622f, 2e-3);
    EXPECT_NEAR(TripleEma({2.0f})[0], 2.0f * 25.622f, 4e-3);
}

TEST(TripleEmaSmooth, ForwardResponseIsAFlatToppedBell) {
    // A unit sample at k gives h(j) at k + j (forward pass) and h(j) at k - 1 - j (backward).
    const std::size_t k = 40;
    const Line y = TripleEma(Impulse(100, k));
    const struct {
        std::size_t j;
        float h;
    } table[] = {{0, 1.0000f},  {1, 0.9903f},  {2, 0.9811f},  {3, 0.9594f},  {4, 0.9226f},  {5, 0.8727f},
                 {6, 0.8132f},  {7, 0.7480f},  {8, 0.6803f},  {9, 0.6129f},  {10, 0.5478f}, {16, 0.2494f},
                 {22, 0.1023f}, {31, 0.0249f}};
    for (const auto& row : table) {
        EXPECT_NEAR(y[k + row.j], row.h, 6e-5) << "j = " << row.j;
        EXPECT_NEAR(y[k - 1 - row.j], row.h, 6e-5) << "j = " << row.j;
    }
}

// A batch must filter exactly the lines it describes, each as if it were alone, whichever
// of the kernels' inner paths (lines far apart or adjacent in memory) it takes.
TEST(SmoothingKernels, BatchesFilterEachLineAsOnItsOwn) {
    // A W x H grid of cells with D levels: the three layouts that the bilateral grid uses.
    const int W = 5, H = 4, D = 70;
    Line grid(std::size_t(W) * H * D);
    testing::Noise noise(7);
    for (float& v : grid) v = noise.Next();

    struct Layout {
        const char* name;
        int count, step, innerCount, innerStride, outerCount, outerStride;
        // Address of sample 0 of line (i, j).
        int Start(int i, int j) const { return i * outerStride + j * innerStride; }
    };
    const Layout layouts[] = {
        {"levels of a cell", D, 1, W * H, D, 1, 0},
        {"along rows of cells", W, D, D, 1, H, W * D},
        {"along columns of cells", H, W * D, D, 1, W, D},
        {"strided groups", H, W * D, 3, 2, 2, 5},
    };
    using Kernel = void (*)(float*, float*, const Layout&);
    const struct {
        const char* name;
        Kernel run;
    } kernels[] = {
        {"three-tap", [](float* p, float*, const Layout& l) {
             ThreeTapSmooth(p, l.count, l.step, l.innerCount, l.innerStride, l.outerCount, l.outerStride);
         }},
        {"EMA", [](float* p, float* s, const Layout& l) {
             EmaSmooth(p, s, l.count, l.step, l.innerCount, l.innerStride, l.outerCount, l.outerStride);
         }},
        {"triple EMA", [](float* p, float* s, const Layout& l) {
             TripleEmaSmooth(p, s, l.count, l.step, l.innerCount, l.innerStride, l.outerCount, l.outerStride);
         }},
    };
    for (const auto& kernel : kernels) {
        for (const Layout& layout : layouts) {
            Line batch = grid, oneByOne = grid, scratch(std::size_t(layout.count));
            kernel.run(batch.data(), scratch.data(), layout);
            const Layout single = {"", layout.count, layout.step, 1, 0, 1, 0};
            for (int i = 0; i < layout.outerCount; ++i) {
                for (int j = 0; j < layout.innerCount; ++j) {
                    kernel.run(oneByOne.data() + layout.Start(i, j), scratch.data(), single);
                }
            }
            EXPECT_EQ(batch, oneByOne) << kernel.name << ", " << layout.name;
            EXPECT_NE(batch, grid) << kernel.name << ", " << layout.name;
        }
    }
}

}  // namespace
}  // namespace morvik
