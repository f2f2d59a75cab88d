// Aligning a 24-megapixel bracket of the sample scene against decoding it: the shift search alone
// on decoded frames (grey, pyramid, bitmaps and the 3 x 3 searches), the decoding of the three
// JPEGs in the load's bands, and the whole load with log intensity with and without alignment
// (argument "align"). Argument "threads" is the number of OpenMP threads (0: one per processor);
// with --plain the search also runs on the plain statements (argument "avx2" 0).
// The frames are placed by the sample tool's shifts, so the search does what it does on a real
// handheld bracket.
//
// The refinement has benchmarks of its own on a second bracket whose outer frames are turned and
// moved by fractions of a pixel ((+4.3, -2.6, 0.8 deg) and (-11.7, +6.4, -1.2 deg)): the grey
// pyramids and tile fits of both frames (BM_Refine), the tile fits alone of both frames at once on
// pyramids made beforehand, as the aligned load takes them from the search (BM_RefineShifts), the resampling of both frames into the
// covered area (BM_ResampleFrames), and the whole AlignAndCrop on either bracket (argument
// "turned": 0 the whole-pixel one, 1 the turned one).
//
// The brackets are rendered into temporary folders at start and removed at exit.
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchFolder.h"
#include "BenchMachine.h"
#include "SampleScene.h"
#include "hdr/AlignExposures.h"
#include "hdr/BilinearFrame.h"
#include "hdr/MergeExposures.h"
#include "hdr/RefineAlignment.h"
#include "hdr/TransformedCover.h"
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

    explicit TBracket(const std::vector<TFramePlacement>& placements) {
        Folder = bench::MakeBenchFolder();
        Names = WriteSampleBracket(Folder, Width, Height, 95, placements);
        Records.reset(new TSourceHdrBitmap[Names.size()]);
        if (LoadExposuresInBands(Names, Records.get()) != 0) std::exit(1);
    }
    ~TBracket() {
        bench::RemoveBenchFolder(Folder);
    }
};

const TBracket& Bracket() {
    static const TBracket bracket({{12.0, -9.0, 0.0}, {0.0, 0.0, 0.0}, {-7.0, 11.0, 0.0}});
    return bracket;
}

const TBracket& TurnedBracket() {
    static const TBracket bracket({{4.3, -2.6, 0.8}, {0.0, 0.0, 0.0}, {-11.7, 6.4, -1.2}});
    return bracket;
}

void CopyPicture(const TUniversalBmpBase<unsigned char>& from, TUniversalBmpBase<unsigned char>& to) {
    to.Allocate(from.Width, from.Height, 3, 0, 0);
    std::memcpy(to.Data, from.Data, std::size_t(from.Width) * std::size_t(from.Height) * 3);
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

void BM_Refine(benchmark::State& state) {
    SetThreads(state);
    const TBracket& bracket = TurnedBracket();
    const int levels = RefinementLevels(Width, Height);
    for (auto _ : state) {
        const TGreyPyramid reference = GreyPyramid(bracket.Records[1].Pixels, levels);
        for (const int k : {0, 2}) {
            const TGreyPyramid frame = GreyPyramid(bracket.Records[k].Pixels, levels);
            const TTransformFit fit = RefineShift(reference, frame, k == 0 ? TFrameShift{4, -3} : TFrameShift{-12, 6});
            if (!fit.Found) state.SkipWithError("no fit");
            benchmark::DoNotOptimize(fit.Transform.Dx);
        }
    }
    state.counters["MP/s"] = benchmark::Counter(MegaPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The tile search and fits alone, of both frames at once as the aligned load runs them: the grey
// pyramids come from the search (FindShifts) and are made here before the timing.
void BM_RefineShifts(benchmark::State& state) {
    SetThreads(state);
    const TBracket& bracket = TurnedBracket();
    const int levels = RefinementLevels(Width, Height);
    const TGreyPyramid reference = GreyPyramid(bracket.Records[1].Pixels, levels);
    const TGreyPyramid first = GreyPyramid(bracket.Records[0].Pixels, levels);
    const TGreyPyramid last = GreyPyramid(bracket.Records[2].Pixels, levels);
    const TGreyPyramid* frames[2] = {&first, &last};
    const TFrameShift shifts[2] = {{4, -3}, {-12, 6}};
    for (auto _ : state) {
        const std::vector<TTransformFit> fits = RefineShifts(reference, frames, shifts, 2);
        if (!fits[0].Found || !fits[1].Found) state.SkipWithError("no fit");
        benchmark::DoNotOptimize(fits.data());
    }
    state.counters["MP/s"] = benchmark::Counter(MegaPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ResampleFrames(benchmark::State& state) {
    SetThreads(state);
    const TBracket& bracket = TurnedBracket();
    const std::vector<TFrameTransform> transforms = {{4.3, -2.6, 0.8}, {}, {-11.7, 6.4, -1.2}};
    const TCoveredArea area = TransformedCoveredArea(transforms, Width, Height);
    for (auto _ : state) {
        for (const int k : {0, 2}) {
            state.PauseTiming();
            TUniversalBmpBase<unsigned char> picture;
            CopyPicture(bracket.Records[k].Pixels, picture);
            state.ResumeTiming();
            ResampleFrame(picture, transforms[std::size_t(k)], area.Left, area.Top, area.Width, area.Height);
            benchmark::DoNotOptimize(picture.Data);
        }
    }
    state.counters["MP/s"] = benchmark::Counter(MegaPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AlignAndCrop(benchmark::State& state) {
    SetThreads(state);
    const TBracket& bracket = state.range(1) != 0 ? TurnedBracket() : Bracket();
    for (auto _ : state) {
        state.PauseTiming();
        TSourceHdrBitmap records[3];
        for (int k = 0; k < 3; ++k) {
            CopyPicture(bracket.Records[k].Pixels, records[k].Pixels);
            records[k].BrightnessSum = bracket.Records[k].BrightnessSum;
        }
        state.ResumeTiming();
        const TAlignReport report = AlignAndCrop(records, 3);
        if (!report.Aligned) state.SkipWithError("not aligned");
        benchmark::DoNotOptimize(records[0].Pixels.Data);
    }
    state.counters["MP/s"] = benchmark::Counter(MegaPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void RegisterAll(bool plain) {
    benchmark::RegisterBenchmark("BM_Refine", BM_Refine)->ArgName("threads")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_RefineShifts", BM_RefineShifts)
        ->ArgName("threads")
        ->Arg(0)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ResampleFrames", BM_ResampleFrames)
        ->ArgName("threads")
        ->Arg(0)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_AlignAndCrop", BM_AlignAndCrop)
        ->ArgNames({"threads", "turned"})
        ->ArgsProduct({{0, 2}, {0, 1}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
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
