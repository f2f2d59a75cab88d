// Exporting the radiance of a 24-megapixel picture as an HDR file next to saving its picture as
// a JPEG: the 3-exposure bracket of the sample scene is merged into radiance and rendered as a new
// window renders it, then
//   BM_SaveJpeg       SavePicture of the rendered bitmap to "picture.jpg" (quality 98)
//   BM_ExportExr      ExportRadiance of the radiance to "radiance.exr"
//   BM_ExportRgbe     ExportRadiance of the radiance to "radiance.hdr"
// each the whole save (encoding, the new file beside the target, fsync, rename), into a
// temporary folder on the file system of TMPDIR; the encodings alone (BM_EncodeJpeg,
// BM_EncodeExr, BM_EncodeRgbe); and the file replacement alone of the encoded bytes (BM_StoreExr,
// BM_StoreRgbe). Argument "threads" is the number of OpenMP threads (0: one per
// processor). Counters: "MP/s" megapixels per second, "MB" the file's size in 10^6 bytes.
//
// Medians of 5 (build/bench/bench_hdr_export --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true --benchmark_filter='Save|Export') on an AMD EPYC with 15
// processors visible, shared with other work (load average 50 to 127), in ms, 1 / 2 / 15 threads,
// three runs each:
//   JPEG save 61-66 / 31-42 / 23-36 (4.0 MB)
//   Radiance export 94-101 / 56-61 / 41-87 (72.1 MB)
// The Radiance file is coded with the AVX2 pixels and run-length code, in bands on all threads,
// and written while it is coded; its 15-thread figure follows the machine's load.
//
// The OpenEXR file, RLE-compressed lines coded here (ExrRle.h) and written by OpenEXR's C writer,
// against the same save's JPEG in the same run, three runs of each alternating with the earlier
// PIZ file written by OpenEXR's C++ library (2 threads pinned with taskset -c 0,1; load average
// 21 to 99), in ms:
//   1 thread    JPEG 56-63, OpenEXR 91-100 (1.55-1.66 x); PIZ 444-486 (7.4-8.2 x)
//   2 threads   JPEG 30-63, OpenEXR 50-107 (1.50-1.70 x); PIZ 274-644 (6.4-9.8 x)
//   15 threads  JPEG 18-27, OpenEXR 47-65 (2.37-2.96 x); PIZ 102-122 (3.7-5.0 x)
// The RLE file is 91.7 MB (PIZ 62.6 MB). On 15 threads the export waits for the file's writing:
// storing the 91.7 MB alone (BM_StoreExr) takes about 50 ms here. Of the library's lossless
// codings timed on this scene's halves as the command line merges it (on 15 threads: PIZ 52 ms,
// 55.1 MB; ZIP at level 1 134 ms, 64.0 MB; RLE 74 ms, 87.4 MB; none 98 ms, 144 MB), RLE is coded
// here because it takes a few vector operations a byte (perf, one thread: about 40 ms for the
// run-length code and 25 ms for the halves); PIZ and ZIP would need a Huffman or deflate coder of
// their own, which was not tried.
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchFolder.h"
#include "BenchMachine.h"
#include "SampleScene.h"
#include "hdr/MergeExposures.h"
#include "output/HdrExport.h"
#include "output/ImageWriters.h"
#include "pipeline/Controls.h"
#include "pipeline/NewWindow.h"
#include "pipeline/PreviewPipeline.h"

namespace {

using namespace morvik;

constexpr int Width = 6000;
constexpr int Height = 4000;
constexpr double MegaPixels = double(Width) * double(Height) / 1e6;

// The bracket's radiance and the picture a new window renders of it, and the folder the files go
// to (removed at exit).
struct TScene {
    std::string Folder;
    TFloatPlane Radiance;
    TBitmap24 Picture;

