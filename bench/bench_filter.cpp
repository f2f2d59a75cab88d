// Speed of the bilateral filter on a 24-megapixel log-intensity plane of about 11 EV, with the
// stage's parameters (range sigma 0.02 EV, radius 4 % of the larger side), and at half and double
// that radius: the pixel passes cost the same at any radius, and only the grid, which shrinks as
// the radius grows, adds a part of its own.
//
// BM_SampleStage runs the bilateral stage of each look as the command line does on the 24 MP
// sample bracket (the merged picture of morvik-make-samples --size 6000x4000): the specified
// look's RunBilateralStage (range scan, grid at 4 %, slice) and the natural look's
// RunNaturalStage; its output plane is reused from run to run, so it leaves out the kernel's
// first touch of a fresh one. Arguments: look (0 specified, 1 natural), OpenMP threads (0 = all).
//
// For the others, arguments: triple EMA (0/1), Lanczos read-back (0/1, slice only), radius in tenths of a
// percent, OpenMP threads (0 = all), and for the slice "avx2": 1 runs its vector paths, 0 (with
// --plain) its plain statements. Counter "MP/s" is source megapixels per second.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#include <cstring>
#include <initializer_list>

#include "BenchFolder.h"
#include "BenchMachine.h"
#include "SampleScene.h"
#include "SyntheticPlanes.h"
#include "filter/BilateralFilteredIntensity.h"
#include "pipeline/Controls.h"
#include "pipeline/NaturalPipeline.h"
#include "pipeline/NewWindow.h"
#include "pipeline/PreviewPipeline.h"

