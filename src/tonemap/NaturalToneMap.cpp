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

constexpr float Exp2Low = -126.0f, Exp2High = 126.0f;
// 2^f = 1 + f (p0 + f (p1 + f (p2 + f p3))) on 0 .. 1, a least-squares fit of the relative error,
// within 3.1e-6 of 2^f (sRGB codes are at least 0.4 % apart).
constexpr int Exp2Terms = 4;
constexpr float Exp2Poly[Exp2Terms] = {0.69304209f, 0.241297014f, 0.0522134638f, 0.0134417142f};
// 2 / ln 2 and the odd powers' coefficients of log2 m = (2 / ln 2) atanh t, t = (m - 1) / (m + 1):
// up to t^5, within 2e-6 EV for m in sqrt(1/2) .. sqrt(2).
constexpr float Log2Scale = 2.88539008f;
constexpr int Log2Terms = 2;
constexpr float Log2Poly[Log2Terms] = {1.0f / 3.0f, 1.0f / 5.0f};
constexpr std::int32_t Sqrt2Bits = 0x3FB504F3;  // the float nearest sqrt 2

// 2^x as 2^floor(x) times the polynomial of the fraction f, with no library call. x is clamped
// to -126 .. 126, where 2^floor(x) is a normal float.
inline float Exp2(float x) {
    x = std::min(std::max(x, Exp2Low), Exp2High);
    const std::int32_t truncated = std::int32_t(x);
    const std::int32_t whole = truncated - (float(truncated) > x ? 1 : 0);
    const float f = x - float(whole);
    float p = Exp2Poly[Exp2Terms - 1];
    for (int i = Exp2Terms - 2; i >= 0; --i) p = Exp2Poly[i] + f * p;
    p = 1.0f + f * p;
    return std::bit_cast<float>((whole + 127) << 23) * p;
}

// log2 v for a positive normal float: its exponent, plus log2 of its mantissa m taken into
// sqrt(1/2) .. sqrt(2), by the atanh series.
inline float Log2(float v) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(v);
    std::int32_t mantissa = (bits & 0x007FFFFF) | 0x3F800000, exponent = ((bits >> 23) & 0xFF) - 127;
    const bool high = mantissa > Sqrt2Bits;
    mantissa -= high ? 0x00800000 : 0;  // m / 2
    exponent += high ? 1 : 0;
    const float m = std::bit_cast<float>(mantissa);
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    float p = Log2Poly[Log2Terms - 1];
    for (int i = Log2Terms - 2; i >= 0; --i) p = Log2Poly[i] + t2 * p;
    p = 1.0f + t2 * p;
    return float(exponent) + Log2Scale * t * p;
}

// Per pixel: O, the luminance's display EV; e, the saturation exponent; and per channel
// out = 2^(O + e log2(C / Y)) x balance = Yout (C / Y)^e x balance. A channel without light gets
// the ratio of the smallest normal float, and so no light either.
void DisplayRow(const TRowConstants& k, const TRowPlanes& row, std::int32_t from, std::int32_t to) {
    const TNaturalScan& scan = k.Scan;
    const float least = std::numeric_limits<float>::min();
    for (std::int32_t x = from; x < to; ++x) {
        const float* px = row.Rgb + 3 * std::size_t(x);
        const float o = Toned(scan, k.Contrast, k.Detail, row.Log[x], row.Base[x]) + scan.Exposure;
        const float lum = float(NaturalLumR * double(px[0]) + NaturalLumG * double(px[1]) + NaturalLumB * double(px[2]));
        const float inverse = 1.0f / std::max(lum, least);
        const float brightness = std::min(std::max((row.Base[x] - scan.BaseLow) * scan.InvBaseRange, 0.0f), 1.0f);
        const float darkness = 1.0f - brightness;
        const float saturation = k.SatDark * darkness + k.SatBright * brightness;
        for (int c = 0; c < 3; ++c) {
            const float balance = k.BalanceDark[c] * darkness + k.BalanceBright[c] * brightness;
            const float ratio = std::max(px[c] * inverse, least);
            row.Out[c][x] = Exp2(o + saturation * Log2(ratio)) * balance;
        }
    }
}

__attribute__((target("avx2"))) inline __m256 Set(float v) { return _mm256_set1_ps(v); }

// std::max(a, b) and std::min(a, b) of the scalar loop: (a < b) ? b : a and (b < a) ? b : a,
// which return a when a is NaN; the AVX2 instructions return their second operand then.
__attribute__((target("avx2"))) inline __m256 Max(__m256 a, __m256 b) { return _mm256_max_ps(b, a); }
__attribute__((target("avx2"))) inline __m256 Min(__m256 a, __m256 b) { return _mm256_min_ps(b, a); }

