#include "tonemap/NaturalToneMap.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace morvik {

namespace {

double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---- sRGB encoding -----------------------------------------------------------------------------
// The code of a value is the number of code thresholds at or below it: threshold k (1 .. 255) is
// the linear value whose sRGB encoding is (k - 0.5) / 255. A table of cells narrower than the
// closest two thresholds (1 / (255 x 12.92) apart, at the dark end) holds, per cell, the code at
// the cell's start and the one threshold that may lie inside it: one lookup and one comparison
// per value, the same code the thresholds themselves give.

constexpr int SrgbCells = 4096;

double SrgbDecode(double y) { return y <= 0.04045 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4); }

struct TSrgbTable {
    std::array<unsigned char, SrgbCells> Code{};
    std::array<float, SrgbCells> Next{};  // the threshold inside the cell, or 2 (never reached)

    TSrgbTable() {
        std::array<float, 256> threshold{};
        for (int k = 1; k < 256; ++k) threshold[std::size_t(k)] = float(SrgbDecode((double(k) - 0.5) / 255.0));
        int code = 0;
        for (int i = 0; i < SrgbCells; ++i) {
            const float start = float(i) / float(SrgbCells), end = float(i + 1) / float(SrgbCells);
            while (code < 255 && threshold[std::size_t(code) + 1] <= start) ++code;
            Code[std::size_t(i)] = static_cast<unsigned char>(code);
            Next[std::size_t(i)] = code < 255 && threshold[std::size_t(code) + 1] < end ? threshold[std::size_t(code) + 1] : 2.0f;
        }
    }
};

const TSrgbTable& SrgbTable() {
    static const TSrgbTable table;
    return table;
}

inline unsigned char Encode(const TSrgbTable& table, float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 1.0f) return 255;
    const int cell = int(x * float(SrgbCells));
    return static_cast<unsigned char>(table.Code[std::size_t(cell)] + (x >= table.Next[std::size_t(cell)] ? 1 : 0));
}

// ---- Statistics ------------------------------------------------------------------------------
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

bool IsPlane(const TUniversalBmpBase<float>& plane, std::int32_t channels) {
    return plane.Channels == channels && plane.IsCompact() && plane.Width > 0 && plane.Height > 0 &&
           plane.Data != nullptr;
}

bool SameSize(const TUniversalBmpBase<float>& a, const TUniversalBmpBase<float>& b) {
    return a.Width == b.Width && a.Height == b.Height;
}

// The detail gain's two constants, in the scene EV of D: g(D) = 1 + Raise / (1 + (D InvRange)^2).
struct TDetail {
    float Raise, InvRange;  // DetailGain - 1; Contrast / DetailRange, 0 for one gain everywhere
};

TDetail DetailOf(const TNaturalLook& look) {
    return {look.DetailGain - 1.0f, look.DetailRange > 0.0f ? look.Contrast / look.DetailRange : 0.0f};
}

// O before the exposure: k (c (B - Bwhite) + g(D) D), Bwhite the top of the base's robust range.
inline float Toned(const TNaturalScan& scan, float contrast, const TDetail& detail, float l, float b) {
    const float d = l - b;
    const float x = d * detail.InvRange;
    const float gain = 1.0f + detail.Raise / (1.0f + x * x);
    return contrast * (scan.C * (b - scan.BaseHigh) + gain * d);
}

}  // namespace

unsigned char EncodeSrgb(float linear) { return Encode(SrgbTable(), linear); }

void NaturalLogLuminance(const TUniversalBmpBase<float>& radiance, TUniversalBmpBase<float>& logLuminance) {
    if (radiance.Channels != 3 || !radiance.IsCompact())
        throw std::invalid_argument("log luminance needs a compact 3-channel radiance plane");
    TUniversalBmpBase<float> result;
    result.Allocate(radiance.Width, radiance.Height, 1, 0, 0);
    const std::int64_t n = std::int64_t(radiance.Width) * radiance.Height;
    const float* in = radiance.Data;
    float* out = result.Data;
    const double least = double(std::numeric_limits<float>::min());
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
        const float* px = in + 3 * i;
        const double y = NaturalLumR * px[0] + NaturalLumG * px[1] + NaturalLumB * px[2];
        out[i] = float(std::log2(std::max(y, least)));
    }
    logLuminance.TakeOver(result);
}

