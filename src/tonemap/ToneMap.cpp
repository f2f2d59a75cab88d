// The tone-mapping operator.
//
// Rounding points. Every per-pixel quantity is a float; each formula below is evaluated in
// double and rounded to float once, where its value is stored:
//   t      = float(L - F * Strength)                      (formed again in each pass that
//                                                          needs it, instead of kept in a plane)
//   e      = float((T - minT) * Gamma),  Y = Pow2(e)
//   R      = float(K_R^s * Y)  with the power in double   (Mantiuk path)
//   R      = K_R * Y                                      (plain path; the float product is
//                                                          already the exactly rounded one)
//   w      = float((L - minL) * invRangeL),  v = float(1 - w)
//   lum    = float(0.299 R + 0.587 G + 0.114 B)           (double weights)
//   sat    = float(SaturationDark * v + SaturationBright * w)
//   R      = float(lum + (R - lum) * sat)
//   R      = float((RedDark * v + RedBright * w) * R)
//   out    = float((x - lowest) * k * OutputScale)        (left to right)
// and the scalars invRangeL = float(1 / (maxL - minL)), k = float(1 / (highest - lowest)),
// ck = float((1 - Strength)^0.8552), s = float((1 + k1) ck / (1 + k1 ck)).
//
// Parallel runs. The pixels are cut into fixed chunks whose size does not depend on the number
// of threads; threads take chunks as they become free (another process may hold up a core),
// and each chunk's result is kept in the chunk's own slot. Every output value depends only on its own pixel and the scalars, so it is the
// same whichever thread computes it. The running extremes are kept per chunk with the same
// comparisons as the scan in storage order ("not >=" for a minimum, ">" for a maximum, seeded
// the same way) and the chunk results are then folded in chunk order with those comparisons
// again. For inputs without NaN that fold yields the very value, bit for bit, that one scan in
// storage order would (the first occurrence of the extreme, which also settles -0 against +0).
// Within a chunk the same holds for the blocks and the interleaved lanes of ExtremeOf. Inputs
// are never NaN; with NaN the result would still not depend on the thread count, but it could
// differ from a single scan.
#include "tonemap/ToneMap.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/CpuFeatures.h"
#include "planes/FloatErrors.h"
#include "tonemap/DisplayBytes.h"
#include "tonemap/VeryFastPow2.h"