// Exp2 and Log2 of eight values, step for step.
__attribute__((target("avx2"))) inline __m256 Exp2Avx2(__m256 x) {
    x = Min(Max(x, Set(Exp2Low)), Set(Exp2High));
    const __m256i truncated = _mm256_cvttps_epi32(x);
    const __m256i whole =
        _mm256_add_epi32(truncated, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(truncated), x, _CMP_GT_OQ)));
    const __m256 f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(whole));
    __m256 p = Set(Exp2Poly[Exp2Terms - 1]);
    for (int i = Exp2Terms - 2; i >= 0; --i) p = _mm256_add_ps(Set(Exp2Poly[i]), _mm256_mul_ps(f, p));
    p = _mm256_add_ps(Set(1.0f), _mm256_mul_ps(f, p));
    return _mm256_mul_ps(_mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(whole, _mm256_set1_epi32(127)), 23)), p);
}

__attribute__((target("avx2"))) inline __m256 Log2Avx2(__m256 v) {
    const __m256i bits = _mm256_castps_si256(v);
    __m256i mantissa = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000));
    __m256i exponent =
        _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xFF)), _mm256_set1_epi32(127));
    const __m256i high = _mm256_cmpgt_epi32(mantissa, _mm256_set1_epi32(Sqrt2Bits));
    mantissa = _mm256_sub_epi32(mantissa, _mm256_and_si256(high, _mm256_set1_epi32(0x00800000)));
    exponent = _mm256_sub_epi32(exponent, high);  // high is -1 where set
    const __m256 m = _mm256_castsi256_ps(mantissa);
    const __m256 t = _mm256_div_ps(_mm256_sub_ps(m, Set(1.0f)), _mm256_add_ps(m, Set(1.0f)));
    const __m256 t2 = _mm256_mul_ps(t, t);
    __m256 p = Set(Log2Poly[Log2Terms - 1]);
    for (int i = Log2Terms - 2; i >= 0; --i) p = _mm256_add_ps(Set(Log2Poly[i]), _mm256_mul_ps(t2, p));
    p = _mm256_add_ps(Set(1.0f), _mm256_mul_ps(t2, p));
    return _mm256_add_ps(_mm256_cvtepi32_ps(exponent), _mm256_mul_ps(_mm256_mul_ps(Set(Log2Scale), t), p));
}

// The luminance of four pixels in double, rounded to float, as DisplayRow forms it.
__attribute__((target("avx2"))) inline __m128 Luminance4(__m128 r, __m128 g, __m128 b) {
    const __m256d sum =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(NaturalLumR), _mm256_cvtps_pd(r)),
                                    _mm256_mul_pd(_mm256_set1_pd(NaturalLumG), _mm256_cvtps_pd(g))),
                      _mm256_mul_pd(_mm256_set1_pd(NaturalLumB), _mm256_cvtps_pd(b)));
    return _mm256_cvtpd_ps(sum);
}

// The log luminance of pixels [0, n) of a run, eight at a time; returns the first one it left.
__attribute__((target("avx2"))) std::size_t LogLuminanceRunAvx2(const float* rgb, float* out, std::size_t count) {
    const __m256i channel = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const float* px = rgb + 3 * i;
        const __m256 r = _mm256_i32gather_ps(px, channel, 4), g = _mm256_i32gather_ps(px + 1, channel, 4),
                     b = _mm256_i32gather_ps(px + 2, channel, 4);
        const __m256 y = _mm256_set_m128(
            Luminance4(_mm256_extractf128_ps(r, 1), _mm256_extractf128_ps(g, 1), _mm256_extractf128_ps(b, 1)),
            Luminance4(_mm256_castps256_ps128(r), _mm256_castps256_ps128(g), _mm256_castps256_ps128(b)));
        _mm256_storeu_ps(out + i, Log2Avx2(Max(y, Set(std::numeric_limits<float>::min()))));
    }
    return i;
}

