// Aligning a 24-megapixel bracket of the sample scene against decoding it: the shift search alone
// on decoded frames (grey, pyramid, bitmaps and the 3 x 3 searches), the decoding of the three
// JPEGs in the load's bands, and the whole load with log intensity with and without alignment
// (argument "align"). Argument "threads" is the number of OpenMP threads (0: one per processor);
// with --plain the search also runs on the plain statements (argument "avx2" 0).
// The frames are placed by the sample tool's shifts, so the search does what it does on a real
// handheld bracket.
//
// The bracket is rendered into a temporary folder at start and removed at exit.
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchFolder.h"
#include "BenchMachine.h"
#include "SampleScene.h"
#include "hdr/AlignExposures.h"
#include "hdr/MergeExposures.h"
#include "pipeline/Controls.h"

namespace {

using namespace morvik;

constexpr int Width = 6000;
constexpr int Height = 4000;
constexpr double MegaPixels = double(Width) * double(Height) / 1e6;

struct TBracket {
    std::string Folder;
    std::vector<std::string> Names;
    std::unique_ptr<TSourceHdrBitmap[]> Records;

    TBracket() {
        Folder = bench::MakeBenchFolder();
        Names = WriteSampleBracket(Folder, Width, Height, 95, {{12.0, -9.0, 0.0}, {0.0, 0.0, 0.0}, {-7.0, 11.0, 0.0}});
        Records.reset(new TSourceHdrBitmap[Names.size()]);
        if (LoadExposuresInBands(Names, Records.get()) != 0) std::exit(1);
    }
    ~TBracket() {
        bench::RemoveBenchFolder(Folder);
    }
};

const TBracket& Bracket() {
    static const TBracket bracket;
    return bracket;
}

void SetThreads(benchmark::State& state) {
    const int threads = state.range(0) == 0 ? omp_get_num_procs() : int(state.range(0));
    omp_set_num_threads(threads);
    state.counters["threads"] = threads;
}

void BM_FindShifts(benchmark::State& state) {
    SetThreads(state);
    const bench::TVectorPaths paths(state.range(1) != 0);
    const TBracket& bracket = Bracket();
    std::vector<const TUniversalBmpBase<unsigned char>*> pictures;
    for (std::size_t k = 0; k < bracket.Names.size(); ++k) pictures.push_back(&bracket.Records[k].Pixels);
    for (auto _ : state) {
        int featureless = 0;
        const std::vector<TFrameShift> shifts = FindShifts(pictures.data(), int(pictures.size()), 1, featureless);
        if (featureless >= 0 || !(shifts[0] == TFrameShift{12, -9})) state.SkipWithError("wrong shifts");
        benchmark::DoNotOptimize(shifts.data());
    }
    state.counters["MP/s"] = benchmark::Counter(MegaPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeInBands(benchmark::State& state) {
    SetThreads(state);
    const auto& names = Bracket().Names;
    for (auto _ : state) {
        std::unique_ptr<TSourceHdrBitmap[]> records(new TSourceHdrBitmap[names.size()]);
        if (LoadExposuresInBands(names, records.get()) != 0) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(records[0].Pixels.Data);
    }
    state.counters["MP/s"] = benchmark::Counter(MegaPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Load(benchmark::State& state) {
    SetThreads(state);
    const bool align = state.range(1) != 0;
    const auto& names = Bracket().Names;
    const float step = ClampExposureStep(float(ExposureStepField.Default));
    const float gamma = ClampCameraGamma(float(CameraGammaField.Default));
    for (auto _ : state) {
        TUniversalBmpBase<float> colour, intensity;
        TAlignReport report;
        if (MergeExposuresWithLogIntensity(names, colour, intensity, step, gamma, nullptr, align ? &report : nullptr) != 0)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(colour.Data);
    }
    state.counters["MP/s"] = benchmark::Counter(MegaPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void RegisterAll(bool plain) {
    auto* search = benchmark::RegisterBenchmark("BM_FindShifts", BM_FindShifts)->ArgNames({"threads", "avx2"});
    for (const std::int64_t threads : {0, 2})
        for (const std::int64_t avx2 : bench::VectorPathArgs(plain)) search->Args({threads, avx2});
    search->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_DecodeInBands", BM_DecodeInBands)
        ->ArgName("threads")
        ->Arg(0)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_Load", BM_Load)
        ->ArgNames({"threads", "align"})
        ->ArgsProduct({{0, 2}, {0, 1}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv, RegisterAll); }