namespace morvik {

namespace {

// Mantiuk et al.'s colour-correction constants.
constexpr float MantiukK1 = 2.3892f;
constexpr double MantiukK2 = 0.8552;

// Pixels per chunk of a pass: large enough that the chunk bookkeeping is negligible, small
// enough that a picture of a few megapixels keeps every thread busy.
constexpr std::size_t ChunkPixels = std::size_t(1) << 16;
// Pixels per block within a chunk: a block's values stay in L1 between the sub-loops of a pass.
constexpr std::size_t BlockPixels = 256;

inline void KeepLower(float& extreme, float value) {
    if (!(value >= extreme)) extreme = value;
}
inline void KeepHigher(float& extreme, float value) {
    if (value > extreme) extreme = value;
}

// The value that KeepLower (KeepHigher) would leave after scanning v[0 .. n) in order from +inf
// (-inf). Eight interleaved running extremes break the chain of dependent comparisons. Without
// NaN they find the same value; only -0 and +0 compare equal with different bits, so a zero
// result is settled by one more scan in order, which keeps the first of them as the scan does.
constexpr std::size_t Lanes = 8;

// ExtremeOf's value with AVX2 min (max) over eight lanes, when it is sure to be the same: the
// extreme of values without NaN is one value whatever the order, except for a zero, whose sign
// only the scan in order settles. Returns false (nothing decided) for a NaN, a zero or fewer than
// eight values.
// (A 24 MP re-render on one thread of this 15-core machine: about 435 ms of processor time with
// the branching loops alone, 390 to 405 ms with this first.)
template <bool Lowest>
__attribute__((target("avx2"))) bool ExtremeOfAvx2(const float* v, std::size_t n, float& extreme) {
    if (n < 8) return false;
    const float seed = Lowest ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    __m256 acc = _mm256_set1_ps(seed), nan = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(v + i);
        nan = _mm256_or_ps(nan, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
        acc = Lowest ? _mm256_min_ps(acc, x) : _mm256_max_ps(acc, x);
    }
    if (_mm256_movemask_ps(nan) != 0) return false;
    float lanes[8];
    _mm256_storeu_ps(lanes, acc);
    float result = seed;
    for (const float l : lanes) result = Lowest ? (l < result ? l : result) : (l > result ? l : result);
    for (; i < n; ++i) {
        if (v[i] != v[i]) return false;
        result = Lowest ? (v[i] < result ? v[i] : result) : (v[i] > result ? v[i] : result);
    }
    if (result == 0.0f) return false;
    extreme = result;
    return true;
}

template <bool Lowest>
inline float ExtremeOf(const float* v, std::size_t n) {
    if (float extreme; UseAvx2() && ExtremeOfAvx2<Lowest>(v, n, extreme)) return extreme;
    constexpr float seed = Lowest ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    const auto keep = [](float& extreme, float value) {
        if constexpr (Lowest)
            KeepLower(extreme, value);
        else
            KeepHigher(extreme, value);
    };
    float lane[Lanes];
    for (float& l : lane) l = seed;
    std::size_t i = 0;
    for (; i + Lanes <= n; i += Lanes)
        for (std::size_t l = 0; l < Lanes; ++l) keep(lane[l], v[i + l]);
    for (; i < n; ++i) keep(lane[0], v[i]);
    float extreme = lane[0];
    for (std::size_t l = 1; l < Lanes; ++l) keep(extreme, lane[l]);
    if (extreme == 0.0f) {
        extreme = seed;
        for (i = 0; i < n; ++i) keep(extreme, v[i]);
    }
    return extreme;
}

inline float LowestOf(const float* v, std::size_t n) { return ExtremeOf<true>(v, n); }
inline float HighestOf(const float* v, std::size_t n) { return ExtremeOf<false>(v, n); }

struct Extremes {
    float lowest;
    float highest;
};

// The extremes of the values of a block, R[j], G[j], B[j] for j < m, from those of each channel
// (the lowest only with `Lowest`; otherwise it is left as it is): the extreme of values without
// NaN is one value whatever the order in which they are scanned, unless it is a zero (see
// ExtremeOfAvx2). Returns false, deciding nothing, where that is not sure.
template <bool Lowest>
bool ChannelExtremes(const float* R, const float* G, const float* B, std::size_t m, Extremes& ex) {
    if (!UseAvx2()) return false;
    float r, g, b;
    if (!ExtremeOfAvx2<false>(R, m, r) || !ExtremeOfAvx2<false>(G, m, g) || !ExtremeOfAvx2<false>(B, m, b))
        return false;
    ex.highest = std::max(r, std::max(g, b));
    if constexpr (Lowest) {
        if (!ExtremeOfAvx2<true>(R, m, r) || !ExtremeOfAvx2<true>(G, m, g) || !ExtremeOfAvx2<true>(B, m, b))
            return false;
        ex.lowest = std::min(r, std::min(g, b));
    }
    return true;
}

struct FirstPassExtremes {
    float minT;
    float minL;
    float maxL;
};

// Everything the second pass reads besides the pixels' own values.
struct SecondPassInput {
    const float* log;
    const float* filtered;
    const float* ratios;
    float strength;
    float minT;
    float gamma;
    float saturationExponent;
    float minL;
    float invRangeL;
    float redDark, greenDark, blueDark, saturationDark;
    float redBright, greenBright, blueBright, saturationBright;
};

inline float CompressedLog(float log, float filtered, float strength) {
    return float(double(log) - double(filtered) * double(strength));
}

inline float CompressedExponent(float t, float minT, float gamma) {
    return float((double(t) - double(minT)) * double(gamma));
}

// Pow2 of the m exponents in v, in place, eight at a time with AVX2: the same steps as
// VeryFastPow2::Pow2 on vectors. s = e x 65536 (exact as in float); s not >= 0 (NaN included)
// becomes 0 and s above 4294967040 becomes that bound (max and min return their second operand
// for a NaN and for equal zeros, whose index is 0 either way); the integer part's low 24 bits,
// which are all that the index and the exponent use, are those of s - 2^31 for s >= 2^31 (s is
// then a multiple of 256), of s itself otherwise; then the table entry plus k << 23.
// (A 24 MP re-render on one thread of this 15-core machine: 570 ms with the scalar loop, 450 ms
// with this one.) It gives the scalar loop's bits for every one of the 2^32 floats as exponent,
// NaN included; a test checks them all.
__attribute__((target("avx2"))) void Pow2BlockAvx2(float* v, std::size_t m) {
    const __m256 scale = _mm256_set1_ps(65536.0f), zero = _mm256_setzero_ps();
    const __m256 most = _mm256_set1_ps(4294967040.0f), half = _mm256_set1_ps(2147483648.0f);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF), low8 = _mm256_set1_epi32(0xFF);
    const int* table = reinterpret_cast<const int*>(FastPow2.Table);
    std::size_t j = 0;
    for (; j + 8 <= m; j += 8) {
        __m256 s = _mm256_mul_ps(_mm256_loadu_ps(v + j), scale);
        s = _mm256_min_ps(_mm256_max_ps(s, zero), most);
        const __m256 high = _mm256_cmp_ps(s, half, _CMP_GE_OQ);
        const __m256i n = _mm256_cvttps_epi32(_mm256_sub_ps(s, _mm256_and_ps(high, half)));
        const __m256i f = _mm256_and_si256(n, low16);
        const __m256i k = _mm256_and_si256(_mm256_srli_epi32(n, 16), low8);
        const __m256i bits = _mm256_add_epi32(_mm256_i32gather_epi32(table, f, 4), _mm256_slli_epi32(k, 23));
        _mm256_storeu_ps(v + j, _mm256_castsi256_ps(bits));
    }
    for (; j < m; ++j) v[j] = Pow2(v[j]);
}

// Pow2 of the m exponents in v, in place.
inline void Pow2Block(float* v, std::size_t m) {
    if (UseAvx2()) {
        Pow2BlockAvx2(v, m);
        return;
    }
    for (std::size_t j = 0; j < m; ++j) v[j] = Pow2(v[j]);
}

// The tone-mapped colour of one block of pixels, before normalisation, into R, G and B. The
// compressed log t is formed again from L and F here (the very formula of the first pass, so
// the very same float) instead of being kept in a plane of its own between the passes.
// Split into sub-loops over separate channel arrays so that the dark/bright adjustment
// vectorises; every value is still computed by the formulas above.
template <bool ColourCorrect, bool ColourAdjust>
void MapBlock(const SecondPassInput& in, std::size_t first, std::size_t m, float* R, float* G, float* B) {
    alignas(64) float Y[BlockPixels];
    const float* log = in.log + first;
    const float* filtered = in.filtered + first;
    const float* K = in.ratios + 3 * first;
    const float minT = in.minT, gamma = in.gamma, strength = in.strength;
    for (std::size_t j = 0; j < m; ++j)
        Y[j] = CompressedExponent(CompressedLog(log[j], filtered[j], strength), minT, gamma);
    Pow2Block(Y, m);
    if constexpr (ColourCorrect) {
        const double s = in.saturationExponent;
        for (std::size_t j = 0; j < m; ++j) {
            R[j] = float(std::pow(double(K[3 * j]), s) * double(Y[j]));
            G[j] = float(std::pow(double(K[3 * j + 1]), s) * double(Y[j]));
            B[j] = float(std::pow(double(K[3 * j + 2]), s) * double(Y[j]));
        }
    } else {
        for (std::size_t j = 0; j < m; ++j) {
            R[j] = K[3 * j] * Y[j];
            G[j] = K[3 * j + 1] * Y[j];
            B[j] = K[3 * j + 2] * Y[j];
        }
    }
    if constexpr (ColourAdjust) {
        const double minL = in.minL, invRangeL = in.invRangeL;
        const double satDark = in.saturationDark, satBright = in.saturationBright;
        const double redDark = in.redDark, redBright = in.redBright;
        const double greenDark = in.greenDark, greenBright = in.greenBright;
        const double blueDark = in.blueDark, blueBright = in.blueBright;
        for (std::size_t j = 0; j < m; ++j) {
            const float w = float((double(log[j]) - minL) * invRangeL);
            const float v = float(1.0 - double(w));
            const double dv = v, dw = w;
            const float lum = float(LumWeightR * double(R[j]) + LumWeightG * double(G[j]) + LumWeightB * double(B[j]));
            const double dlum = lum;
            const float sat = float(satDark * dv + satBright * dw);
            const double dsat = sat;
            const float r = float(dlum + (double(R[j]) - dlum) * dsat);
            const float g = float(dlum + (double(G[j]) - dlum) * dsat);
            const float b = float(dlum + (double(B[j]) - dlum) * dsat);
            R[j] = float((redDark * dv + redBright * dw) * double(r));
            G[j] = float((greenDark * dv + greenBright * dw) * double(g));
            B[j] = float((blueDark * dv + blueBright * dw) * double(b));
        }
    }
}

// Pixels [begin, end) tone-mapped (not kept) for their extremes, seeded so that they never win
// against a real value (lowest +inf, highest -inf). The extremes are scanned over the values in
// storage order, which is R, G, B of each pixel in turn.
template <bool ColourCorrect, bool ColourAdjust>
Extremes SecondPassChunk(const SecondPassInput& in, std::size_t begin, std::size_t end) {
    Extremes ex{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels], rgb[3 * BlockPixels];
    for (std::size_t block = begin; block < end; block += BlockPixels) {
        const std::size_t m = end - block < BlockPixels ? end - block : BlockPixels;
        MapBlock<ColourCorrect, ColourAdjust>(in, block, m, R, G, B);
        // The extreme of the block's values, when the extremes of the three channels decide it
        // whatever the order: then it is the one value that the scan in storage order finds.
        if (Extremes channels; ChannelExtremes<ColourAdjust>(R, G, B, m, channels)) {
            if constexpr (ColourAdjust) KeepLower(ex.lowest, channels.lowest);
            KeepHigher(ex.highest, channels.highest);
            continue;
        }
        for (std::size_t j = 0; j < m; ++j) {
            rgb[3 * j] = R[j];
            rgb[3 * j + 1] = G[j];
            rgb[3 * j + 2] = B[j];
        }
        if constexpr (ColourAdjust) KeepLower(ex.lowest, LowestOf(rgb, 3 * m));
        KeepHigher(ex.highest, HighestOf(rgb, 3 * m));
    }
    return ex;
}

// Pixels [first, first + count) tone-mapped and normalised into out (R, G, B per pixel).
template <bool ColourCorrect, bool ColourAdjust>
void FinalPixels(const SecondPassInput& in, const TToneMapScan& scan, std::size_t first, std::size_t count,
                 float* out) {
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels];
    const double lowest = scan.Lowest, k = scan.K, scale = scan.OutputScale;
    for (std::size_t done = 0; done < count; done += BlockPixels) {
        const std::size_t m = count - done < BlockPixels ? count - done : BlockPixels;
        MapBlock<ColourCorrect, ColourAdjust>(in, first + done, m, R, G, B);
        float* o = out + 3 * done;
        for (std::size_t j = 0; j < m; ++j) {
            o[3 * j] = float((double(R[j]) - lowest) * k * scale);
            o[3 * j + 1] = float((double(G[j]) - lowest) * k * scale);
            o[3 * j + 2] = float((double(B[j]) - lowest) * k * scale);
        }
    }
}

