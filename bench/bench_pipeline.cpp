// The whole load-to-preview path, stage by stage, next to the floors it is measured against.
//
//   bench_pipeline [--folder DIR] [--sizes 1,12,24] [--threads 1,2,15] [--repeats 5] [--plain]
//
// For every size (megapixels; ignored with --folder, which takes img_exp_*.jpg from DIR) it
// renders a 3-exposure bracket of the sample scene as q95 JPEGs into a temporary folder, then
// for every thread count runs every stage once as a warm-up that is not counted and `repeats`
// times more, and prints the medians in milliseconds and in megapixels of the picture per
// second:
//   decode      reading and decoding the files into 8-bit planes, one file per thread (the load
//               phase alone, as the separate merge functions use it)
//   merge       ordering and merging into the radiance plane
//   log         log intensity and colour ratios
//   bilateral   the bilateral stage (range scan, fixed parameters, grid build and slice)
//   render      tone mapping into the 24-bit bitmap: a re-render into the
//               preview bitmap, which (as in the window) already has the picture's size, after
//               the strength bar has moved one step from the settings of the render before it
//               (whose tile bounds it keeps, as the window does)
//   jpeg        encoding the bitmap at quality 98
//   load>prev   what "Load" runs, from file names to the rendered bitmap, in one go (there the
//               files are decoded in bands of rows where the threads allow it, and the merge and
//               the log intensity run row by row while they are being decoded, so load>prev is
//               less than the sum of the stages); the planes it leaves are freed after the clock
//               stops, as the window keeps them
// the natural look ("Natural look" ticked, the same bracket and settings):
//   n-render    its re-render into the preview bitmap, as render
//   n-load>prev its "Load", from file names to the rendered bitmap (merge into radiance with the
//               response calibrated, base layer, render), as load>prev
//   n-load      the part of it that loads: from file names to radiance and log luminance
//   n-calib     the part of that which calibrates the response (choosing the pixels, solving)
// and three floors measured in the same run on the same data:
//   jpeg-floor  libjpeg-turbo alone decoding the files (the same calls, one file per thread as
//               far as the threads allow, into buffers backed by huge pages as the engine's are)
//   band-floor  libjpeg-turbo alone decoding the files in the bands of rows that the load cuts
//               them into for that many threads (the same calls: skipping the rows above a band,
//               decoding the band), one band per thread as far as the threads allow; equal to
//               jpeg-floor where the load uses one band per file
//   copy-floor  one parallel memcpy of the colour plane's bytes into a buffer already in use
//               (what the render must stream at the least)
// The rows "vector" run the kernels' AVX2 paths where the processor has them. With --plain every
// run is made twice, once so and once with the vector paths off ("plain" rows: the kernels' plain
// statements), the two alternating run by run, and a "gain" row gives plain / vector time.
// The ratio lp/floor is load>prev over band-floor: the libjpeg decoding that uses the threads the
// load uses, in its bands, which is what the load competes with (jpeg-floor decodes one file per
// thread and leaves threads idle beyond the third). rn/copy is render over copy-floor.
// The ratios nr/rn and nl/lp give the natural look's time over the specified look's, nc/nld
// the calibration's share of the natural load. Peak memory
// of one load-to-preview is measured in a fresh child process per size, in each look.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include "BenchMachine.h"
#include "SampleScene.h"
#include "hdr/BandPlan.h"
#include "hdr/JpegDecoder.h"
#include "hdr/LogIntensity.h"
#include "hdr/MergeExposures.h"
#include "output/ImageWriters.h"
#include "pipeline/Controls.h"
#include "pipeline/NaturalPipeline.h"
#include "pipeline/NewWindow.h"
#include "pipeline/PreviewPipeline.h"
#include "tonemap/ToneMap.h"
#include "tonemap/ToneMapTileCache.h"

using namespace morvik;
namespace fs = std::filesystem;

namespace {

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

std::vector<int> ParseList(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
    return out;
}

// One read of the whole file (a byte-by-byte stream iterator would make the floor slower than
// the decoder it is meant to bound).
std::vector<unsigned char> ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    std::vector<unsigned char> bytes(std::size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// A libjpeg decompressor on `bytes`, started with the engine's output settings.
struct TLibjpegSession {
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};

    explicit TLibjpegSession(const std::vector<unsigned char>& bytes) {
        Info.err = jpeg_std_error(&Errors);
        jpeg_create_decompress(&Info);
        jpeg_mem_src(&Info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&Info, TRUE);
        Info.out_color_space = JCS_RGB;
        Info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&Info);
    }
    ~TLibjpegSession() { jpeg_destroy_decompress(&Info); }

