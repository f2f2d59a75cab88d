// The one-dimensional kernels of the bilateral grid: coefficients, responses and batch layout.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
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

// The recursive kernels smooth the two runs of levels of a grid cell at once; these run a line
// as the first of the two, beside a line of noise.
using PairKernel = void (*)(float*, float*, float*, int);
Line RunBesideNoise(PairKernel kernel, Line x) {
    Line beside(x.size()), scratch(2 * x.size());
    testing::Noise noise(5);
    for (float& v : beside) v = noise.Next();
    kernel(x.data(), beside.data(), scratch.data(), int(x.size()));
    return x;
}
Line Ema(Line x) { return RunBesideNoise(EmaSmooth, std::move(x)); }
Line TripleEma(Line x) { return RunBesideNoise(TripleEmaSmooth, std::move(x)); }

// A batch of lines laid out as for ThreeTapSmooth, smoothed by a recursive kernel: each line
// gathered into a run, the runs smoothed two at a time (the last one, when it has no partner,
// beside a copy of itself) and put back.
void SmoothBatchInPairs(PairKernel kernel, float* p, int count, int step, int innerCount, int innerStride,
                        int outerCount, int outerStride) {
    std::vector<float*> starts;
    for (int i = 0; i < outerCount; ++i) {
        for (int j = 0; j < innerCount; ++j) {
            starts.push_back(p + std::ptrdiff_t(i) * outerStride + std::ptrdiff_t(j) * innerStride);
        }
    }
    const std::size_t n = std::size_t(count);
    Line first(n), second(n), scratch(2 * n);
    for (std::size_t l = 0; l < starts.size(); l += 2) {
        float* a = starts[l];
        float* b = l + 1 < starts.size() ? starts[l + 1] : a;
        for (std::size_t k = 0; k < n; ++k) {
            first[k] = a[k * std::size_t(step)];
            second[k] = b[k * std::size_t(step)];
        }
        kernel(first.data(), second.data(), scratch.data(), count);
        for (std::size_t k = 0; k < n; ++k) {
            a[k * std::size_t(step)] = first[k];
            b[k * std::size_t(step)] = second[k];
        }
    }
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

// The three kernels on one line as their definitions read, every product, sum and state a float
// (the build contracts nothing into fused multiply-adds), each sum added from left to right.
Line PlainThreeTap(const Line& x) {
    const std::size_t n = x.size();
    if (n < 2) return x;
    // The end weights for s = 0.29 as published with the kernel.
    EXPECT_EQ(SpatialWeight, 0.29f);
    const float s = SpatialWeight, d = 1.0f - 2.0f * s, e0 = 0.59154934f, e1 = 0.4084507f;
    Line y(n);
    y[0] = e0 * x[0] + e1 * x[1];
    for (std::size_t k = 1; k + 1 < n; ++k) y[k] = d * x[k] + s * x[k - 1] + s * x[k + 1];
    y[n - 1] = e0 * x[n - 1] + e1 * x[n - 2];
    return y;
}

Line PlainEma(const Line& x) {
    const float G = EmaGain, A = EmaPole, B = EmaInputWeight;
    const std::size_t n = x.size();
    Line f(n), y(n);
    f[0] = G * x[0];
    for (std::size_t k = 1; k < n; ++k) f[k] = B * x[k] + A * f[k - 1];
    float b = G * x[n - 1];
    y[n - 1] = f[n - 1] + b;
    for (std::size_t k = n - 1; k-- > 0;) {
        b = B * x[k + 1] + A * b;
        y[k] = f[k] + b;
    }
    return y;
}

Line PlainTripleEma(const Line& x) {
    const float* p = TriplePoles;
    const float* B = TripleInputWeights;
    const float* S = TripleInit;
    const std::size_t n = x.size();
    Line forward(n), y(n);
    float f[3], b[3];
    for (int i = 0; i < 3; ++i) f[i] = S[i] * x[0];
    forward[0] = f[0] + f[1] + f[2];
    for (std::size_t k = 1; k < n; ++k) {
        for (int i = 0; i < 3; ++i) f[i] = B[i] * x[k] + p[i] * f[i];
        forward[k] = f[0] + f[1] + f[2];
    }
    for (int i = 0; i < 3; ++i) b[i] = S[i] * x[n - 1];
    y[n - 1] = forward[n - 1] + (b[0] + b[1] + b[2]);
    for (std::size_t k = n - 1; k-- > 0;) {
        for (int i = 0; i < 3; ++i) b[i] = B[i] * x[k + 1] + p[i] * b[i];
        y[k] = forward[k] + (b[0] + b[1] + b[2]);
    }
    return y;
}

TEST(SmoothingKernels, PlainLinesMatchTheWorkedExamples) {
    // The references themselves, against the published numbers.
    EXPECT_EQ(PlainThreeTap({0, 0, 1, 0, 0}), (Line{0, 0.29f, 0.42000002f, 0.29f, 0}));
    const Line ema = PlainEma(Impulse(61, 30));
    EXPECT_EQ(ema[29], 0.25f);
    EXPECT_EQ(ema[31], 0.125f);
    EXPECT_EQ(PlainEma({-3.5f}), (Line{-3.5f}));
    EXPECT_NEAR(PlainTripleEma({2.0f})[0], 2.0f * 25.622f, 4e-3);
    EXPECT_NEAR(PlainTripleEma(Impulse(100, 40))[40 + 16], 0.2494f, 6e-5);
}

// A batch must filter exactly the lines it describes, each as the kernel's definition gives it
// for that line alone, and touch nothing else, whichever of the kernels' inner paths (lines far
// apart or adjacent in memory) it takes.
TEST(SmoothingKernels, BatchesFilterEachLineAsItsDefinitionReads) {
    // A W x H grid of cells with D levels: the three layouts that the bilateral grid uses, and
    // two that leave samples between their lines.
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
        {"lines of one sample", 1, 1, 6, 3, 2, 40},
    };
    using Kernel = void (*)(float*, float*, const Layout&);
    const struct {
        const char* name;
        Kernel run;
        Line (*plain)(const Line&);
    } kernels[] = {
        {"three-tap",
         [](float* p, float*, const Layout& l) {
             ThreeTapSmooth(p, l.count, l.step, l.innerCount, l.innerStride, l.outerCount, l.outerStride);
         },
         PlainThreeTap},
        {"EMA",
         [](float* p, float*, const Layout& l) {
             SmoothBatchInPairs(EmaSmooth, p, l.count, l.step, l.innerCount, l.innerStride, l.outerCount,
                                l.outerStride);
         },
         PlainEma},
        {"triple EMA",
         [](float* p, float*, const Layout& l) {
             SmoothBatchInPairs(TripleEmaSmooth, p, l.count, l.step, l.innerCount, l.innerStride, l.outerCount,
                                l.outerStride);
         },
         PlainTripleEma},
    };
    for (const auto& kernel : kernels) {
        for (const Layout& layout : layouts) {
            Line batch = grid, expected = grid, scratch(std::size_t(layout.count));
            kernel.run(batch.data(), scratch.data(), layout);
            for (int i = 0; i < layout.outerCount; ++i) {
                for (int j = 0; j < layout.innerCount; ++j) {
                    const std::size_t start = std::size_t(layout.Start(i, j));
                    Line line(std::size_t(layout.count));
                    for (std::size_t k = 0; k < line.size(); ++k) line[k] = grid[start + k * std::size_t(layout.step)];
                    const Line smoothed = kernel.plain(line);
                    for (std::size_t k = 0; k < line.size(); ++k)
                        expected[start + k * std::size_t(layout.step)] = smoothed[k];
                }
            }
            EXPECT_EQ(batch, expected) << kernel.name << ", " << layout.name;
            if (layout.count > 1 || std::string(kernel.name) == "triple EMA") {
                EXPECT_NE(batch, grid) << kernel.name << ", " << layout.name;
            }
        }
    }
}

}  // namespace
}  // namespace morvik