namespace {

// The filter's fields for a bilateral filter of the look's sigmas, the spatial one scaled by
// `spatial` and the range one by `range`.
void SetSigmas(const TNaturalLook& look, float spatial, float range, BilateralFilteredIntensity& filter) {
    filter.RadiusFraction = look.SpatialSigma * spatial;
    filter.RadiusOffset = 0;
    filter.IntensRadiusPerSpan = 0.0f;
    // The range sigma is one of the look's EV: in the radiance's EV it is RangeSigma / Contrast.
    filter.IntensRadius = look.RangeSigma / look.Contrast * range;
}

// The grid's kernels are not Gaussians of the sigmas it is given. Spatially a pixel is spread by
// its cell (a box of side r), the three-tap pass (0.58 cells squared) and the bilinear read-back
// (a tent of one cell): a deviation of about 0.91 r, so the grid is given a sigma 1.1 times the
// look's. Along the intensity axis EMA spreads a sample over about 1.03 range sigmas and Triple
// EMA over about 1.12, so Triple EMA is given 0.92 of the look's range sigma. (Measured against
// the exact filter on the shared brackets: 1.1 and 0.92 raised the PSNR of Triple EMA from
// 45.4 to 48.2 dB on a half-size oldhouse, 0.92 took EMA from 43.6 down to 42.8, 1.0 keeps it.)
constexpr float GridSpatialMatch = 1.1f;
constexpr float TripleEmaRangeMatch = 0.92f;
constexpr float EmaRangeMatch = 1.0f;

}  // namespace

double NaturalBase(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                   BilateralFilteredIntensity& filter) {
    const double t0 = Seconds();
    SetSigmas(look, GridSpatialMatch, look.TripleEma ? TripleEmaRangeMatch : EmaRangeMatch, filter);
    filter.BuildGrid(logLuminance, look.TripleEma);
    filter.SliceGrid(logLuminance, look.Lanczos);
    return Seconds() - t0;
}

void NaturalExactBase(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                      BilateralFilteredIntensity& filter) {
    SetSigmas(look, 1.0f, 1.0f, filter);
    filter.ExactBilateral(logLuminance);
}

TNaturalScan ScanNatural(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                         const TUniversalBmpBase<float>& base) {
    if (!IsPlane(logLuminance, 1) || !IsPlane(base, 1) || !SameSize(logLuminance, base))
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
    const TDetail detail = DetailOf(look);
    std::vector<float> toned(samples.Base.size());
    for (std::size_t i = 0; i < toned.size(); ++i)
        toned[i] = Toned(scan, look.Contrast, detail, samples.Log[i], samples.Base[i]);
    work = toned;
    scan.Exposure = -Percentile(work, look.WhitePercentile);
    const float key = Percentile(toned, look.KeyPercentile) + scan.Exposure;
    if (key > look.KeyHighest) scan.Exposure += look.KeyHighest - key;
    return scan;
}

double RenderNatural(const TNaturalLook& look, const TUniversalBmpBase<float>& radiance,
                     const TUniversalBmpBase<float>& logLuminance, const TUniversalBmpBase<float>& base,
                     TBitmap24& bitmap) {
    const double t0 = Seconds();
    if (!IsPlane(radiance, 3) || !SameSize(radiance, logLuminance))
        throw std::invalid_argument("the natural look needs compact radiance and log luminance of one size");
    const TNaturalScan scan = ScanNatural(look, logLuminance, base);
    const TSrgbTable& table = SrgbTable();
    const std::int32_t width = radiance.Width, height = radiance.Height;
    bitmap.SetSizeForOverwrite(width, height);
    const TDetail detail = DetailOf(look);
    const float contrast = look.Contrast;
    const float satDark = look.SaturationDark * contrast, satBright = look.SaturationBright * contrast;
    const std::size_t rowBytes = std::size_t(width) * 3;
#pragma omp parallel for schedule(dynamic, 16)
    for (std::int32_t y = 0; y < height; ++y) {
        const std::size_t first = std::size_t(y) * std::size_t(width);
        const float* rgb = radiance.Data + 3 * first;
        const float* l = logLuminance.Data + first;
        const float* b = base.Data + first;
        unsigned char* line = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < width; ++x) {
            const float* px = rgb + 3 * std::size_t(x);
            const float out = std::exp2(Toned(scan, contrast, detail, l[x], b[x]) + scan.Exposure);
            const float lum = float(NaturalLumR * px[0] + NaturalLumG * px[1] + NaturalLumB * px[2]);
            const float brightness = std::clamp((b[x] - scan.BaseLow) * scan.InvBaseRange, 0.0f, 1.0f);
            const float darkness = 1.0f - brightness;
            const float saturation = satDark * darkness + satBright * brightness;
            unsigned char* o = line + 3 * std::size_t(x);
            for (int c = 0; c < 3; ++c) {
                const float ratio = lum > 0.0f ? px[c] / lum : 1.0f;
                const float balance = look.BalanceDark[c] * darkness + look.BalanceBright[c] * brightness;
                const float value = out * (1.0f + saturation * (ratio - 1.0f)) * balance;
                o[2 - c] = Encode(table, value);  // B, G, R
            }
        }
        std::memset(line + rowBytes, 0, std::size_t(bitmap.Stride) - rowBytes);
    }
    return Seconds() - t0;
}

}  // namespace morvik