// Pixels [first, first + count) tone-mapped, normalised and truncated into bytes, B, G, R per
// pixel: the bytes TruncateBitsToByte makes of the values FinalPixels gives. Each channel is
// normalised and converted on its own array, and only the bytes are put in B, G, R order.
template <bool ColourCorrect, bool ColourAdjust>
void FinalBytes(const SecondPassInput& in, const TToneMapScan& scan, std::size_t first, std::size_t count,
                unsigned char* bgr) {
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels];
    alignas(64) unsigned char bytes[3][BlockPixels];
    const double lowest = scan.Lowest, k = scan.K, scale = scan.OutputScale;
    for (std::size_t done = 0; done < count; done += BlockPixels) {
        const std::size_t m = count - done < BlockPixels ? count - done : BlockPixels;
        MapBlock<ColourCorrect, ColourAdjust>(in, first + done, m, R, G, B);
        float* channels[3] = {R, G, B};
        for (int c = 0; c < 3; ++c) {
            const float* v = channels[c];
            unsigned char* b = bytes[c];
            for (std::size_t j = 0; j < m; ++j) b[j] = TruncateBitsToByte(float((double(v[j]) - lowest) * k * scale));
        }
        unsigned char* o = bgr + 3 * done;
        for (std::size_t j = 0; j < m; ++j) {
            o[3 * j] = bytes[2][j];
            o[3 * j + 1] = bytes[1][j];
            o[3 * j + 2] = bytes[0][j];
        }
    }
}

