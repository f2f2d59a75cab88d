// Reading the exposure metadata of a bracket against decoding it: four 24-megapixel JPEG files
// of the sample scene, each carrying a camera-sized EXIF segment (the settings, a capture time and
// 40 KB of maker-note-like padding inside the APP1 segment, as cameras write with a thumbnail),
// after the JFIF segment. BM_ReadBracketMetadata reads and judges the four files' metadata as
// `--step auto` does; BM_DecodeBracket decodes the same four files as the load's decode phase
// does ("threads" 1, or 0 for one per processor). The metadata read is meant to cost at most 2 %
// of the decode: compare the two times (the files are in the page cache for both).
//
// The files are written into a temporary folder at start and removed at exit.
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchFolder.h"
#include "BenchMachine.h"
#include "ExifFixtures.h"
#include "SampleScene.h"
#include "hdr/MergeExposures.h"
#include "pipeline/BracketExposures.h"

namespace {

using namespace morvik;

constexpr int Width = 6000;
constexpr int Height = 4000;
constexpr int Files = 4;

struct TBracket {
    std::string Folder;
    std::vector<std::string> Names;

    TBracket() {
        Folder = bench::MakeBenchFolder();
        // The sample bracket has three exposures; the fourth file repeats the brightest picture.
        std::vector<std::string> pictures = WriteSampleBracket(Folder, Width, Height, 95);
        pictures.push_back(pictures.back());
        const std::uint32_t denominators[Files] = {500, 125, 30, 8};
        for (int i = 0; i < Files; ++i) {
            std::ifstream in(pictures[std::size_t(i)], std::ios::binary);
            const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), {});
            test::TExifBlock block;
            block.Ifd0Ascii(test::TagModel, "Bench camera")
                .Rational(test::TagExposureTime, 1, denominators[i])
                .Rational(test::TagFNumber, 80, 10)
                .Short(test::TagIso, 100)
                .Ascii(test::TagDateTimeOriginal, "2024:05:17 18:04:33");
            std::vector<unsigned char> payload = block.Bytes();
            payload.resize(payload.size() + 40000, 0x5a);
            const std::string name = Folder + "/exif_" + std::to_string(i + 1) + ".jpg";
            const std::vector<unsigned char> file = test::WithSegments(jpeg, {test::Segment(0xE1, payload)});
            std::ofstream out(name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
            Names.push_back(name);
        }
    }
    ~TBracket() {
        bench::RemoveBenchFolder(Folder);
    }
};

const TBracket& Bracket() {
    static const TBracket bracket;
    return bracket;
}

void BM_ReadBracketMetadata(benchmark::State& state) {
    const auto& names = Bracket().Names;
    for (auto _ : state) {
        const TBracketExposures bracket = ReadBracketExposures(names);
        if (!bracket.HasStep) state.SkipWithError(bracket.Reason.c_str());
        benchmark::DoNotOptimize(bracket.Step);
    }
}

void BM_DecodeBracket(benchmark::State& state) {
    const int threads = state.range(0) == 0 ? omp_get_num_procs() : int(state.range(0));
    omp_set_num_threads(threads);
    state.counters["threads"] = threads;
    const auto& names = Bracket().Names;
    for (auto _ : state) {
        std::unique_ptr<TSourceHdrBitmap[]> records(new TSourceHdrBitmap[names.size()]);
        if (LoadExposures(names, records.get()) != 0) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(records[0].Pixels.Data);
    }
}

void RegisterAll(bool) {
    benchmark::RegisterBenchmark("BM_ReadBracketMetadata", BM_ReadBracketMetadata)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_DecodeBracket", BM_DecodeBracket)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) { return morvik::bench::RunBenchmarks(argc, argv, RegisterAll); }