    std::size_t Stride() const { return std::size_t(Info.output_width) * 3; }

    // Rows [first, end) into `picture` (W x H x 3), the rows above skipped.
    void ReadRows(unsigned char* picture, int first, int end) {
        if (first > 0) jpeg_skip_scanlines(&Info, JDIMENSION(first));
        while (Info.output_scanline < JDIMENSION(end)) {
            JSAMPROW row = picture + Stride() * Info.output_scanline;
            jpeg_read_scanlines(&Info, &row, 1);
        }
    }
};

// libjpeg alone: read the file, decode it into a fresh RGB buffer, nothing else.
void LibjpegDecode(const std::string& name) {
    const std::vector<unsigned char> bytes = ReadFile(name);
    TLibjpegSession session(bytes);
    const std::size_t size = session.Stride() * session.Info.output_height;
    std::unique_ptr<unsigned char[]> picture(new unsigned char[size]);
    // The buffer is backed by huge pages as the engine's decoder backs its pictures: faulting in
    // 4 KiB pages costs a third of the decoding, and a floor that pays it while the engine does
    // not would flatter the engine.
    AdviseHugePages(picture.get(), size);
    session.ReadRows(picture.get(), 0, int(session.Info.output_height));
    jpeg_finish_decompress(&session.Info);
}

// libjpeg alone: rows [first, end) of `bytes` into `picture`, as the load's band decoders do
// (the rows below the band are left undecoded).
void LibjpegDecodeBand(const std::vector<unsigned char>& bytes, unsigned char* picture, int first, int end) {
    TLibjpegSession session(bytes);
    session.ReadRows(picture, first, end);
}

// The files read at once and decoded in the load's bands for `threads` threads.
void LibjpegDecodeInBands(const std::vector<std::string>& names, int width, int height, int threads) {
    const int files = int(names.size());
    const std::vector<std::int32_t> starts = DecodeBandStarts(height, threads, files, files);
    const int bands = int(starts.size()) - 1;
    std::vector<std::vector<unsigned char>> bytes(names.size());
    std::vector<std::unique_ptr<unsigned char[]>> pictures(names.size());
    const std::size_t size = std::size_t(width) * std::size_t(height) * 3;
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::min(threads, files))
    for (int i = 0; i < files; ++i) {
        bytes[std::size_t(i)] = ReadFile(names[std::size_t(i)]);
        pictures[std::size_t(i)].reset(new unsigned char[size]);
        AdviseHugePages(pictures[std::size_t(i)].get(), size);
    }
    const int tasks = bands * files;
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::min(threads, tasks))
    for (int t = 0; t < tasks; ++t) {
        const int band = t / files, file = t % files;
        LibjpegDecodeBand(bytes[std::size_t(file)], pictures[std::size_t(file)].get(), starts[std::size_t(band)],
                          starts[std::size_t(band) + 1]);
    }
}

void ParallelMemcpy(unsigned char* to, const unsigned char* from, std::size_t n) {
    constexpr std::size_t Block = std::size_t(1) << 20;
    const std::int64_t blocks = std::int64_t((n + Block - 1) / Block);
#pragma omp parallel for schedule(static)
    for (std::int64_t b = 0; b < blocks; ++b) {
        const std::size_t start = std::size_t(b) * Block;
        std::memcpy(to + start, from + start, std::min(Block, n - start));
    }
}

// The settings of a new window, which "Load" reads from its typed fields.
const float ExposureStep = ClampExposureStep(float(ExposureStepField.Default));
const float CameraGamma = ClampCameraGamma(float(CameraGammaField.Default));

// What a window holds after "Load": the planes, the filter, the render's tile bounds and the
// preview bitmap. They are made before and freed after a timed load, as the window keeps them
// until the next one.
struct TPreviewState {
    BilateralFilteredIntensity Filter;
    TUniversalBmpBase<float> Colour, Intensity;
    TToneMapTileCache Tiles;
    TBitmap24 Bitmap;
};