// ---- Vector width ----------------------------------------------------------------------------
// The per-pixel formulas run as loops over a block's channel arrays, which the compiler turns into
// vector code: two doubles per register in the baseline instruction set, four when the same
// loops are compiled for AVX2 below. Only the width differs: additions, multiplications and the
// float/double conversions round exactly as their scalar forms, and no multiply-add is fused
// (contraction is off, and AVX2 alone has no fused multiply-add). The processor is asked once.
// (A 24 MP re-render on one thread of this 15-core machine: about 750 ms before, 490 ms after.)
template <bool ColourCorrect, bool ColourAdjust>
__attribute__((target("avx2"), flatten)) Extremes SecondPassChunkAvx2(const SecondPassInput& in, std::size_t begin,
                                                                      std::size_t end) {
    return SecondPassChunk<ColourCorrect, ColourAdjust>(in, begin, end);
}

template <bool ColourCorrect, bool ColourAdjust>
__attribute__((target("avx2"), flatten)) void FinalPixelsAvx2(const SecondPassInput& in, const TToneMapScan& scan,
                                                              std::size_t first, std::size_t count, float* out) {
    FinalPixels<ColourCorrect, ColourAdjust>(in, scan, first, count, out);
}

template <bool ColourCorrect, bool ColourAdjust>
__attribute__((target("avx2"), flatten)) void FinalBytesAvx2(const SecondPassInput& in, const TToneMapScan& scan,
                                                             std::size_t first, std::size_t count,
                                                             unsigned char* bgr) {
    FinalBytes<ColourCorrect, ColourAdjust>(in, scan, first, count, bgr);
}