// Encode of eight values into eight bytes at `out`, step for step: values not above 0 (NaN
// included) give 0, values from 1 up give 255, the others their cell's code plus one when they
// reach the threshold inside it.
__attribute__((target("avx2"))) inline void EncodeAvx2(const TSrgbTable& table, __m256 x, unsigned char* out) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 inside = Min(_mm256_max_ps(x, zero), Set(0.99999994f));  // NaN becomes 0
    const __m256i cell = _mm256_cvttps_epi32(_mm256_mul_ps(inside, Set(float(SrgbCells))));
    const __m256i code = _mm256_i32gather_epi32(table.Code32.data(), cell, 4);
    const __m256 next = _mm256_i32gather_ps(table.Next.data(), cell, 4);
    __m256i result = _mm256_sub_epi32(code, _mm256_castps_si256(_mm256_cmp_ps(x, next, _CMP_GE_OQ)));
    result = _mm256_and_si256(result, _mm256_castps_si256(_mm256_cmp_ps(x, zero, _CMP_GT_OQ)));
    result = _mm256_blendv_epi8(result, _mm256_set1_epi32(255), _mm256_castps_si256(_mm256_cmp_ps(x, Set(1.0f), _CMP_GE_OQ)));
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
    const __m256 one = Set(1.0f), least = Set(std::numeric_limits<float>::min());
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const float* px = row.Rgb + 3 * std::size_t(x);
        const __m256 l = _mm256_loadu_ps(row.Log + x), b = _mm256_loadu_ps(row.Base + x);
        // Toned(...) + Exposure
        const __m256 d = _mm256_sub_ps(l, b);
        const __m256 xd = _mm256_mul_ps(d, Set(k.Detail.InvRange));
        const __m256 gain =
            _mm256_add_ps(one, _mm256_div_ps(Set(k.Detail.Raise), _mm256_add_ps(one, _mm256_mul_ps(xd, xd))));
        const __m256 toned = _mm256_mul_ps(
            Set(k.Contrast), _mm256_add_ps(_mm256_mul_ps(Set(scan.C), _mm256_sub_ps(b, Set(scan.BaseHigh))),
                                           _mm256_mul_ps(gain, d)));
        const __m256 o = _mm256_add_ps(toned, Set(scan.Exposure));
        const __m256 c3[3] = {_mm256_i32gather_ps(px, channel, 4), _mm256_i32gather_ps(px + 1, channel, 4),
                              _mm256_i32gather_ps(px + 2, channel, 4)};
        const __m256 lum = _mm256_set_m128(
            Luminance4(_mm256_extractf128_ps(c3[0], 1), _mm256_extractf128_ps(c3[1], 1), _mm256_extractf128_ps(c3[2], 1)),
            Luminance4(_mm256_castps256_ps128(c3[0]), _mm256_castps256_ps128(c3[1]), _mm256_castps256_ps128(c3[2])));
        const __m256 inverse = _mm256_div_ps(one, Max(lum, least));
        const __m256 brightness = Min(
            Max(_mm256_mul_ps(_mm256_sub_ps(b, Set(scan.BaseLow)), Set(scan.InvBaseRange)), _mm256_setzero_ps()), one);
        const __m256 darkness = _mm256_sub_ps(one, brightness);
        const __m256 saturation =
            _mm256_add_ps(_mm256_mul_ps(Set(k.SatDark), darkness), _mm256_mul_ps(Set(k.SatBright), brightness));
        for (int c = 0; c < 3; ++c) {
            const __m256 balance = _mm256_add_ps(_mm256_mul_ps(Set(k.BalanceDark[c]), darkness),
                                                 _mm256_mul_ps(Set(k.BalanceBright[c]), brightness));
            const __m256 ratio = Max(_mm256_mul_ps(c3[c], inverse), least);
            const __m256 value = Exp2Avx2(_mm256_add_ps(o, _mm256_mul_ps(saturation, Log2Avx2(ratio))));
            _mm256_storeu_ps(row.Out[c] + x, _mm256_mul_ps(value, balance));
        }
    }
    return x;
}

}  // namespace

void NaturalLogLuminanceRun(const float* rgb, float* out, std::size_t count) {
    std::size_t i = UseAvx2() ? LogLuminanceRunAvx2(rgb, out, count) : 0;
    const float least = std::numeric_limits<float>::min();
    for (; i < count; ++i) {
        const float* px = rgb + 3 * i;
        const float y = float(NaturalLumR * double(px[0]) + NaturalLumG * double(px[1]) + NaturalLumB * double(px[2]));
        out[i] = Log2(std::max(y, least));
    }
}

void NaturalLogLuminance(const TUniversalBmpBase<float>& radiance, TUniversalBmpBase<float>& logLuminance) {
    if (radiance.Channels != 3 || !radiance.IsCompact())
        throw std::invalid_argument("log luminance needs a compact 3-channel radiance plane");
    TUniversalBmpBase<float> result;
    result.Allocate(radiance.Width, radiance.Height, 1, 0, 0);
    const std::size_t width = std::size_t(radiance.Width);
#pragma omp parallel for schedule(static)
    for (std::int32_t y = 0; y < radiance.Height; ++y)
        NaturalLogLuminanceRun(radiance.Data + 3 * width * std::size_t(y), result.Data + width * std::size_t(y), width);
    logLuminance.TakeOver(result);
}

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