// What "Load" runs: merge, log intensity, bilateral stage, render.
void LoadToPreview(const std::vector<std::string>& names, TPreviewState& state) {
    InitialiseLikeNewWindow(state.Filter);
    if (LoadExposures(names, ExposureStep, CameraGamma, state.Colour, state.Intensity) != 0)
        throw std::runtime_error("load failed");
    RunBilateralStage(state.Filter, state.Intensity, {}, nullptr, nullptr);
    RenderPreview(state.Filter, state.Colour, state.Intensity, false, state.Bitmap, &state.Tiles);
}

// What "Load" runs with "Natural look" ticked and the bars at their starting positions: the
// natural merge with its log luminance, the base layer, the render. `look` gets the look used.
void NaturalLoadToPreview(const std::vector<std::string>& names, TPreviewState& state, TNaturalLook& look,
                          TNaturalMergeReport& report) {
    InitialiseLikeNewWindow(state.Filter);
    if (LoadNatural(names, ExposureStep, CameraGamma, state.Colour, state.Intensity, report) != 0)
        throw std::runtime_error("load failed");
    look = NaturalLookAt(StartPositions(), NaturalContrastOf(report));
    RunNaturalStage(look, state.Intensity, state.Filter);
    RenderNaturalPreview(look, state.Colour, state.Intensity, state.Filter, state.Bitmap);
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Peak resident memory of one load-to-preview in a fresh process: this program started again
// with --peak-child and the file names. (A plain fork of this process would hang in the first
// parallel region: the OpenMP runtime's worker threads do not survive a fork.) The child prints
// its peak less its resident memory before the load.
double PeakBytesPerPixel(const std::vector<std::string>& names, double pixels, bool natural) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    self[length] = 0;
    std::string command = std::string("'") + self + (natural ? "' --peak-child-natural" : "' --peak-child");
    for (const std::string& name : names) command += " '" + name + "'";
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return -1;
    double bytes = -1;
    if (std::fscanf(child, "%lf", &bytes) != 1) bytes = -1;
    pclose(child);
    return bytes < 0 ? -1 : bytes / pixels;
}

int PeakChild(const std::vector<std::string>& names, bool natural) {
    const long before = PeakRssKb();
    TPreviewState state;
    TNaturalLook look;
    TNaturalMergeReport report;
    if (natural)
        NaturalLoadToPreview(names, state, look, report);
    else
        LoadToPreview(names, state);
    std::printf("%.0f\n", double(PeakRssKb() - before) * 1024.0);
    return 0;
}

// The columns of the table: the stages, then the floors.
enum TColumn {
    Decode, Merge, Log, Bilateral, Render, Jpeg, LoadToPreviewColumn,
    NaturalRender, NaturalLoadToPreviewColumn, NaturalLoad, NaturalCalibration,
    JpegFloor, BandFloor, CopyFloor,
    Columns
};
const char* const ColumnNames[Columns] = {"decode",     "merge",      "log",        "bilateral",
                                          "render",     "jpeg",       "load>prev",  "n-render",
                                          "n-load>prev", "n-load",     "n-calib",    "jpeg-floor",
                                          "band-floor", "copy-floor"};

using TTimes = std::array<double, Columns>;

// One run of the separate stages into `ms`. `bitmap` is the window's preview bitmap, kept from
// render to render. The planes are freed on return.
void MeasureStages(const std::vector<std::string>& names, TBitmap24& bitmap, TTimes& ms) {
    std::vector<TSourceHdrBitmap> records(names.size());
    double t0 = NowMs();
    morvik::LoadExposures(names, records.data());
    ms[Decode] = NowMs() - t0;

    TUniversalBmpBase<float> colour, intensity;
    t0 = NowMs();
    OrderExposures(records.data(), int(records.size()));
    MergeOrderedExposures(records.data(), int(records.size()), colour, ExposureStep, CameraGamma);
    ms[Merge] = NowMs() - t0;
    records.clear();

    t0 = NowMs();
    intensity.Allocate(colour.Width, colour.Height, 1, 0, 0);
    AdviseHugePages(intensity.Data, intensity.ByteCount());  // as the engine's load does
    ComputeLogIntensity(colour, intensity);
    ms[Log] = NowMs() - t0;

    BilateralFilteredIntensity filter;
    InitialiseLikeNewWindow(filter);
    t0 = NowMs();
    RunBilateralStage(filter, intensity, {}, nullptr, nullptr);
    ms[Bilateral] = NowMs() - t0;

    // A re-render as after a slider move: the picture rendered once, the strength bar moved one
    // step, the picture rendered again (timed), so that no figure comes from settings just rendered.
    // The tile bounds are kept from the first render to the second, as the window keeps them.
    TToneMapTileCache tiles;
    RenderPreview(filter, colour, intensity, false, bitmap, &tiles);
    const TTrackBarInfo& strength = *FindTrackBar("TrackBarStrength");
    strength.Apply(filter, strength.Position + 1);
    t0 = NowMs();
    RenderPreview(filter, colour, intensity, false, bitmap, &tiles);
    ms[Render] = NowMs() - t0;

    t0 = NowMs();
    const std::vector<unsigned char> encoded = EncodeJpeg(bitmap, 98);
    ms[Jpeg] = NowMs() - t0;

    std::vector<unsigned char> copy(colour.ByteCount());
    t0 = NowMs();
    ParallelMemcpy(copy.data(), reinterpret_cast<const unsigned char*>(colour.Data), copy.size());
    ms[CopyFloor] = NowMs() - t0;
}