template <bool ColourCorrect, bool ColourAdjust>
void SecondPass(const SecondPassInput& in, std::size_t count, std::vector<Extremes>& chunkExtremes) {
    const std::ptrdiff_t chunks = std::ptrdiff_t(chunkExtremes.size());
    const bool wide = UseAvx2();
#pragma omp parallel for schedule(dynamic) if (chunks > 1)
    for (std::ptrdiff_t c = 0; c < chunks; ++c) {
        const std::size_t begin = std::size_t(c) * ChunkPixels;
        const std::size_t end = begin + ChunkPixels < count ? begin + ChunkPixels : count;
        chunkExtremes[std::size_t(c)] = wide ? SecondPassChunkAvx2<ColourCorrect, ColourAdjust>(in, begin, end)
                                             : SecondPassChunk<ColourCorrect, ColourAdjust>(in, begin, end);
    }
}

// Runs fn.operator()<ColourCorrect, ColourAdjust>() with the scan's two switches as constants, so
// that each variant of the per-pixel loops is compiled without the tests it does not need.
template <typename Fn>
void ForVariant(const TToneMapScan& scan, Fn&& fn) {
    if (scan.ColourCorrect) {
        if (scan.ColourAdjust)
            fn.template operator()<true, true>();
        else
            fn.template operator()<true, false>();
    } else {
        if (scan.ColourAdjust)
            fn.template operator()<false, true>();
        else
            fn.template operator()<false, false>();
    }
}

bool IsCompactSingleChannel(const TUniversalBmpBase<float>& plane) {
    return plane.Channels == 1 && plane.IsCompact() && plane.Data != nullptr;
}

