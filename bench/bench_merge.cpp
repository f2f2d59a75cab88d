// Throughput of the HDR merge on a 24-megapixel bracket of the sample scene: decoding the
// three JPEGs (and libjpeg alone on the same files), ordering and merging, and the log
// intensity, and both in one pass. Rates are megapixels per second of output picture; the
// decoders also report the megapixels of all three files together. Argument "threads" is the number of OpenMP threads
// (0: one per processor); "avx2" 1 runs the merge row's and the log intensity's vector paths, 0
// (with --plain) their plain statements.
//
// The bracket is rendered into a temporary folder at start and removed at exit.
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include "BenchFolder.h"
#include "BenchMachine.h"
#include "SampleScene.h"
#include "hdr/JpegDecoder.h"
#include "hdr/LogIntensity.h"
#include "hdr/MergeExposures.h"
#include "hdr/MergeRows.h"
#include "pipeline/Controls.h"

namespace {

using namespace morvik;

constexpr int Width = 6000;
constexpr int Height = 4000;
constexpr double MegaPixels = double(Width) * double(Height) / 1e6;

struct TBracket {
    std::string Folder;
    std::vector<std::string> Names;

    TBracket() {
        Folder = bench::MakeBenchFolder();
        Names = WriteSampleBracket(Folder, Width, Height, 95);
        // Brightest first, as a user might list them: the order phase has work to do.
        std::swap(Names.front(), Names.back());
    }
    ~TBracket() {
        bench::RemoveBenchFolder(Folder);
    }
};

const TBracket& Bracket() {
    static const TBracket bracket;
    return bracket;
}

// The settings of a new window, which "Load" reads from its typed fields.
const float ExposureStep = ClampExposureStep(float(ExposureStepField.Default));
const float CameraGamma = ClampCameraGamma(float(CameraGammaField.Default));

void SetThreads(benchmark::State& state) {
    const int threads = state.range(0) == 0 ? omp_get_num_procs() : int(state.range(0));
    omp_set_num_threads(threads);
    state.counters["threads"] = threads;
}

void ReportRate(benchmark::State& state, double megaPixelsPerIteration, const char* name = "MP/s") {
    state.counters[name] = benchmark::Counter(megaPixelsPerIteration * double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

void BM_DecodeExposures(benchmark::State& state) {
    SetThreads(state);
    const auto& names = Bracket().Names;
    for (auto _ : state) {
        std::unique_ptr<TSourceHdrBitmap[]> records(new TSourceHdrBitmap[names.size()]);
        if (LoadExposures(names, records.get()) != 0) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(records[0].Pixels.Data);
    }
    ReportRate(state, MegaPixels);
    ReportRate(state, MegaPixels * double(names.size()), "file MP/s");
}

// libjpeg by itself on the same files, read from memory, with default settings and RGB out.
// Argument 0 decodes into one buffer kept warm across files; argument 1 into a freshly
// allocated buffer per file, as the load phase must (each exposure gets a plane of its own),
// which adds the cost of first touching its pages.
void BM_LibjpegAloneDecode(benchmark::State& state) {
    const bool fresh = state.range(0) != 0;
    std::vector<std::vector<unsigned char>> files;
    for (const auto& name : Bracket().Names) {
        std::ifstream in(name, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t pictureBytes = std::size_t(Width) * Height * 3;
    std::unique_ptr<unsigned char[]> warm(new unsigned char[pictureBytes]);
    std::memset(warm.get(), 0, pictureBytes);
    for (auto _ : state) {
        for (const auto& file : files) {
            std::unique_ptr<unsigned char[]> own(fresh ? new unsigned char[pictureBytes] : nullptr);
            unsigned char* const picture = fresh ? own.get() : warm.get();
            jpeg_decompress_struct info{};
            jpeg_error_mgr errors{};
            info.err = jpeg_std_error(&errors);
            jpeg_create_decompress(&info);
            jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
            jpeg_read_header(&info, TRUE);
            info.out_color_space = JCS_RGB;
            jpeg_start_decompress(&info);
            while (info.output_scanline < info.output_height) {
                JSAMPROW row = picture + std::size_t(info.output_scanline) * Width * 3;
                jpeg_read_scanlines(&info, &row, 1);
            }
            jpeg_finish_decompress(&info);
            jpeg_destroy_decompress(&info);
            benchmark::DoNotOptimize(picture);
        }
    }
    ReportRate(state, MegaPixels);
    ReportRate(state, MegaPixels * double(files.size()), "file MP/s");
}

struct TLoaded {
    std::unique_ptr<TSourceHdrBitmap[]> Records;
    int Count = 0;
};

const TLoaded& Loaded() {
    static const TLoaded loaded = [] {
        TLoaded l;
        l.Count = int(Bracket().Names.size());
        l.Records.reset(new TSourceHdrBitmap[std::size_t(l.Count)]);
        if (LoadExposures(Bracket().Names, l.Records.get()) != 0) std::abort();
        return l;
    }();
    return loaded;
}

void BM_OrderAndMerge(benchmark::State& state) {
    SetThreads(state);
    const morvik::bench::TVectorPaths paths(state.range(1) != 0);
    TSourceHdrBitmap* records = Loaded().Records.get();
    const int count = Loaded().Count;
    TUniversalBmpBase<float> output;
    for (auto _ : state) {
        OrderExposures(records, count);
        MergeOrderedExposures(records, count, output, ExposureStep, CameraGamma);
        benchmark::DoNotOptimize(output.Data);
    }
    ReportRate(state, MegaPixels);
}

void BM_LogIntensity(benchmark::State& state) {
    SetThreads(state);
    const morvik::bench::TVectorPaths paths(state.range(1) != 0);
    TUniversalBmpBase<float> colour, intensity;
    MergeOrderedExposures(Loaded().Records.get(), Loaded().Count, colour, ExposureStep, CameraGamma);
    intensity.Allocate(colour.Width, colour.Height, 1, 0, 0);
    for (auto _ : state) {
        // After the first pass the plane holds ratios; the work per pixel is the same.
        ComputeLogIntensity(colour, intensity);
        benchmark::DoNotOptimize(intensity.Data);
    }
    ReportRate(state, MegaPixels);
}

// The merge of the ordered exposures split into colour ratios and log intensity row by row, as
// the load runs it, into planes already in use (no fresh pages): OrderAndMerge and LogIntensity
// in one pass.
void BM_MergeAndSplit(benchmark::State& state) {
    SetThreads(state);
    const morvik::bench::TVectorPaths paths(state.range(1) != 0);
    TSourceHdrBitmap* records = Loaded().Records.get();
    const int count = Loaded().Count;
    OrderExposures(records, count);
    std::vector<const unsigned char*> data;
    for (int k = 0; k < count; ++k) data.push_back(records[k].Pixels.Data);
    const TRankTables tables = RankTablesFor(count, ExposureStep, CameraGamma);
    TUniversalBmpBase<float> colour, intensity;
    colour.Allocate(Width, Height, 3, 0, 0);
    intensity.Allocate(Width, Height, 1, 0, 0);
    std::memset(colour.Data, 0, colour.ByteCount());
    std::memset(intensity.Data, 0, intensity.ByteCount());
    for (auto _ : state) {
        MergeRows(data.data(), count, tables, Width, Height, colour.Data, intensity.Data);
        benchmark::DoNotOptimize(intensity.Data);
    }
    ReportRate(state, MegaPixels);
}

void BM_WholeMerge(benchmark::State& state) {
    SetThreads(state);
    const morvik::bench::TVectorPaths paths(state.range(1) != 0);
    TUniversalBmpBase<float> output;
    for (auto _ : state) {
        if (MergeExposures(Bracket().Names, output, ExposureStep, CameraGamma) != 0)
            state.SkipWithError("merge failed");
        benchmark::DoNotOptimize(output.Data);
    }
    ReportRate(state, MegaPixels);
}

void RegisterAll(bool plain) {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("BM_DecodeExposures", BM_DecodeExposures)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RegisterBenchmark("BM_LibjpegAloneDecode", BM_LibjpegAloneDecode)
        ->ArgName("fresh")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const struct {
        const char* Name;
        void (*Function)(benchmark::State&);
        std::initializer_list<std::int64_t> Threads;
    } kernels[] = {{"BM_OrderAndMerge", BM_OrderAndMerge, {1, 0}},
                   {"BM_LogIntensity", BM_LogIntensity, {1, 0}},
                   {"BM_MergeAndSplit", BM_MergeAndSplit, {1, 0}},
                   {"BM_WholeMerge", BM_WholeMerge, {0}}};
    for (const auto& kernel : kernels) {
        auto* b = RegisterBenchmark(kernel.Name, kernel.Function)->ArgNames({"threads", "avx2"});
        for (const std::int64_t threads : kernel.Threads)
            for (const std::int64_t avx2 : morvik::bench::VectorPathArgs(plain)) b->Args({threads, avx2});
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) { return morvik::bench::RunBenchmarks(argc, argv, RegisterAll); }
