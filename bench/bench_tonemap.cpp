// Tone mapping of a 24-megapixel picture, with and without Mantiuk's colour correction, next to
// a plain copy of its colour plane; its bytes drawn from the ratios and from the stored colours; and the float resampling of that picture to preview size.
// Argument "threads" is the number of OpenMP threads (0: all); "avx2" 1 runs the tone mapper's
// vector paths, 0 (with --plain) its plain statements. Counter "MP/s" is megapixels per second.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchMachine.h"
#include "filter/BilateralFilteredIntensity.h"
#include "resample/Resample.h"
#include "tonemap/ToneMap.h"

namespace {

using namespace morvik;

constexpr int BenchWidth = 6000;
constexpr int BenchHeight = 4000;  // 24 megapixels
constexpr double Megapixels = double(BenchWidth) * BenchHeight / 1e6;

// Ramp, ripple and colour that vary over the whole picture; no random numbers, so every run
// maps the same picture.
struct Picture {
    BilateralFilteredIntensity object;
    TFloatPlane log, ratios;

    Picture() {
        object.Filtered.Allocate(BenchWidth, BenchHeight, 1, 0, 0);
        log.Allocate(BenchWidth, BenchHeight, 1, 0, 0);
        ratios.Allocate(BenchWidth, BenchHeight, 3, 0, 0);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < BenchHeight; ++y)
            for (int x = 0; x < BenchWidth; ++x) {
                const std::size_t p = std::size_t(y) * BenchWidth + x;
                const float base = 10.0f * float(x) / BenchWidth - 2.0f + 2.0f * float(y) / BenchHeight;
                log.Data[p] = base + 0.5f * std::sin(0.05f * float(x)) * std::cos(0.07f * float(y));
                object.Filtered.Data[p] = base;
                const float r = 1.0f + 0.6f * std::sin(0.001f * float(x + 3 * y));
                const float g = 1.0f + 0.4f * std::cos(0.002f * float(2 * x - y));
                const float b = std::fmax(0.0f, (1.0f - 0.299f * r - 0.587f * g) / 0.114f);
                ratios.Data[3 * p] = r;
                ratios.Data[3 * p + 1] = g;
                ratios.Data[3 * p + 2] = b;
            }
        // The preview's usual settings: the stage's saturation pair makes the colour adjustment active.
        object.Strength = 0.7f;
        object.Gamma = 0.8f;
        object.SaturationDark = 0.1f;
        object.SaturationBright = 1.0f;
    }
};

Picture& SharedPicture() {
    static Picture picture;
    return picture;
}

void UseThreads(const benchmark::State& state) {
    omp_set_num_threads(state.range(0) > 0 ? int(state.range(0)) : omp_get_num_procs());
}

void ToneMapBench(benchmark::State& state, bool colourCorrect) {
    Picture& picture = SharedPicture();
    UseThreads(state);
    const morvik::bench::TVectorPaths paths(state.range(1) != 0);
    TFloatPlane colour;
    colour.Allocate(BenchWidth, BenchHeight, 3, 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(colour.Data, picture.ratios.Data, picture.ratios.ByteCount());
        state.ResumeTiming();
        ToneMap(picture.object, picture.log, colour, 255.99f, colourCorrect);
        benchmark::DoNotOptimize(colour.Data);
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(Megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ToneMap(benchmark::State& state) { ToneMapBench(state, false); }
void BM_ToneMapMantiuk(benchmark::State& state) { ToneMapBench(state, true); }

// The picture's bytes as the command line's save draws them, 16 rows at a time into a small buffer
// per thread (as the JPEG encoder takes them): either from the ratios, which stay as they are (the
// scan forms each pixel's colour for the extremes, the map forms it again), or from the colours
// that the scan stores over the ratios (one formation, then only the normalisation and the bytes).
void RenderBytesBench(benchmark::State& state, bool stored) {
    Picture& picture = SharedPicture();
    UseThreads(state);
    const morvik::bench::TVectorPaths paths(state.range(1) != 0);
    TFloatPlane colour;
    colour.Allocate(BenchWidth, BenchHeight, 3, 0, 0);
    constexpr int Rows = 16;
    const std::size_t width = BenchWidth;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(colour.Data, picture.ratios.Data, picture.ratios.ByteCount());
        state.ResumeTiming();
        const TToneMapScan scan = stored ? ScanToneMapStoringColour(picture.object, picture.log, colour, 255.99f, false)
                                         : ScanToneMap(picture.object, picture.log, colour, 255.99f, false);
#pragma omp parallel
        {
            std::vector<unsigned char> bytes(3 * width * Rows);
#pragma omp for schedule(dynamic)
            for (int band = 0; band < BenchHeight / Rows; ++band)
                for (int i = 0; i < Rows; ++i) {
                    const std::size_t first = (std::size_t(band) * Rows + std::size_t(i)) * width;
                    unsigned char* row = bytes.data() + 3 * width * std::size_t(i);
                    if (stored)
                        MapStoredToneMapToBgr(colour.Data, scan, first, width, row);
                    else
                        MapToneMapPixelsToBgr(picture.object, picture.log, colour.Data, scan, first, width, row);
                }
            benchmark::DoNotOptimize(bytes.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(Megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RenderBytesFromRatios(benchmark::State& state) { RenderBytesBench(state, false); }
void BM_RenderBytesFromStoredColour(benchmark::State& state) { RenderBytesBench(state, true); }

// The yardstick: one memcpy of the 3-channel float colour plane (a render copies it once, too).
void BM_ColourPlaneMemcpy(benchmark::State& state) {
    Picture& picture = SharedPicture();
    TFloatPlane copy;
    copy.Allocate(BenchWidth, BenchHeight, 3, 0, 0);
    std::memset(copy.Data, 0, copy.ByteCount());
    for (auto _ : state) {
        std::memcpy(copy.Data, picture.ratios.Data, picture.ratios.ByteCount());
        benchmark::DoNotOptimize(copy.Data);
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(Megapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(picture.ratios.ByteCount()));
}

// Subsampling the colour plane to a preview of about 770 x 578.
void BM_ResampleFloatToPreview(benchmark::State& state) {
    Picture& picture = SharedPicture();
    UseThreads(state);
    TFloatPlane preview;
    preview.Allocate(770, 578, 3, 0, 0);
    ResampleLanczos resampler;
    for (auto _ : state) {
        resampler.Resample(picture.ratios, preview);
        benchmark::DoNotOptimize(preview.Data);
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(Megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void RegisterAll(bool plain) {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("BM_ColourPlaneMemcpy", BM_ColourPlaneMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
    const struct {
        const char* Name;
        void (*Function)(benchmark::State&);
    } toneMaps[] = {{"BM_ToneMap", BM_ToneMap},
                    {"BM_ToneMapMantiuk", BM_ToneMapMantiuk},
                    {"BM_RenderBytesFromRatios", BM_RenderBytesFromRatios},
                    {"BM_RenderBytesFromStoredColour", BM_RenderBytesFromStoredColour}};
    for (const auto& toneMap : toneMaps) {
        auto* b = RegisterBenchmark(toneMap.Name, toneMap.Function)->ArgNames({"threads", "avx2"});
        for (const std::int64_t threads : {1, 2, 0})
            for (const std::int64_t avx2 : morvik::bench::VectorPathArgs(plain)) b->Args({threads, avx2});
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    RegisterBenchmark("BM_ResampleFloatToPreview", BM_ResampleFloatToPreview)
        ->ArgName("threads")
        ->Args({1})
        ->Args({2})
        ->Args({0})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) { return morvik::bench::RunBenchmarks(argc, argv, RegisterAll); }
