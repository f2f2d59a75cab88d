#include "pipeline/PreviewPipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hdr/JpegDecoder.h"
#include "hdr/LogIntensity.h"
#include "hdr/MergeExposures.h"
#include "output/ImageWriters.h"
#include "pipeline/Controls.h"
#include "pipeline/MemoryBudget.h"
#include "planes/FloatErrors.h"
#include "tonemap/DisplayBytes.h"
#include "tonemap/ToneMap.h"

namespace morvik {

std::int32_t LoadExposures(const std::vector<std::string>& names, float exposureStep, float cameraGamma,
                           TUniversalBmpBase<float>& colour, TUniversalBmpBase<float>& intensity,
                           std::vector<int>* ranks, TAlignReport* alignment, TGhostReport* ghosts) {
    // The new picture is built in temporaries and handed over only when both planes are
    // complete, so a load that fails at any point leaves the two working planes as they were
    // (and always of one size).
    //
    // What the load will need is known from the first file's header: a picture that the
    // planes cannot hold, or that needs more memory than the machine can give, is refused
    // before a byte is allocated. (A file whose header cannot be read is left to the merge,
    // which reports it.)
    TJpegInfo first;
    if (!names.empty() && ReadJpegInfo(names[0], first) && first.Width > 0 && first.Height > 0)
        CheckLoadFits(names, first.Width, first.Height, exposureStep, AvailableMemoryBytes());
    // The merge splits each row into colour ratios and log2 luminance as soon as it is merged
    // (ComputeLogIntensity on the whole merged plane would give the same bits).
    TUniversalBmpBase<float> newColour, newIntensity;
    const std::int32_t result =
        MergeExposuresWithLogIntensity(names, newColour, newIntensity, exposureStep, cameraGamma, ranks, alignment,
                                       ghosts);
    if (result != 0) return result;
    colour.TakeOver(newColour);
    intensity.TakeOver(newIntensity);
    return 0;
}

TInputRange InputRangeOf(const TLogRange& measured) {
    TInputRange range;
    range.Lo = float(std::pow(2.0, double(measured.Min)));
    range.Hi = float(std::pow(2.0, double(measured.Max)));
    range.Ratio = CheckedDivide(range.Hi, range.Lo);
    return range;
}

TInputRangeTexts FormatInputRange(const TInputRange& range) {
    char from[64], to[64], ratio[64];
    std::snprintf(from, sizeof from, "%.4f", double(range.Lo));
    std::snprintf(to, sizeof to, "%.1f", double(range.Hi));
    std::snprintf(ratio, sizeof ratio, "%.1f", double(range.Ratio));
    return {from, to, ratio};
}

void InstallStageParameters(BilateralFilteredIntensity& filter) {
    filter.RadiusFraction = 0.04f;
    filter.IntensRadiusPerSpan = 0.0f;
    filter.IntensRadius = 0.02f;
    filter.SaturationDark = 0.1f;
    filter.SaturationBright = 1.0f;
}

double RunBilateralStage(BilateralFilteredIntensity& filter, const TUniversalBmpBase<float>& intensity,
                         const TBilateralOptions& options,
                         const std::function<void(const TInputRange&)>& showRange,
                         const std::function<double()>& readDisplayGamma, float* inputDynamicRange) {
    const double t0 = ClockSeconds();
    // One scan of the plane serves the range shown and the grid.
    const TLogRange measured = MeasureLogRange(intensity);
    const TInputRange range = InputRangeOf(measured);
    if (inputDynamicRange) *inputDynamicRange = range.Ratio;
    if (showRange) showRange(range);
    InstallStageParameters(filter);
    filter.Gamma = GammaFromDisplayGamma(readDisplayGamma ? readDisplayGamma() : DisplayGammaField.Default);
    filter.BuildGrid(intensity, options.TripleEma, &measured);
    filter.SliceGrid(intensity, options.Lanczos);
    return ClockSeconds() - t0;
}

namespace {

// Copies n bytes in parallel blocks; the result is the same bytes whatever the thread count.
void ParallelCopy(void* to, const void* from, std::size_t n) {
    constexpr std::size_t Block = std::size_t(1) << 20;
    const std::int64_t blocks = std::int64_t((n + Block - 1) / Block);
#pragma omp parallel for schedule(static)
    for (std::int64_t b = 0; b < blocks; ++b) {
        const std::size_t start = std::size_t(b) * Block;
        std::memcpy(static_cast<unsigned char*>(to) + start, static_cast<const unsigned char*>(from) + start,
                    std::min(Block, n - start));
    }
}

// One row of a tone-mapped plane (R, G, B floats per pixel) as B, G, R bytes: the values are
// converted in storage order into `scratch` (3 x width bytes) and then swapped into place. The
// row's padding up to `stride` bytes is zeroed.
void WriteBitmapRow(const float* in, int width, int stride, unsigned char* out, unsigned char* scratch) {
    const int values = 3 * width;
    for (int i = 0; i < values; ++i) scratch[i] = TruncateBitsToByte(in[i]);
    for (int x = 0; x < width; ++x) {
        out[3 * x + 0] = scratch[3 * x + 2];
        out[3 * x + 1] = scratch[3 * x + 1];
        out[3 * x + 2] = scratch[3 * x + 0];
    }
    for (int i = values; i < stride; ++i) out[i] = 0;
}

}  // namespace

double RenderPreview(const BilateralFilteredIntensity& filter, const TUniversalBmpBase<float>& colour,
                     const TUniversalBmpBase<float>& intensity, bool mantiukColourCorrect, TBitmap24& bitmap,
                     TToneMapTileCache* tiles) {
    const double t0 = ClockSeconds();
    const TUniversalBmpBase<float>& filtered = filter.Filtered;
    const bool planesMatch = colour.Width == filtered.Width && colour.Height == filtered.Height &&
                             colour.Channels == 3 && colour.IsCompact() && colour.Width > 0 && colour.Height > 0;
    if (!planesMatch) {
        // The plain way, which copes with every shape the planes may have.
        TUniversalBmpBase<float> display;
        display.Allocate(colour.Width, colour.Height, 3, 0, 0);
        ParallelCopy(display.Data, colour.Data, std::size_t(colour.Height) * std::size_t(colour.RowStride));
        ToneMap(filter, intensity, display, PreviewOutputScale, mantiukColourCorrect);
        const double elapsed = ClockSeconds() - t0;
        WriteBitmap24(display, bitmap);
        return elapsed;
    }
    // Copy, tone mapping and bitmap in one go: ToneMap's scans read the colour ratios where they
    // are, and each row's final values go straight from a small buffer into the bitmap, with the
    // bytes that copying, tone-mapping and writing the display plane would give. No plane is
    // allocated, so a re-render touches no fresh memory. The shown time therefore includes the
    // bitmap writing, which can no longer be told apart.
    // (A 24 MP re-render on this 15-core machine: about 135 ms with the copy, the temporary plane
    // and the separate normalising and writing passes, about 35 ms now, with the vector code of
    // the tone mapper.)
    const TToneMapScan scan = ScanToneMap(filter, intensity, colour, PreviewOutputScale, mantiukColourCorrect, tiles);
    // A larger size gets a fresh huge-page buffer, not zeroed: the render writes every byte, and
    // the pages are faulted in by the threads that write them (a re-render keeps its buffer).
    bitmap.SetSizeForOverwrite(colour.Width, colour.Height);
    const int width = colour.Width;
    const std::size_t rowBytes = std::size_t(width) * 3;
#pragma omp parallel for schedule(dynamic, 16)
    for (int y = 0; y < colour.Height; ++y) {
        unsigned char* line = bitmap.ScanLine(y);
        MapToneMapPixelsToBgr(filter, intensity, colour.Data, scan, std::size_t(y) * std::size_t(width),
                              std::size_t(width), line);
        std::memset(line + rowBytes, 0, std::size_t(bitmap.Stride) - rowBytes);
    }
    return ClockSeconds() - t0;
}

bool SavePreview(const BilateralFilteredIntensity& filter, TUniversalBmpBase<float>& colour,
                 const TUniversalBmpBase<float>& intensity, bool mantiukColourCorrect, const std::string& fileName,
                 double& renderSeconds) {
    const double t0 = ClockSeconds();
    const TUniversalBmpBase<float>& filtered = filter.Filtered;
    const bool planesMatch = colour.Width == filtered.Width && colour.Height == filtered.Height &&
                             colour.Channels == 3 && colour.IsCompact() && colour.Width > 0 && colour.Height > 0;
    if (!planesMatch) {
        // The plain way, which copes with every shape the planes may have.
        TBitmap24 bitmap;
        renderSeconds = RenderPreview(filter, colour, intensity, mantiukColourCorrect, bitmap);
        return SavePicture(bitmap, fileName);
    }
    // One computation of the tone-mapped colour instead of two: the scan, which forms each
    // pixel's colour to find the black and white points, leaves it in the colour plane, and a
    // row's bytes are then only its normalised values truncated: the bits RenderPreview's map
    // gives, which forms each colour again from the ratios.
    const TToneMapScan scan =
        ScanToneMapStoringColour(filter, intensity, colour, PreviewOutputScale, mantiukColourCorrect);
    renderSeconds = ClockSeconds() - t0;
    const float* colours = colour.Data;
    const std::size_t width = std::size_t(colour.Width);
    TPictureRows picture;
    picture.Width = colour.Width;
    picture.Height = colour.Height;
    picture.Draw = [colours, width, scan](int first, int count, unsigned char* bgr, std::size_t stride) {
        for (int y = first; y < first + count; ++y)
            MapStoredToneMapToBgr(colours, scan, std::size_t(y) * width, width, bgr + std::size_t(y - first) * stride);
    };
    return SavePicture(picture, fileName);
}

void WriteBitmap24(const TUniversalBmpBase<float>& display, TBitmap24& bitmap) {
    bitmap.SetSize(display.Width, display.Height);
#pragma omp parallel
    {
        std::vector<unsigned char> bytes(std::size_t(display.Width) * 3);
#pragma omp for schedule(static)
        for (int y = 0; y < display.Height; ++y)
            WriteBitmapRow(display.Row(y), display.Width, bitmap.Stride, bitmap.ScanLine(y), bytes.data());
    }
}

TPsnrResult ComputePsnr(const TUniversalBmpBase<float>& reference, const TUniversalBmpBase<float>& filtered) {
    TPsnrResult result;
    if (reference.Width != filtered.Width || reference.Height != filtered.Height || reference.Width == 0 ||
        reference.Height == 0 || reference.Data == nullptr || filtered.Data == nullptr)
        return result;
    const std::int64_t n = std::int64_t(reference.Width) * reference.Height;
    const float* r = reference.Data;
    const float* f = filtered.Data;
    float lowest = r[0], highest = r[0];
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (r[i] < lowest) lowest = r[i];
        if (r[i] > highest) highest = r[i];
        const double d = double(r[i]) - double(f[i]);
        sum += d * d;
    }
    const double range = double(highest) - double(lowest);
    const double ratio = CheckedDivide(range * range * double(n), sum);
    result.Compared = true;
    result.Range = range;
    result.Psnr = 10.0 * std::log(ratio) / std::log(10.0);
    return result;
}

std::string FormatSeconds(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3lf", seconds);
    return text;
}

std::string FormatPsnr(double psnr) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1lf", psnr);
    return text;
}

double ClockSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace morvik
