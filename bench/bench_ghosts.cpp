// Ghost removal on a 24-megapixel bracket of the sample scene with its moving object, against the
// merge it serves: finding the masks (the predictions, the per-pixel test, the block masks), and
// each look's merge with log intensity without masks and with them. The cost of ghost removal is
// the masks plus what the masked merge takes beyond the plain one. Argument "threads" is the
// number of OpenMP threads (0: one per processor).
//
// The frames are rendered in memory (no JPEG round trip: the timing does not depend on it).
#include <omp.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "SampleScene.h"
#include "hdr/GhostMask.h"
#include "hdr/MergeRows.h"
#include "hdr/NaturalMerge.h"
#include "hdr/WeightedMerge.h"

namespace {

using namespace morvik;

constexpr int Width = 6000;
constexpr int Height = 4000;

struct TBracket {
    TSourceHdrBitmap Ranks[SampleExposureCount];
    std::vector<const unsigned char*> Data;
    TGhostWeights Weights;

    TBracket() {
        const TMovingObject object = DefaultMovingObject(Width, Height);
        TBitmap24 frames[SampleExposureCount];
        RenderSampleBracket(Width, Height, frames, {}, &object);
        for (int k = 0; k < SampleExposureCount; ++k) {
            TUniversalBmpBase<unsigned char>& rgb = Ranks[k].Pixels;
            rgb.Allocate(Width, Height, 3, 0, 0);
#pragma omp parallel for
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x)
                    for (int c = 0; c < 3; ++c) rgb.Row(y)[3 * x + c] = frames[k].ScanLine(y)[3 * x + 2 - c];
            Data.push_back(rgb.Data);
        }
        Weights = FindGhosts(Ranks, SampleExposureCount);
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

void BM_FindGhosts(benchmark::State& state) {
    const TBracket& b = Bracket();
    SetThreads(state);
    for (auto _ : state) benchmark::DoNotOptimize(FindGhosts(b.Ranks, SampleExposureCount));
}

void BM_SpecifiedMerge(benchmark::State& state) {
    const TBracket& b = Bracket();
    SetThreads(state);
    const TRankTables tables = RankTablesFor(SampleExposureCount, 2.0f, 3.3f);
    std::vector<float> out(std::size_t(Width) * Height * 3), log(std::size_t(Width) * Height);
    for (auto _ : state) {
        if (state.range(1) == 0)
            MergeRows(b.Data.data(), SampleExposureCount, tables, Width, Height, out.data(), log.data());
        else
            MergeRowsWeighted(b.Data.data(), SampleExposureCount, tables, Width, Height, b.Weights, out.data(),
                              log.data());
        benchmark::ClobberMemory();
    }
}

void BM_NaturalMerge(benchmark::State& state) {
    const TBracket& b = Bracket();
    SetThreads(state);
    const std::vector<double> exposures = StepExposures(SampleExposureCount, 4.0f);
    const TResponseCurve response = CameraGammaResponse(3.3f);
    for (auto _ : state) {
        TUniversalBmpBase<float> radiance, log;
        if (state.range(1) == 0)
            NaturalMergeRanks(b.Ranks, SampleExposureCount, exposures, response, radiance, &log);
        else
            NaturalMergeRanksWeighted(b.Ranks, SampleExposureCount, exposures, response, b.Weights, radiance, &log);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_FindGhosts)->ArgName("threads")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpecifiedMerge)->ArgNames({"threads", "masks"})->ArgsProduct({{0, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NaturalMerge)->ArgNames({"threads", "masks"})->ArgsProduct({{0, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