// Re-renders after slider moves on one loaded picture, as a user drags a bar: `renders` times the
// strength bar is moved by one step (back and forth around its starting position) and the preview
// re-rendered, each render timed next to a copy of the colour plane. Prints the medians. The
// scans and renders keep the tile bounds between them as the window does, so the render's
// figure is the window's.
void MeasureRenderLoop(const std::vector<std::string>& names, double megapixels, int threads, int renders) {
    auto state = std::make_unique<TPreviewState>();
    double t0 = NowMs();
    LoadToPreview(names, *state);
    const double load = NowMs() - t0;
    const TTrackBarInfo& strength = *FindTrackBar("TrackBarStrength");
    std::vector<unsigned char> copy(state->Colour.ByteCount());
    std::vector<double> render, floor, scans, maps;
    for (int r = 0; r < renders; ++r) {
        strength.Apply(state->Filter, strength.Position + (r % 2 == 0 ? 1 : 0));
        t0 = NowMs();
        const TToneMapScan scan = ScanToneMap(state->Filter, state->Intensity, state->Colour, PreviewOutputScale, false, &state->Tiles);
        scans.push_back(NowMs() - t0);
        // The render's map alone: its rows of bytes from the scan just made, into the bitmap.
        if (state->Bitmap.Width == state->Colour.Width && state->Bitmap.Height == state->Colour.Height) {
            const int width = state->Colour.Width;
            t0 = NowMs();
#pragma omp parallel for schedule(dynamic, 16)
            for (int y = 0; y < state->Colour.Height; ++y)
                MapToneMapPixelsToBgr(state->Filter, state->Intensity, state->Colour.Data, scan,
                                      std::size_t(y) * std::size_t(width), std::size_t(width), state->Bitmap.ScanLine(y));
            maps.push_back(NowMs() - t0);
        }
        t0 = NowMs();
        RenderPreview(state->Filter, state->Colour, state->Intensity, false, state->Bitmap, &state->Tiles);
        render.push_back(NowMs() - t0);
        t0 = NowMs();
        ParallelMemcpy(copy.data(), reinterpret_cast<const unsigned char*>(state->Colour.Data), copy.size());
        floor.push_back(NowMs() - t0);
    }
    std::printf("%6.1f %4d render after a strength move: %8.1f ms (its scans alone %.1f ms, its map alone %.1f ms), "
                "copy-floor %6.1f ms, rn/copy %5.2f (medians of %d; load>prev %.1f ms)\n",
                megapixels, threads, Median(render), Median(scans), maps.empty() ? 0.0 : Median(maps), Median(floor),
                Median(render) / Median(floor), renders, load);
}