SecondPassInput SecondPassInputOf(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                                  const float* ratios, const TToneMapScan& scan) {
    return SecondPassInput{logPlane.Data,
                           object.Filtered.Data,
                           ratios,
                           object.Strength,
                           scan.MinT,
                           object.Gamma,
                           scan.SaturationExponent,
                           scan.MinL,
                           scan.InvRangeL,
                           object.RedDark,
                           object.GreenDark,
                           object.BlueDark,
                           object.SaturationDark,
                           object.RedBright,
                           object.GreenBright,
                           object.BlueBright,
                           object.SaturationBright};
}

}  // namespace

float MantiukSaturationExponent(float strength) {
    const float cf = 1.0f - strength;  // contrast compression factor
    const float ck = float(std::pow(double(cf), MantiukK2));
    const double k1 = MantiukK1;
    return float((1.0 + k1) * double(ck) / (1.0 + k1 * double(ck)));
}

TToneMapScan ScanToneMap(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                         const TUniversalBmpBase<float>& ratios, float outputScale, bool colourCorrect) {
    const TUniversalBmpBase<float>& filtered = object.Filtered;
    const std::int32_t W = filtered.Width;
    const std::int32_t H = filtered.Height;
    // The planes are walked as flat runs, so the read planes must match Filtered exactly, and
    // both scans seed their extremes from pixel 0.
    if (W <= 0 || H <= 0 || logPlane.Width != W || logPlane.Height != H || !IsCompactSingleChannel(logPlane) ||
        !IsCompactSingleChannel(filtered) || ratios.Width != W || ratios.Height != H || ratios.Channels != 3 ||
        !ratios.IsCompact() || ratios.Data == nullptr) {
        throw std::invalid_argument("ToneMap: the log-intensity, filtered and colour planes differ in size or layout");
    }

    const std::size_t count = std::size_t(W) * std::size_t(H);
    const std::size_t chunkCount = (count + ChunkPixels - 1) / ChunkPixels;
    const std::ptrdiff_t chunks = std::ptrdiff_t(chunkCount);
    const float* L = logPlane.Data;
    const float* F = filtered.Data;
    const float strength = object.Strength;

    // First pass: compressed log luminance and the extremes of t and L.
    std::vector<FirstPassExtremes> firstExtremes(chunkCount);
#pragma omp parallel for schedule(dynamic) if (chunks > 1)
    for (std::ptrdiff_t c = 0; c < chunks; ++c) {
        const std::size_t begin = std::size_t(c) * ChunkPixels;
        const std::size_t end = begin + ChunkPixels < count ? begin + ChunkPixels : count;
        const float t0 = CompressedLog(L[begin], F[begin], strength);
        FirstPassExtremes ex{t0, L[begin], L[begin]};
        alignas(64) float t[BlockPixels];
        for (std::size_t block = begin; block < end; block += BlockPixels) {
            const std::size_t m = end - block < BlockPixels ? end - block : BlockPixels;
            for (std::size_t j = 0; j < m; ++j) t[j] = CompressedLog(L[block + j], F[block + j], strength);
            KeepLower(ex.minT, LowestOf(t, m));
            KeepLower(ex.minL, LowestOf(L + block, m));
            KeepHigher(ex.maxL, HighestOf(L + block, m));
        }
        firstExtremes[std::size_t(c)] = ex;
    }
    // Chunk 0 starts at pixel 0, so its seeds are the scan's seeds.
    FirstPassExtremes first = firstExtremes[0];
    for (std::size_t c = 1; c < chunkCount; ++c) {
        KeepLower(first.minT, firstExtremes[c].minT);
        KeepLower(first.minL, firstExtremes[c].minL);
        KeepHigher(first.maxL, firstExtremes[c].maxL);
    }

    TToneMapScan scan;
    scan.MinT = first.minT;
    scan.MinL = first.minL;
    scan.InvRangeL = first.maxL != first.minL ? float(1.0 / (double(first.maxL) - double(first.minL))) : 1.0f;
    scan.ColourCorrect = colourCorrect;
    scan.SaturationExponent = colourCorrect ? MantiukSaturationExponent(strength) : 1.0f;
    scan.ColourAdjust = object.RedDark != 1.0f || object.GreenDark != 1.0f || object.BlueDark != 1.0f ||
                        object.SaturationDark != 1.0f || object.RedBright != 1.0f || object.GreenBright != 1.0f ||
                        object.BlueBright != 1.0f || object.SaturationBright != 1.0f;

    // With colour adjustment the black point starts at pixel 0's linear tone-mapped luminance.
    float lowest = scan.ColourAdjust
                       ? Pow2(CompressedExponent(CompressedLog(L[0], F[0], strength), first.minT, object.Gamma))
                       : 0.0f;
    float highest = 0.0f;

    // Second pass: the extremes of the tone-mapped values.
    const SecondPassInput in = SecondPassInputOf(object, logPlane, ratios.Data, scan);
    std::vector<Extremes> secondExtremes(chunkCount);
    ForVariant(scan, [&]<bool ColourCorrect, bool ColourAdjust>() {
        SecondPass<ColourCorrect, ColourAdjust>(in, count, secondExtremes);
    });
    for (const Extremes& ex : secondExtremes) {
        if (scan.ColourAdjust) KeepLower(lowest, ex.lowest);
        KeepHigher(highest, ex.highest);
    }

    if (highest == 0.0f) highest = 1.0f;
    if (outputScale == 0.0f) outputScale = 1.0f;
    // A uniform grey picture with an active colour factor has no range left to stretch.
    if (highest == lowest) RaiseZeroDivide();
    scan.Lowest = lowest;
    scan.K = float(1.0 / (double(highest) - double(lowest)));
    scan.OutputScale = outputScale;
    return scan;
}