    TScene() {
        Folder = bench::MakeBenchFolder();
        const std::vector<std::string> names = WriteSampleBracket(Folder, Width, Height, 95);
        const float step = ClampExposureStep(float(ExposureStepField.Default));
        const float gamma = ClampCameraGamma(float(CameraGammaField.Default));
        if (MergeExposures(names, Radiance, step, gamma) != 0) std::abort();

        TFloatPlane colour, intensity;
        if (LoadExposures(names, step, gamma, colour, intensity) != 0) std::abort();
        BilateralFilteredIntensity filter;
        InitialiseLikeNewWindow(filter);
        RunBilateralStage(filter, intensity, {}, nullptr, nullptr);
        RenderPreview(filter, colour, intensity, false, Picture);
        for (const std::string& name : names) std::filesystem::remove(name);
    }
    ~TScene() {
        bench::RemoveBenchFolder(Folder);
    }
};

const TScene& Scene() {
    static const TScene scene;
    return scene;
}

void SetThreads(benchmark::State& state) {
    const int threads = state.range(0) == 0 ? omp_get_num_procs() : int(state.range(0));
    omp_set_num_threads(threads);
    state.counters["threads"] = threads;
}

void Report(benchmark::State& state, std::size_t bytes) {
    state.counters["MP/s"] = benchmark::Counter(MegaPixels * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB"] = double(bytes) / 1e6;
}

std::size_t FileSize(const std::string& path) { return std::size_t(std::filesystem::file_size(path)); }

void BM_SaveJpeg(benchmark::State& state) {
    const TScene& scene = Scene();
    SetThreads(state);
    const std::string path = scene.Folder + "/picture.jpg";
    for (auto _ : state)
        if (!SavePicture(scene.Picture, path)) state.SkipWithError("not saved");
    Report(state, FileSize(path));
}

void BM_Export(benchmark::State& state, const char* name) {
    const TScene& scene = Scene();
    SetThreads(state);
    const std::string path = scene.Folder + "/" + name;
    for (auto _ : state) ExportRadiance(scene.Radiance, path);
    Report(state, FileSize(path));
}

void BM_EncodeJpeg(benchmark::State& state) {
    const TScene& scene = Scene();
    SetThreads(state);
    std::size_t bytes = 0;
    for (auto _ : state) bytes = EncodeJpeg(scene.Picture, 98).size();
    Report(state, bytes);
}

void BM_Encode(benchmark::State& state, THdrFileFormat format) {
    const TScene& scene = Scene();
    SetThreads(state);
    std::size_t bytes = 0;
    for (auto _ : state) bytes = EncodeHdrFile(scene.Radiance, format).size();
    Report(state, bytes);
}

// The file replacement alone, with the bytes encoded beforehand: what the export costs beyond the
// encoding.
void BM_Store(benchmark::State& state, THdrFileFormat format) {
    const TScene& scene = Scene();
    SetThreads(state);
    const TUninitialisedBytes bytes = EncodeHdrFile(scene.Radiance, format);
    const std::string path = scene.Folder + (format == THdrFileFormat::OpenExr ? "/stored.exr" : "/stored.hdr");
    for (auto _ : state) {
        TFileTarget target(path);
        int createError = 0;
        if (!target.Store(bytes.data(), bytes.size(), createError)) state.SkipWithError("not stored");
    }
    Report(state, bytes.size());
}

void RegisterAll(bool) {
    auto add = [](benchmark::internal::Benchmark* b) {
        b->ArgName("threads")->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    add(benchmark::RegisterBenchmark("BM_SaveJpeg", BM_SaveJpeg));
    add(benchmark::RegisterBenchmark("BM_ExportExr", BM_Export, "radiance.exr"));
    add(benchmark::RegisterBenchmark("BM_ExportRgbe", BM_Export, "radiance.hdr"));
    add(benchmark::RegisterBenchmark("BM_EncodeJpeg", BM_EncodeJpeg));
    add(benchmark::RegisterBenchmark("BM_EncodeExr", BM_Encode, THdrFileFormat::OpenExr));
    add(benchmark::RegisterBenchmark("BM_EncodeRgbe", BM_Encode, THdrFileFormat::Radiance));
    benchmark::RegisterBenchmark("BM_StoreExr", BM_Store, THdrFileFormat::OpenExr)
        ->ArgName("threads")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_StoreRgbe", BM_Store, THdrFileFormat::Radiance)
        ->ArgName("threads")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) { return morvik::bench::RunBenchmarks(argc, argv, RegisterAll); }