// One run of the libjpeg floors and of the whole load-to-preview into `ms`, with no plane of the
// stages held.
void MeasureFloorsAndLoad(const std::vector<std::string>& names, int width, int height, int threads, TTimes& ms) {
    double t0 = NowMs();
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::min<int>(threads, int(names.size())))
    for (int i = 0; i < int(names.size()); ++i) LibjpegDecode(names[std::size_t(i)]);
    ms[JpegFloor] = NowMs() - t0;

    t0 = NowMs();
    LibjpegDecodeInBands(names, width, height, threads);
    ms[BandFloor] = NowMs() - t0;

    auto fresh = std::make_unique<TPreviewState>();
    t0 = NowMs();
    LoadToPreview(names, *fresh);
    ms[LoadToPreviewColumn] = NowMs() - t0;
    fresh.reset();

    // The natural look: a whole load, then a re-render into the bitmap the load left.
    auto natural = std::make_unique<TPreviewState>();
    TNaturalLook look;
    TNaturalMergeReport report;
    t0 = NowMs();
    NaturalLoadToPreview(names, *natural, look, report);
    ms[NaturalLoadToPreviewColumn] = NowMs() - t0;
    ms[NaturalLoad] = 1000.0 * (report.DecodeSeconds + report.CalibrationSeconds + report.MergeSeconds);
    ms[NaturalCalibration] = 1000.0 * report.CalibrationSeconds;
    t0 = NowMs();
    RenderNaturalPreview(look, natural->Colour, natural->Intensity, natural->Filter, natural->Bitmap);
    ms[NaturalRender] = NowMs() - t0;
}

// One run of every stage and floor, in milliseconds.
TTimes MeasureOnce(const std::vector<std::string>& names, int width, int height, int threads, TBitmap24& bitmap) {
    TTimes ms{};
    MeasureStages(names, bitmap, ms);
    MeasureFloorsAndLoad(names, width, height, threads, ms);
    return ms;
}

// The medians of one mode's runs, column by column.
TTimes Medians(const std::vector<TTimes>& runs) {
    TTimes medians{};
    for (int c = 0; c < Columns; ++c) {
        std::vector<double> column;
        for (const TTimes& run : runs) column.push_back(run[std::size_t(c)]);
        medians[std::size_t(c)] = Median(column);
    }
    return medians;
}

void PrintHeader() {
    std::printf("%6s %4s %6s %5s", "MP", "thr", "paths", "unit");
    for (const char* name : ColumnNames) std::printf(" %10s", name);
    std::printf(" %9s %9s %9s %9s %9s\n", "lp/floor", "rn/copy", "nr/rn", "nl/lp", "nc/nld");
}

// One row: the medians in ms with the two ratios, or the megapixels per second they stand for.
void PrintRow(double megapixels, int threads, const char* paths, const TTimes& ms, bool rates) {
    std::printf("%6.1f %4d %6s %5s", megapixels, threads, paths, rates ? "MP/s" : "ms");
    for (const double value : ms) std::printf(" %10.1f", rates ? megapixels / (value / 1000.0) : value);
    if (!rates)
        std::printf(" %9.2f %9.2f %9.2f %9.2f %9.2f", ms[LoadToPreviewColumn] / ms[BandFloor], ms[Render] / ms[CopyFloor],
                    ms[NaturalRender] / ms[Render], ms[NaturalLoadToPreviewColumn] / ms[LoadToPreviewColumn],
                    ms[NaturalCalibration] / ms[NaturalLoad]);
    std::printf("\n");
}

// Plain time over vector time, column by column.
void PrintGain(double megapixels, int threads, const TTimes& vector, const TTimes& plain) {
    std::printf("%6.1f %4d %6s %5s", megapixels, threads, "gain", "x");
    for (int c = 0; c < Columns; ++c) std::printf(" %10.2f", plain[std::size_t(c)] / vector[std::size_t(c)]);
    std::printf("\n");
}

