// How close the fast filter comes to the exact one on a photograph-like plane, and that
// splitting the work over threads changes no bit of either result.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "filter/BilateralFilteredIntensity.h"
#include "planes/VectorPaths.h"
#include "SyntheticPlanes.h"

namespace morvik {
namespace {

void UseStageParameters(BilateralFilteredIntensity& f) {
    f.RadiusFraction = 0.04f;
    f.IntensRadiusPerSpan = 0.0f;
    f.IntensRadius = 0.02f;
}

// 10 log10(range^2 N / sum of squared differences), range = max - min of the reference.
double Psnr(const std::vector<float>& reference, const float* test) {
    const auto [lo, hi] = std::minmax_element(reference.begin(), reference.end());
    const double range = double(*hi) - double(*lo);
    double squares = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double d = double(test[i]) - double(reference[i]);
        squares += d * d;
    }
    return 10.0 * std::log10(range * range * double(reference.size()) / squares);
}

// Runs `body` with `threads` OpenMP threads and puts the previous count back.
template <typename Body>
void WithThreads(int threads, Body&& body) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    body();
    omp_set_num_threads(saved);
}

TEST(FilterAccuracy, FastFilterIsCloseToTheExactOne) {
    const int width = 240, height = 180;  // radius 9, window 91 x 91
    TUniversalBmpBase<float> source;
    testing::FillPhotoLike(source, width, height, 2024);
    const std::vector<float> input(source.Data, source.Data + source.ElementCount());
    // The stage's 0.02 EV, and a range sigma wide enough to smooth the texture away.
    const struct {
        float sigma;
        double minPsnr[4];  // per variant below: the measured figure less a small margin
    } sigmas[] = {
        // Measured: 83.75, 82.96, 82.37, 81.23 dB (unfiltered input 71.57 dB).
        {0.02f, {83.2, 82.4, 81.8, 80.7}},
        // Measured: 58.47, 57.54, 64.36, 62.49 dB (unfiltered input 41.17 dB).
        {0.3f, {58.0, 57.0, 63.8, 62.0}},
    };
    const struct {
        bool tripleEma, lanczos;
        const char* name;
    } variants[] = {
        {false, false, "EMA, bilinear"},
        {false, true, "EMA, Lanczos"},
        {true, false, "Triple EMA, bilinear"},
        {true, true, "Triple EMA, Lanczos"},
    };
    for (const auto& s : sigmas) {
        BilateralFilteredIntensity f;
        UseStageParameters(f);
        f.IntensRadius = s.sigma;
        f.ExactBilateral(source);
        ASSERT_EQ(f.Radius, 9);
        const std::vector<float> exact(f.Filtered.Data, f.Filtered.Data + f.Filtered.ElementCount());
        // How far the exact filter moved the plane at all: the fast one must come much closer.
        const double unfiltered = Psnr(exact, input.data());
        std::printf("sigma %.2f EV, span %.2f EV: unfiltered input %.2f dB\n", double(s.sigma),
                    double(f.MaxLog - f.MinLog), unfiltered);
        for (int i = 0; i < 4; ++i) {
            f.BuildGrid(source, variants[i].tripleEma);
            f.SliceGrid(source, variants[i].lanczos);
            const double psnr = Psnr(exact, f.Filtered.Data);
            std::printf("  PSNR against the exact filter, %s: %.2f dB\n", variants[i].name, psnr);
            EXPECT_GE(psnr, s.minPsnr[i]) << variants[i].name << ", sigma " << s.sigma;
            EXPECT_GT(psnr, unfiltered + 8.0) << variants[i].name << ", sigma " << s.sigma;
        }
    }
}

// One thread against many, on the plain paths and on the AVX2 ones.
class FilterThreadsPaths : public testing::BothPaths {};
MORVIK_ON_BOTH_PATHS(FilterThreadsPaths);

TEST_P(FilterThreadsPaths, OneThreadAndManyGiveTheSameBits) {
    const int threads = std::max(4, omp_get_num_procs());
    TUniversalBmpBase<float> source;
    testing::FillPhotoLike(source, 2000, 1400, 77);  // 2.8 megapixels
    const struct {
        bool tripleEma, lanczos;
    } variants[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& v : variants) {
        std::vector<float> results[2];
        int run = 0;
        for (int n : {1, threads}) {
            WithThreads(n, [&] {
                BilateralFilteredIntensity f;
                UseStageParameters(f);
                f.BuildGrid(source, v.tripleEma);
                f.SliceGrid(source, v.lanczos);
                results[run++].assign(f.Filtered.Data, f.Filtered.Data + f.Filtered.ElementCount());
            });
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(float)), 0)
            << "triple " << v.tripleEma << ", lanczos " << v.lanczos;
    }
}

TEST(FilterThreads, ExactFilterGivesTheSameBitsOnAnyThreadCount) {
    TUniversalBmpBase<float> source;
    testing::FillPhotoLike(source, 150, 110, 8);
    std::vector<float> results[2];
    int run = 0;
    for (int n : {1, std::max(4, omp_get_num_procs())}) {
        WithThreads(n, [&] {
            BilateralFilteredIntensity f;
            UseStageParameters(f);
            f.ExactBilateral(source);
            results[run++].assign(f.Filtered.Data, f.Filtered.Data + f.Filtered.ElementCount());
        });
    }
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace morvik
