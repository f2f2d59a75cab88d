#include "tonemap/NaturalToneMap.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/CpuFeatures.h"
#include "core/PolynomialLog2.h"
#include "core/Rec709.h"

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
    std::array<std::int32_t, SrgbCells> Code32{};  // the same codes for the vector code's gathers
    std::array<float, SrgbCells> Next{};  // the threshold inside the cell, or 2 (never reached)

    TSrgbTable() {
        std::array<float, 256> threshold{};
        for (int k = 1; k < 256; ++k) threshold[std::size_t(k)] = float(SrgbDecode((double(k) - 0.5) / 255.0));
        int code = 0;
        for (int i = 0; i < SrgbCells; ++i) {
            const float start = float(i) / float(SrgbCells), end = float(i + 1) / float(SrgbCells);
            while (code < 255 && threshold[std::size_t(code) + 1] <= start) ++code;
            Code[std::size_t(i)] = static_cast<unsigned char>(code);
            Code32[std::size_t(i)] = code;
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

namespace {

// ---- The display-linear values of a row ---------------------------------------------------------
// Everything the look computes per pixel before the sRGB codes, for pixels [from, to) of a row,
// written as three planar rows (R, G, B) so that the vector code needs no scatter. The scalar
// loop and the AVX2 one make the same float operations in the same order (no fused multiply-add)
// and give the same bits; the AVX2 one takes eight pixels at a time.
// (24 MP on one thread of this 15-core machine: about 0.65 s for a render with the scalar loop,
// the codes included; see RenderNatural for the figure with AVX2.)

struct TRowConstants {
    TNaturalScan Scan;
    TDetail Detail;
    float Contrast, SatDark, SatBright;
    float BalanceDark[3], BalanceBright[3];
};

struct TRowPlanes {
    const float* Rgb;  // the row's radiance, R, G, B per pixel
    const float* Log;
    const float* Base;
    float* Out[3];     // display-linear R, G, B
};

// Per pixel: O, the luminance's display EV; e, the saturation exponent; and per channel
// out = 2^(O + e log2(C / Y)) x balance = Yout (C / Y)^e x balance. A channel without light gets
// the ratio of the smallest normal float, and so no light either.
void DisplayRow(const TRowConstants& k, const TRowPlanes& row, std::int32_t from, std::int32_t to) {
    const TNaturalScan& scan = k.Scan;
    const float least = std::numeric_limits<float>::min();
    for (std::int32_t x = from; x < to; ++x) {
        const float* px = row.Rgb + 3 * std::size_t(x);
        const float o = Toned(scan, k.Contrast, k.Detail, row.Log[x], row.Base[x]) + scan.Exposure;
        const float lum = Rec709Luminance(px);
        const float inverse = 1.0f / std::max(lum, least);
        const float brightness = std::min(std::max((row.Base[x] - scan.BaseLow) * scan.InvBaseRange, 0.0f), 1.0f);
        const float darkness = 1.0f - brightness;
        const float saturation = k.SatDark * darkness + k.SatBright * brightness;
        for (int c = 0; c < 3; ++c) {
            const float balance = k.BalanceDark[c] * darkness + k.BalanceBright[c] * brightness;
            const float ratio = std::max(px[c] * inverse, least);
            row.Out[c][x] = PolyExp2(o + saturation * PolyLog2(ratio)) * balance;
        }
    }
}

// Encode of eight values into eight bytes at `out`, step for step: values not above 0 (NaN
// included) give 0, values from 1 up give 255, the others their cell's code plus one when they
// reach the threshold inside it.
__attribute__((target("avx2"))) inline void EncodeAvx2(const TSrgbTable& table, __m256 x, unsigned char* out) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 inside = MinOf(_mm256_max_ps(x, zero), Broadcast(0.99999994f));  // NaN becomes 0
    const __m256i cell = _mm256_cvttps_epi32(_mm256_mul_ps(inside, Broadcast(float(SrgbCells))));
    const __m256i code = _mm256_i32gather_epi32(table.Code32.data(), cell, 4);
    const __m256 next = _mm256_i32gather_ps(table.Next.data(), cell, 4);
    __m256i result = _mm256_sub_epi32(code, _mm256_castps_si256(_mm256_cmp_ps(x, next, _CMP_GE_OQ)));
    result = _mm256_and_si256(result, _mm256_castps_si256(_mm256_cmp_ps(x, zero, _CMP_GT_OQ)));
    result = _mm256_blendv_epi8(result, _mm256_set1_epi32(255), _mm256_castps_si256(_mm256_cmp_ps(x, Broadcast(1.0f), _CMP_GE_OQ)));
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(result), _mm256_extracti128_si256(result, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// The codes of the first values of a row, eight at a time; returns how many it did.
__attribute__((target("avx2"))) std::int32_t EncodeRowAvx2(const TSrgbTable& table, const float* values,
                                                           std::int32_t count, unsigned char* codes) {
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8) EncodeAvx2(table, _mm256_loadu_ps(values + x), codes + x);
    return x;
}

// The codes of `count` values, the vector code first where it is allowed.
void EncodeRow(const TSrgbTable& table, const float* values, std::int32_t count, unsigned char* codes, bool wide) {
    for (std::int32_t x = wide ? EncodeRowAvx2(table, values, count, codes) : 0; x < count; ++x)
        codes[x] = Encode(table, values[x]);
}

// DisplayRow eight pixels at a time; returns the first pixel it left to DisplayRow.
__attribute__((target("avx2"))) std::int32_t DisplayRowAvx2(const TRowConstants& k, const TRowPlanes& row,
                                                            std::int32_t width) {
    const TNaturalScan& scan = k.Scan;
    const __m256i channel = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    const __m256 one = Broadcast(1.0f), least = Broadcast(std::numeric_limits<float>::min());
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const float* px = row.Rgb + 3 * std::size_t(x);
        const __m256 l = _mm256_loadu_ps(row.Log + x), b = _mm256_loadu_ps(row.Base + x);
        // Toned(...) + Exposure
        const __m256 d = _mm256_sub_ps(l, b);
        const __m256 xd = _mm256_mul_ps(d, Broadcast(k.Detail.InvRange));
        const __m256 gain =
            _mm256_add_ps(one, _mm256_div_ps(Broadcast(k.Detail.Raise), _mm256_add_ps(one, _mm256_mul_ps(xd, xd))));
        const __m256 toned = _mm256_mul_ps(
            Broadcast(k.Contrast), _mm256_add_ps(_mm256_mul_ps(Broadcast(scan.C), _mm256_sub_ps(b, Broadcast(scan.BaseHigh))),
                                           _mm256_mul_ps(gain, d)));
        const __m256 o = _mm256_add_ps(toned, Broadcast(scan.Exposure));
        const __m256 c3[3] = {_mm256_i32gather_ps(px, channel, 4), _mm256_i32gather_ps(px + 1, channel, 4),
                              _mm256_i32gather_ps(px + 2, channel, 4)};
        const __m256 lum = _mm256_set_m128(
            Rec709Luminance4(_mm256_extractf128_ps(c3[0], 1), _mm256_extractf128_ps(c3[1], 1), _mm256_extractf128_ps(c3[2], 1)),
            Rec709Luminance4(_mm256_castps256_ps128(c3[0]), _mm256_castps256_ps128(c3[1]), _mm256_castps256_ps128(c3[2])));
        const __m256 inverse = _mm256_div_ps(one, MaxOf(lum, least));
        const __m256 brightness = MinOf(
            MaxOf(_mm256_mul_ps(_mm256_sub_ps(b, Broadcast(scan.BaseLow)), Broadcast(scan.InvBaseRange)), _mm256_setzero_ps()), one);
        const __m256 darkness = _mm256_sub_ps(one, brightness);
        const __m256 saturation =
            _mm256_add_ps(_mm256_mul_ps(Broadcast(k.SatDark), darkness), _mm256_mul_ps(Broadcast(k.SatBright), brightness));
        for (int c = 0; c < 3; ++c) {
            const __m256 balance = _mm256_add_ps(_mm256_mul_ps(Broadcast(k.BalanceDark[c]), darkness),
                                                 _mm256_mul_ps(Broadcast(k.BalanceBright[c]), brightness));
            const __m256 ratio = MaxOf(_mm256_mul_ps(c3[c], inverse), least);
            const __m256 value = PolyExp2Avx2(_mm256_add_ps(o, _mm256_mul_ps(saturation, PolyLog2Avx2(ratio))));
            _mm256_storeu_ps(row.Out[c] + x, _mm256_mul_ps(value, balance));
        }
    }
    return x;
}

}  // namespace

double RenderNatural(const TNaturalLook& look, const TUniversalBmpBase<float>& radiance,
                     const TUniversalBmpBase<float>& logLuminance, const TUniversalBmpBase<float>& base,
                     TBitmap24& bitmap) {
    const double t0 = Seconds();
    if (!IsPlane(radiance, 3) || !SameSize(radiance, logLuminance))
        throw std::invalid_argument("the natural look needs compact radiance and log luminance of one size");
    TRowConstants k{ScanNatural(look, logLuminance, base), DetailOf(look), look.Contrast,
                    look.SaturationDark * look.Contrast, look.SaturationBright * look.Contrast, {}, {}};
    for (int c = 0; c < 3; ++c) {
        k.BalanceDark[c] = look.BalanceDark[c];
        k.BalanceBright[c] = look.BalanceBright[c];
    }
    const TSrgbTable& table = SrgbTable();
    const std::int32_t width = radiance.Width, height = radiance.Height;
    bitmap.SetSizeForOverwrite(width, height);
    const std::size_t rowBytes = std::size_t(width) * 3;
    const bool wide = UseAvx2();
    // Each row in three steps: the display-linear values, all arithmetic; their codes; the codes
    // into the bitmap as B, G, R.
#pragma omp parallel
    {
        std::vector<float> values(rowBytes);
        std::vector<unsigned char> codes(rowBytes);
        TRowPlanes row{nullptr, nullptr, nullptr, {values.data(), values.data() + width, values.data() + 2 * std::size_t(width)}};
#pragma omp for schedule(dynamic, 16)
        for (std::int32_t y = 0; y < height; ++y) {
            const std::size_t first = std::size_t(y) * std::size_t(width);
            row.Rgb = radiance.Data + 3 * first;
            row.Log = logLuminance.Data + first;
            row.Base = base.Data + first;
            const std::int32_t done = wide ? DisplayRowAvx2(k, row, width) : 0;
            DisplayRow(k, row, done, width);
            EncodeRow(table, values.data(), std::int32_t(rowBytes), codes.data(), wide);
            const unsigned char* r = codes.data();
            const unsigned char* g = r + width;
            const unsigned char* bl = g + width;
            unsigned char* line = bitmap.ScanLine(y);
            for (std::int32_t x = 0; x < width; ++x) {
                line[3 * x] = bl[x];
                line[3 * x + 1] = g[x];
                line[3 * x + 2] = r[x];
            }
            std::memset(line + rowBytes, 0, std::size_t(bitmap.Stride) - rowBytes);
        }
    }
    return Seconds() - t0;
}

}  // namespace morvik