const char* const Usage =
    "usage: bench_pipeline [--folder DIR] [--sizes 1,12,24] [--threads 1,2,N] [--repeats 5] [--plain]\n"
    "  --folder DIR   time the img_exp_*.jpg of DIR instead of generated brackets (--sizes is ignored)\n"
    "  --sizes LIST   megapixels of the generated 3-exposure brackets\n"
    "  --threads LIST OpenMP thread counts (default 1, 2 and every processor)\n"
    "  --repeats N    runs counted after the warm-up run; the medians are printed\n"
    "  --plain        also run with the vector paths off, alternating with the vector runs\n"
    "  --render-loop N  instead of the table: one load, then N re-renders after strength moves\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--peak-child") return PeakChild({argv + 2, argv + argc}, false);
    if (argc > 1 && std::string(argv[1]) == "--peak-child-natural") return PeakChild({argv + 2, argv + argc}, true);
    std::string folder;
    std::vector<int> sizes = {1, 12, 24};
    std::vector<int> threads = {1, 2, omp_get_num_procs()};
    int repeats = 5;
    bool plain = false;
    int renderLoop = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--plain") {
            plain = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s", Usage);
            return 0;
        } else if (arg == "--folder" && hasValue) {
            folder = argv[++i];
        } else if (arg == "--sizes" && hasValue) {
            sizes = ParseList(argv[++i]);
        } else if (arg == "--threads" && hasValue) {
            threads = ParseList(argv[++i]);
        } else if (arg == "--render-loop" && hasValue) {
            renderLoop = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--repeats" && hasValue) {
            repeats = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "bench_pipeline: unknown option or missing value: %s\n%s", arg.c_str(), Usage);
            return 2;
        }
    }
    if (!folder.empty()) sizes = {0};

    std::printf("cpu: %s\n", morvik::bench::MachineDescription().c_str());
    std::printf("medians of %d runs after a warm-up run that is not counted, in ms and in megapixels per second%s\n",
                repeats, plain ? "; vector and plain runs alternate" : "");
    std::printf("lp/floor: load>prev / band-floor (libjpeg decoding in the load's bands with the same threads)\n");
    std::printf("goals: lp/floor at most 2.5 on 2 threads and 1.4 on all cores; rn/copy at most 4 on 2 threads; "
                "peak memory at most 24 bytes per pixel\n");
    PrintHeader();
    for (const int megapixels : sizes) {
        fs::path dir;
        std::vector<std::string> names;
        if (!folder.empty()) {
            for (int i = 1; i <= 4; ++i) {
                const fs::path p = fs::path(folder) / ("img_exp_" + std::to_string(i) + ".jpg");
                if (fs::exists(p)) names.push_back(p.string());
            }
        } else {
            dir = fs::temp_directory_path() / ("morvik_bench_pipeline_" + std::to_string(getpid()));
            fs::create_directories(dir);
            const int height = int(std::sqrt(megapixels * 1e6 * 2.0 / 3.0));
            const int width = int(megapixels * 1e6 / height);
            names = WriteSampleBracket(dir.string(), width, height, 95);
        }
        std::vector<TSourceHdrBitmap> probe(names.size());
        if (morvik::LoadExposures(names, probe.data()) != 0) {
            std::fprintf(stderr, "unusable bracket\n");
            return 1;
        }
        const int w = probe[0].Pixels.Width, h = probe[0].Pixels.Height;
        probe.clear();
        const double pixels = double(w) * h;

        for (const int t : threads) {
            omp_set_num_threads(t);
            if (renderLoop > 0) {
                MeasureRenderLoop(names, pixels / 1e6, t, renderLoop);
                continue;
            }
            std::vector<TTimes> vectorRuns, plainRuns;
            TBitmap24 bitmap;
            for (int r = 0; r <= repeats; ++r) {  // run 0 is the warm-up
                for (const bool vector : {true, false}) {
                    if (!vector && !plain) continue;
                    const morvik::bench::TVectorPaths paths(vector);
                    const TTimes ms = MeasureOnce(names, w, h, t, bitmap);
                    if (r > 0) (vector ? vectorRuns : plainRuns).push_back(ms);
                }
            }
            const TTimes vector = Medians(vectorRuns);
            PrintRow(pixels / 1e6, t, "vector", vector, false);
            PrintRow(pixels / 1e6, t, "vector", vector, true);
            if (plain) {
                const TTimes plainMs = Medians(plainRuns);
                PrintRow(pixels / 1e6, t, "plain", plainMs, false);
                PrintRow(pixels / 1e6, t, "plain", plainMs, true);
                PrintGain(pixels / 1e6, t, vector, plainMs);
            }
            std::fflush(stdout);
        }
        omp_set_num_threads(omp_get_num_procs());
        if (renderLoop > 0) {
            if (!dir.empty()) fs::remove_all(dir);
            continue;
        }
        std::printf("%6.1f peak memory of one load-to-preview: %.1f bytes per pixel of one exposure\n", pixels / 1e6,
                    PeakBytesPerPixel(names, pixels, false));
        std::printf("%6.1f peak memory of one natural load-to-preview: %.1f bytes per pixel of one exposure\n",
                    pixels / 1e6, PeakBytesPerPixel(names, pixels, true));
        if (!dir.empty()) fs::remove_all(dir);
    }
    return 0;
}