void MapToneMapPixels(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                      const float* ratios, const TToneMapScan& scan, std::size_t first, std::size_t count,
                      float* out) {
    const SecondPassInput in = SecondPassInputOf(object, logPlane, ratios, scan);
    ForVariant(scan, [&]<bool ColourCorrect, bool ColourAdjust>() {
        (UseAvx2() ? FinalPixelsAvx2<ColourCorrect, ColourAdjust> : FinalPixels<ColourCorrect, ColourAdjust>)(
            in, scan, first, count, out);
    });
}

void MapToneMapPixelsToBgr(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                           const float* ratios, const TToneMapScan& scan, std::size_t first, std::size_t count,
                           unsigned char* bgr) {
    const SecondPassInput in = SecondPassInputOf(object, logPlane, ratios, scan);
    ForVariant(scan, [&]<bool ColourCorrect, bool ColourAdjust>() {
        (UseAvx2() ? FinalBytesAvx2<ColourCorrect, ColourAdjust> : FinalBytes<ColourCorrect, ColourAdjust>)(
            in, scan, first, count, bgr);
    });
}

void ToneMap(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
             TUniversalBmpBase<float>& colourPlane, float outputScale, bool colourCorrect) {
    const std::int32_t W = object.Filtered.Width;
    const std::int32_t H = object.Filtered.Height;

    // The output must be a compact W x H plane of R, G, B; anything else is replaced (its
    // contents are then undefined, as the caller is expected to pass the right shape).
    if (colourPlane.Width != W || colourPlane.Height != H || colourPlane.Channels != 3 || !colourPlane.IsCompact())
        colourPlane.Allocate(W, H, 3, 0, 0);
    // Both scans seed their extremes from pixel 0: an empty picture has nothing to map.
    if (W <= 0 || H <= 0) return;

    // The scans find the black and white points; then every pixel is mapped again, normalised
    // and stored over its ratios (a block's ratios are all read before its results are written).
    const TToneMapScan scan = ScanToneMap(object, logPlane, colourPlane, outputScale, colourCorrect);
    const std::size_t count = std::size_t(W) * std::size_t(H);
    const std::ptrdiff_t chunks = std::ptrdiff_t((count + ChunkPixels - 1) / ChunkPixels);
    float* K = colourPlane.Data;
#pragma omp parallel for schedule(dynamic) if (chunks > 1)
    for (std::ptrdiff_t c = 0; c < chunks; ++c) {
        const std::size_t begin = std::size_t(c) * ChunkPixels;
        const std::size_t end = begin + ChunkPixels < count ? begin + ChunkPixels : count;
        MapToneMapPixels(object, logPlane, K, scan, begin, end - begin, K + 3 * begin);
    }
}

}  // namespace morvik
