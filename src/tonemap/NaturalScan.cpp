// What the natural look derives from the whole picture before it maps a pixel: the base's robust
// range, the compression, and the exposure that puts the robust white at display white.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "tonemap/NaturalPlanes.h"
#include "tonemap/NaturalToneMapPixel.h"

namespace morvik {

namespace {

// Percentiles come from a lattice of about a quarter of a million pixels: the base is smooth and
// the percentiles are robust by design, so the whole picture would tell the same at many times
// the cost (at 24 MP a re-render would spend more on sorting than on mapping). The lattice's
// rows are read in parallel, each into its own place.
constexpr double StatisticsPoints = 262144.0;

// The base and log luminance at the lattice points, in scan order.
struct TSamples {
    std::vector<float> Base, Log;
};

TSamples SamplesOf(const TUniversalBmpBase<float>& logLuminance, const TUniversalBmpBase<float>& base) {
    const std::int32_t width = base.Width, height = base.Height;
    const std::int32_t spacing =
        std::max<std::int32_t>(1, std::int32_t(std::sqrt(double(width) * double(height) / StatisticsPoints)));
    const std::int32_t first = spacing / 2;
    const std::int32_t rows = (height - first + spacing - 1) / spacing, columns = (width - first + spacing - 1) / spacing;
    TSamples samples;
    samples.Base.resize(std::size_t(rows) * std::size_t(columns));
    samples.Log.resize(samples.Base.size());
#pragma omp parallel for schedule(static)
    for (std::int32_t j = 0; j < rows; ++j) {
        const std::size_t row = std::size_t(first + j * spacing) * std::size_t(width);
        for (std::int32_t i = 0; i < columns; ++i) {
            const std::size_t at = row + std::size_t(first + i * spacing);
            samples.Base[std::size_t(j) * std::size_t(columns) + std::size_t(i)] = base.Data[at];
            samples.Log[std::size_t(j) * std::size_t(columns) + std::size_t(i)] = logLuminance.Data[at];
        }
    }
    return samples;
}

// The p-th percentile (0 .. 100) of `values`, which it reorders: the value of rank
// round(p / 100 x (n - 1)).
float Percentile(std::vector<float>& values, float p) {
    if (values.empty()) return 0.0f;
    const double clamped = std::clamp(double(p), 0.0, 100.0);
    const std::size_t rank = std::size_t(std::llround(clamped / 100.0 * double(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(rank), values.end());
    return values[rank];
}

}  // namespace

TNaturalScan ScanNatural(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                         const TUniversalBmpBase<float>& base) {
    if (!IsNaturalPlane(logLuminance, 1) || !IsNaturalPlane(base, 1) || !SameSize(logLuminance, base))
        throw std::invalid_argument("the natural look needs log luminance and base of one size");
    TSamples samples = SamplesOf(logLuminance, base);

    TNaturalScan scan;
    std::vector<float> work = samples.Base;
    scan.BaseLow = Percentile(work, look.RangeLowPercentile);
    scan.BaseHigh = Percentile(work, look.RangeHighPercentile);
    const float sceneRange = scan.BaseHigh - scan.BaseLow;
    scan.InvBaseRange = sceneRange > 0.0f ? 1.0f / sceneRange : 1.0f;
    // The compression blends, in EV, keeping the base (c = 1) with squeezing its robust range into
    // the target contrast; a range already within the target is never stretched.
    const float range = sceneRange * look.Contrast;
    const float squeezed = range > look.TargetContrast ? look.TargetContrast / range : 1.0f;
    const float s = std::clamp(look.Compression, 0.0f, 1.0f);
    scan.C = (1.0f - s) + s * squeezed;
    // A key that would still lie more than KeyLowest below the white is brought up by compressing
    // further, not by a brighter exposure, which would clip what lies above it (a window's view).
    const float keyBase = Percentile(work, look.KeyPercentile);
    const float keyDistance = look.Contrast * (scan.BaseHigh - keyBase);
    if (keyDistance > 0.0f && scan.C * keyDistance > -look.KeyLowest) scan.C = -look.KeyLowest / keyDistance;

    // The exposure: the robust white at 0; a key above KeyHighest (a flat scene, whose white is
    // its key) is darkened to it.
    const TNaturalDetail detail = DetailOf(look);
    std::vector<float> toned(samples.Base.size());
    for (std::size_t i = 0; i < toned.size(); ++i)
        toned[i] = Toned(scan, look.Contrast, detail, samples.Log[i], samples.Base[i]);
    work = toned;
    scan.Exposure = -Percentile(work, look.WhitePercentile);
    const float key = Percentile(toned, look.KeyPercentile) + scan.Exposure;
    if (key > look.KeyHighest) scan.Exposure += look.KeyHighest - key;
    return scan;
}

}  // namespace morvik
