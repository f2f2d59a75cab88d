#include "pipeline/MemoryBudget.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "filter/BilateralFilteredIntensity.h"
#include "hdr/InterleavedBracket.h"
#include "pipeline/PreviewPipeline.h"
#include "planes/UniversalBmp.h"

namespace morvik {

namespace {

// libjpeg's working memory for one picture of a single scan, measured for 4:4:4, 4:2:2 and
// 4:2:0 files 320 to 4800 pixels wide: 22 to 38 bytes a column beyond about 20 KiB of tables.
constexpr std::int64_t DecoderBytesPerColumn = 40;
constexpr std::int64_t DecoderFixedBytes = 32 << 10;

// The smallest and largest log2 luminance a merge of `exposures` ranks can give. Every radiance
// value lies between the floor of 0.01 and the brightest rank's factor (exposureStep^(n - 1),
// rounded to float as the merge rounds it) plus the floor; the slack covers the rounding of the
// linearised samples and of the sums.
TLogRange WidestMergedRange(int exposures, float exposureStep) {
    const double factor = double(float(std::pow(double(exposureStep), double(std::max(exposures, 1) - 1))));
    TLogRange range;
    range.Min = float(std::log2(0.01 * (1.0 - 1e-5)));
    range.Max = float(std::log2(factor * (1.0 + 1e-5) + 0.01));
    return range;
}

// The two grids of the bilateral stage at the widest span, at most two planes of the data model
// each (the stage refuses anything larger).
std::int64_t GridBound(std::int64_t width, std::int64_t height, int exposures, float exposureStep) {
    BilateralFilteredIntensity stage;
    InstallStageParameters(stage);
    const std::int64_t most = 2 * MaxPlaneBytes;
    const std::int64_t bytes = stage.GridBytesFor(std::int32_t(width), std::int32_t(height),
                                                  WidestMergedRange(exposures, exposureStep), true);
    return bytes < 0 ? most : std::min(bytes, most);
}

}  // namespace

namespace {

// The larger of what merging holds (the files' bytes, the decoded pictures and their row keys, the
// decoders at work, the two planes being filled) and what showing holds (the two planes, the
// filter output, the grid of `gridBytes` and the larger of the 24-bit picture with the render's
// rows and the slice's working rows). Both looks hold planes of the same sizes: colour or
// radiance, log intensity or log luminance, filtered or base.
std::int64_t PeakBytes(const TLoadShape& shape, std::int64_t gridBytes, bool wholePictures = true) {
    const std::int64_t w = shape.Width, h = shape.Height, n = shape.Exposures;
    const std::int64_t threads = std::max(1, omp_get_max_threads());
    const std::int64_t colour = w * h * 3 * std::int64_t(sizeof(float));
    const std::int64_t intensity = w * h * std::int64_t(sizeof(float));
    const std::int64_t filtered = intensity;

    const std::int64_t keys = n * h * std::int64_t(sizeof(std::int64_t));
    const std::int64_t pictures = wholePictures ? n * w * h * 3 + keys : threads * n * w * 3 + keys;
    const std::int64_t decoders = (n + threads) * (DecoderBytesPerColumn * w + DecoderFixedBytes);
    const std::int64_t merging = shape.FileBytes + pictures + decoders + colour + intensity;

    const std::int64_t bitmap = (3 * w + 3) * h;  // rows of at least 3w bytes, padded to 4
    // The slice's working rows, five values a pixel per thread, and its walk along a row, four;
    // they are freed before the picture is made.
    const std::int64_t sliceRows = (5 * threads + 4) * std::int64_t(sizeof(float)) * w;
    // The natural render's display-linear row per thread, beside the picture.
    const std::int64_t renderRows = threads * 3 * std::int64_t(sizeof(float)) * w;
    const std::int64_t showing = colour + intensity + filtered + gridBytes + std::max(bitmap + renderRows, sliceRows);
    return std::max(merging, showing);
}

}  // namespace

std::int64_t LoadPeakBytes(const TLoadShape& shape) {
    return PeakBytes(shape, GridBound(shape.Width, shape.Height, shape.Exposures, shape.ExposureStep));
}

// The natural look's grid depends on its sigmas and is checked when the stage runs
// (NaturalGridBytes), so the load charges none.
std::int64_t NaturalLoadPeakBytes(const TLoadShape& shape) {
    return PeakBytes(shape, 0, shape.WholePictures || shape.Exposures > InterleavedMostFrames);
}

std::int64_t NaturalGridBytes(const TUniversalBmpBase<float>& logLuminance, float spatialSigma,
                              float sceneRangeSigma, bool tripleEma) {
    return NaturalGridBytes(logLuminance, MeasureLogRange(logLuminance), spatialSigma, sceneRangeSigma, tripleEma);
}

std::int64_t NaturalGridBytes(const TUniversalBmpBase<float>& logLuminance, const TLogRange& range,
                              float spatialSigma, float sceneRangeSigma, bool tripleEma) {
    BilateralFilteredIntensity grid;
    grid.RadiusFraction = spatialSigma;
    grid.IntensRadiusPerSpan = 0.0f;
    grid.IntensRadius = sceneRangeSigma * 0.9f;
    return grid.GridBytesFor(logLuminance.Width, logLuminance.Height, range, tripleEma);
}

std::int64_t AvailableMemoryBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream in(line.substr(13));
        std::int64_t kib = -1;
        in >> kib;
        return kib < 0 ? -1 : kib * 1024;
    }
    return -1;
}

namespace {

std::string GiB(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(1 << 30));
    return text;
}

}  // namespace

namespace {

// The checks of a load of either look, `peak` saying what it needs.
void CheckFits(const std::vector<std::string>& names, std::int64_t width, std::int64_t height, float exposureStep,
               std::int64_t available, std::int64_t (*peak)(const TLoadShape&), bool wholePictures = false) {
    const std::string fileName = names.empty() ? std::string() : names[0];
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    // The radiance plane, 3 floats a pixel, is the largest plane a load makes.
    if (CompactPlaneBytes(width, height, 3, sizeof(float)) < 0)
        throw ELoadTooLarge("Cannot load \"" + fileName + "\": a picture of " + size +
                            " is larger than the 2 GiB its radiance plane may take");
    TLoadShape shape;
    shape.Width = width;
    shape.Height = height;
    shape.Exposures = int(names.size());
    shape.ExposureStep = exposureStep;
    shape.WholePictures = wholePictures;
    for (const std::string& name : names) {
        // Only the size, by name: nothing is opened here. What is not a readable regular file
        // is reported by the load.
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(name, error);
        if (!error) shape.FileBytes += std::int64_t(std::min<std::uintmax_t>(bytes, std::uintmax_t(MaxPlaneBytes)));
    }
    const std::int64_t need = peak(shape);
    if (available >= 0 && need > available)
        throw ELoadTooLarge("Cannot load \"" + fileName + "\": " + std::to_string(names.size()) + " exposures of " +
                            size + " need about " + GiB(need) + " of memory, but only " + GiB(available) +
                            " are free");
}

}  // namespace

void CheckLoadFits(const std::vector<std::string>& names, std::int64_t width, std::int64_t height,
                   float exposureStep, std::int64_t available) {
    CheckFits(names, width, height, exposureStep, available, LoadPeakBytes);
}

void CheckNaturalLoadFits(const std::vector<std::string>& names, std::int64_t width, std::int64_t height,
                          std::int64_t available, bool wholePictures) {
    CheckFits(names, width, height, 2.0f, available, NaturalLoadPeakBytes, wholePictures);
}

}  // namespace morvik