namespace {

using morvik::BilateralFilteredIntensity;
using morvik::TUniversalBmpBase;

constexpr int FullWidth = 6000, FullHeight = 4000;

const TUniversalBmpBase<float>& FullPlane() {
    static TUniversalBmpBase<float> plane;
    if (plane.Width == 0) morvik::testing::FillPhotoLike(plane, FullWidth, FullHeight, 24);
    return plane;
}

void Configure(BilateralFilteredIntensity& f, benchmark::State& state, int radiusArg, int threadsArg) {
    f.RadiusFraction = float(state.range(radiusArg)) * 0.001f;
    f.IntensRadiusPerSpan = 0.0f;
    f.IntensRadius = 0.02f;
    const int threads = int(state.range(threadsArg));
    omp_set_num_threads(threads > 0 ? threads : omp_get_num_procs());
}

void Report(benchmark::State& state, const BilateralFilteredIntensity& f, double pixels) {
    state.counters["MP/s"] = benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cells"] = double(f.WeightGrid.Width) * f.WeightGrid.Height;
    state.counters["depth"] = f.Depth;
    state.counters["grid_MB"] = double(f.WeightGrid.ByteCount() + f.ValueGrid.ByteCount()) / 1e6;
}

void BM_BuildGrid(benchmark::State& state) {
    const auto& plane = FullPlane();
    BilateralFilteredIntensity f;
    Configure(f, state, 1, 2);
    const bool triple = state.range(0) != 0;
    for (auto _ : state) {
        f.BuildGrid(plane, triple);
        benchmark::DoNotOptimize(f.ValueGrid.Data);
    }
    Report(state, f, double(plane.Width) * plane.Height);
}

void BM_SliceGrid(benchmark::State& state) {
    const auto& plane = FullPlane();
    BilateralFilteredIntensity f;
    Configure(f, state, 2, 3);
    const bool triple = state.range(0) != 0, lanczos = state.range(1) != 0;
    const morvik::bench::TVectorPaths paths(state.range(4) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        f.BuildGrid(plane, triple);
        state.ResumeTiming();
        f.SliceGrid(plane, lanczos);
        benchmark::DoNotOptimize(f.Filtered.Data);
    }
    Report(state, f, double(plane.Width) * plane.Height);
}

// The 24 MP sample merged once for each look: the specified look's log intensity, the natural
// look's log luminance and its contrast.
struct TSamplePlanes {
    TUniversalBmpBase<float> intensity, logLuminance;
    float contrast = 1.0f;
};

const TSamplePlanes& SamplePlanes() {
    static TSamplePlanes planes;
    if (planes.intensity.Width != 0) return planes;
    const std::string folder = morvik::bench::MakeBenchFolder();
    const std::vector<std::string> names = morvik::WriteSampleBracket(folder, FullWidth, FullHeight, 95);
    // The command line's default step and camera gamma.
    const float step = morvik::ClampExposureStep(float(morvik::ExposureStepField.Default));
    const float gamma = morvik::ClampCameraGamma(float(morvik::CameraGammaField.Default));
    {
        TUniversalBmpBase<float> colour;
        if (morvik::LoadExposures(names, step, gamma, colour, planes.intensity) != 0) std::abort();
    }
    TUniversalBmpBase<float> radiance;
    morvik::TNaturalMergeReport report;
    if (morvik::LoadNatural(names, step, gamma, radiance, planes.logLuminance, report) != 0) std::abort();
    planes.contrast = morvik::NaturalContrastOf(report);
    morvik::bench::RemoveBenchFolder(folder);
    return planes;
}

void BM_SampleStage(benchmark::State& state) {
    const TSamplePlanes& planes = SamplePlanes();
    const bool natural = state.range(0) != 0;
    const int threads = int(state.range(1));
    omp_set_num_threads(threads > 0 ? threads : omp_get_num_procs());
    BilateralFilteredIntensity f;
    morvik::InitialiseLikeNewWindow(f);
    const morvik::TNaturalLook look = morvik::NaturalLookAt(morvik::StartPositions(), planes.contrast);
    for (auto _ : state) {
        if (natural) {
            morvik::RunNaturalStage(look, planes.logLuminance, f);
        } else {
            morvik::RunBilateralStage(f, planes.intensity, morvik::TBilateralOptions{}, nullptr, [] { return 2.2; },
                                      nullptr);
        }
        benchmark::DoNotOptimize(f.Filtered.Data);
    }
    Report(state, f, double(FullWidth) * FullHeight);
}

// The exact filter on a crop of a thousandth of the picture, with the radius that the stage's 4 %
// gives the crop. "window_Msamples/s" lets the cost be carried over to another radius: the full
// picture at 4 % (radius 239) visits about (10 * 239 + 1)^2 window pixels per output pixel.
void BM_ExactBilateralCrop(benchmark::State& state) {
    const auto& plane = FullPlane();
    const int width = 192, height = 125;
    TUniversalBmpBase<float> crop;
    crop.Allocate(width, height, 1, 0, 0);
    for (int y = 0; y < height; ++y) {
        const float* from = plane.Data + std::size_t(y + 1900) * FullWidth + 2900;
        std::memcpy(crop.Data + std::size_t(y) * width, from, std::size_t(width) * sizeof(float));
    }
    BilateralFilteredIntensity f;
    f.RadiusFraction = 0.04f;
    f.IntensRadiusPerSpan = 0.0f;
    f.IntensRadius = 0.02f;
    const int threads = int(state.range(0));
    omp_set_num_threads(threads > 0 ? threads : omp_get_num_procs());
    for (auto _ : state) {
        f.ExactBilateral(crop);
        benchmark::DoNotOptimize(f.Filtered.Data);
    }
    double samples = 0.0;  // window pixels visited, borders clipped
    const int reach = 5 * f.Radius;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            samples += double(std::min(height - 1, y + reach) - std::max(0, y - reach) + 1) *
                       double(std::min(width - 1, x + reach) - std::max(0, x - reach) + 1);
        }
    }
    state.counters["radius"] = f.Radius;
    state.counters["MP/s"] = benchmark::Counter(double(width) * height * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["window_Msamples/s"] = benchmark::Counter(samples * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// The stage's 4 % with 1, 2 and all threads; half and double that radius with 1 and all.
const struct {
    int radius;
    std::initializer_list<int> threads;
} RadiusRuns[] = {{40, {1, 2, 0}}, {20, {1, 0}}, {80, {1, 0}}};

void RegisterAll(bool plain) {
    using benchmark::RegisterBenchmark;
    auto* build = RegisterBenchmark("BM_BuildGrid", BM_BuildGrid)->ArgNames({"triple", "radius_permille", "threads"});
    for (int triple : {0, 1})
        for (const auto& run : RadiusRuns)
            for (int threads : run.threads) build->Args({triple, run.radius, threads});
    build->Unit(benchmark::kMillisecond)->UseRealTime();

    auto* slice = RegisterBenchmark("BM_SliceGrid", BM_SliceGrid)
                      ->ArgNames({"triple", "lanczos", "radius_permille", "threads", "avx2"});
    for (int triple : {0, 1})
        for (int lanczos : {0, 1})
            for (const auto& run : RadiusRuns)
                for (int threads : run.threads)
                    for (const std::int64_t avx2 : morvik::bench::VectorPathArgs(plain))
                        slice->Args({triple, lanczos, run.radius, threads, avx2});
    slice->Unit(benchmark::kMillisecond)->UseRealTime();

    auto* sample = RegisterBenchmark("BM_SampleStage", BM_SampleStage)->ArgNames({"natural", "threads"});
    for (int natural : {0, 1})
        for (int threads : {1, 2, 0}) sample->Args({natural, threads});
    sample->Unit(benchmark::kMillisecond)->UseRealTime();

    RegisterBenchmark("BM_ExactBilateralCrop", BM_ExactBilateralCrop)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) { return morvik::bench::RunBenchmarks(argc, argv, RegisterAll); }
