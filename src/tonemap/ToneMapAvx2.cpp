// The AVX2 forms of the tone mapper's runs (ToneMapRuns.h). Compiled with -mavx2 (see
// CMakeLists.txt); called only where UseAvx2() holds.
//
// A run is cut into blocks of BlockPixels, whose values stay in L1 between the sub-loops. Without
// Mantiuk's correction the colour of a block is formed eight pixels at a time in registers
// (MapBlockEights: the powers of two of the block first, then the colour and the dark/bright
// blend, two halves of four doubles); with it each step of ToneMapPixel.h runs as a loop over the
// block's separate channel arrays, which the compiler turns into vector code of four doubles.
// Pow2 and the extremes use intrinsics. Only the width differs from the plain forms: the steps
// are the same operations in the same order, additions, multiplications and float/double
// conversions round exactly as their scalar forms, and no multiply-add is fused (contraction is
// off, and AVX2 alone has no fused multiply-add).
// (24 MP on one thread of an AMD EPYC, BM_ToneMap/threads:1 of
// `build/bench/bench_tonemap --plain`: about 1040 ms on the plain path, 370 to 400 ms on this one,
// and about 600 ms with this file compiled without -mavx2, two doubles per register.)
//
// The display bytes without Mantiuk's correction (MapDisplayEights) are the exception: they are
// made from a float estimate of the blend and the normalisation, with fused multiply-adds where
// the processor has them, and a bound of its error (ToneMapEstimateAvx2.h); only where that
// leaves a byte undecided (a few eights in a hundred) are the exact steps above taken, for those
// eight pixels. The bytes are the same either way. (The map alone of the 24 MP sample of
// `morvik-make-samples --size 6000x4000` after a strength move, on one thread of an AMD EPYC:
// about 90 ms with the exact steps for every pixel, about 50 ms so; on two threads, the "map
// alone" of `bench_pipeline --render-loop`, 45 to 49 ms against 25 to 27 ms, load average 35.)
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "tonemap/DisplayBytes.h"
#include "tonemap/ExtremesAvx2.h"
#include "tonemap/Pow2Avx2.h"
#include "tonemap/Pow2BlockAvx2.h"
#include "tonemap/ToneMapChannelsAvx2.h"
#include "tonemap/ToneMapEstimateAvx2.h"
#include "tonemap/ToneMapRuns.h"

namespace morvik {

namespace {

constexpr std::size_t BlockPixels = 256;

inline std::size_t BlockLength(std::size_t done, std::size_t count) {
    return count - done < BlockPixels ? count - done : BlockPixels;
}

// KeepLowerOf (KeepHigherOf) from the vector extreme where it decides.
inline void KeepLowerOfBlock(float& extreme, const float* v, std::size_t n) {
    if (float lowest; LowestOfAvx2(v, n, lowest))
        KeepLower(extreme, lowest);
    else
        KeepLowerOf(extreme, v, n);
}

inline void KeepHigherOfBlock(float& extreme, const float* v, std::size_t n) {
    if (float highest; HighestOfAvx2(v, n, highest))
        KeepHigher(extreme, highest);
    else
        KeepHigherOf(extreme, v, n);
}

// Four of eight floats in double: the low and the high half.
inline __m256d LowHalf(__m256 x) { return _mm256_cvtps_pd(_mm256_castps256_ps128(x)); }
inline __m256d HighHalf(__m256 x) { return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)); }
inline __m256 Floats(__m256d low, __m256d high) { return _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low)); }
// A formula's value rounded to float where it is stored, and carried on in double.
inline __m256d Stored(__m256d x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }
inline __m256d Wide(float v) { return _mm256_set1_pd(double(v)); }

// The scalars of ToneMapInputs that the map of eight pixels uses, in double lanes, made once per
// block (the stores into the channels could otherwise make the compiler read them again).
struct TLanesOfInputs {
    __m256d strength, minT, gamma, minL, invRangeL;
    __m256d darkSat, brightSat, dark[3], bright[3];
    explicit TLanesOfInputs(const ToneMapInputs& in)
        : strength(Wide(in.strength)), minT(Wide(in.minT)), gamma(Wide(in.gamma)), minL(Wide(in.minL)),
          invRangeL(Wide(in.invRangeL)), darkSat(Wide(in.dark.saturation)), brightSat(Wide(in.bright.saturation)),
          dark{Wide(in.dark.red), Wide(in.dark.green), Wide(in.dark.blue)},
          bright{Wide(in.bright.red), Wide(in.bright.green), Wide(in.bright.blue)} {}
};

// The exponent e of eight pixels: t = L - F Strength and (t - minT) Gamma, each in double and
// stored as float.
// The same from the four doubles of each half.
inline __m256 Exponents8(__m256d lLow, __m256d lHigh, __m256d fLow, __m256d fHigh, const TLanesOfInputs& k) {
    const __m256d tLow = Stored(_mm256_sub_pd(lLow, _mm256_mul_pd(fLow, k.strength)));
    const __m256d tHigh = Stored(_mm256_sub_pd(lHigh, _mm256_mul_pd(fHigh, k.strength)));
    return Floats(_mm256_mul_pd(_mm256_sub_pd(tLow, k.minT), k.gamma),
                  _mm256_mul_pd(_mm256_sub_pd(tHigh, k.minT), k.gamma));
}
inline __m256 Exponents8(__m256 l, __m256 f, const TLanesOfInputs& k) {
    return Exponents8(LowHalf(l), HighHalf(l), LowHalf(f), HighHalf(f), k);
}
// The same for the eight pixels at L and F, each half converted as it is read.
inline __m256 Exponents8At(const float* L, const float* F, const TLanesOfInputs& k) {
    return Exponents8(_mm256_cvtps_pd(_mm_loadu_ps(L)), _mm256_cvtps_pd(_mm_loadu_ps(L + 4)),
                      _mm256_cvtps_pd(_mm_loadu_ps(F)), _mm256_cvtps_pd(_mm_loadu_ps(F + 4)), k);
}

// Blend(dark, bright, v, w) in double.
inline __m256d Blend4(__m256d dark, __m256d bright, __m256d v, __m256d w) {
    return _mm256_add_pd(_mm256_mul_pd(dark, v), _mm256_mul_pd(bright, w));
}

// How the colour balance of the blend is formed for the three channels.
enum TBalance {
    EachBalance,     // a dark and a bright factor per channel
    SharedBalance,   // one dark and one bright factor for all three (only the saturation bars moved)
    NeutralBalance,  // all six factors 1, as the bilateral stage leaves them
};

// DarkBrightBlend of four pixels of log intensity l and colour c[0 .. 2], all in double; the
// results are the balanced values before their rounding to float. With SharedBalance the blended
// factor, the same value for every channel, is formed once. With NeutralBalance the factor is
// v + w (in double, as Blend(1, 1, v, w)), and the balanced value float(factor x S) is S itself
// for every float S where 0 <= w <= 2: v = float(1 - w) is within 2^-25 of 1 - w there (exactly
// 1 - w from w = 0.5 on), so the factor is 1 + d with |d| <= 2^-25, formed exactly (or within
// 2^-53 where w < 2^-29); S (1 + d) lies within half a spacing of the floats around S, and reaches
// that only below S = 2^e with d = -2^-25, where the product is formed exactly, is a tie, and
// rounds to the even S. The results are then the saturated values before their rounding (which is
// the same rounding), and the lanes of `fine` where 0 <= w <= 2 holds are set.
template <TBalance Balance>
inline void DarkBrightBlend4(__m256d l, __m256d* c, const TLanesOfInputs& k, __m256d* fine = nullptr) {
    // v = float(1 - w) is the float difference 1 - w itself: 1 - w in double is exact where w
    // is not below 2^-29 in magnitude, and where it is, both round to 1.
    const __m128 wf = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(l, k.minL), k.invRangeL));
    const __m256d w = _mm256_cvtps_pd(wf);
    const __m256d v = _mm256_cvtps_pd(_mm_sub_ps(_mm_set1_ps(1.0f), wf));
    const __m256d lum = Stored(_mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(LumWeightR), c[0]), _mm256_mul_pd(_mm256_set1_pd(LumWeightG), c[1])),
        _mm256_mul_pd(_mm256_set1_pd(LumWeightB), c[2])));
    const __m256d sat = Stored(Blend4(k.darkSat, k.brightSat, v, w));
    if constexpr (Balance == NeutralBalance) {
        *fine = _mm256_and_pd(_mm256_cmp_pd(w, _mm256_setzero_pd(), _CMP_GE_OQ),
                              _mm256_cmp_pd(w, _mm256_set1_pd(2.0), _CMP_LE_OQ));
        for (int ch = 0; ch < 3; ++ch) c[ch] = _mm256_add_pd(lum, _mm256_mul_pd(_mm256_sub_pd(c[ch], lum), sat));
        return;
    }
    const __m256d shared = Balance == SharedBalance ? Blend4(k.dark[0], k.bright[0], v, w) : _mm256_setzero_pd();
    for (int ch = 0; ch < 3; ++ch) {
        const __m256d saturated = Stored(_mm256_add_pd(lum, _mm256_mul_pd(_mm256_sub_pd(c[ch], lum), sat)));
        c[ch] = _mm256_mul_pd(Balance == SharedBalance ? shared : Blend4(k.dark[ch], k.bright[ch], v, w), saturated);
    }
}

// The dark/bright blend of eight pixels of log intensity l and colour c[0 .. 2] (C = K Y), in
// place: DarkBrightBlend for each, the same operations in the same order, in two halves of four
// doubles.
template <TBalance Balance>
inline void DarkBrightBlend8(__m256* c, __m256 l, const TLanesOfInputs& lanes) {
    __m256d low[3] = {LowHalf(c[0]), LowHalf(c[1]), LowHalf(c[2])};
    __m256d high[3] = {HighHalf(c[0]), HighHalf(c[1]), HighHalf(c[2])};
    if constexpr (Balance == NeutralBalance) {
        __m256d lowFine, highFine;
        DarkBrightBlend4<NeutralBalance>(LowHalf(l), low, lanes, &lowFine);
        DarkBrightBlend4<NeutralBalance>(HighHalf(l), high, lanes, &highFine);
        if (_mm256_movemask_pd(_mm256_and_pd(lowFine, highFine)) != 0xF) {
            // Some w outside [0, 2]: the balance is formed as the factors say.
            for (int ch = 0; ch < 3; ++ch) {
                low[ch] = LowHalf(c[ch]);
                high[ch] = HighHalf(c[ch]);
            }
            DarkBrightBlend4<SharedBalance>(LowHalf(l), low, lanes);
            DarkBrightBlend4<SharedBalance>(HighHalf(l), high, lanes);
        }
    } else {
        DarkBrightBlend4<Balance>(LowHalf(l), low, lanes);
        DarkBrightBlend4<Balance>(HighHalf(l), high, lanes);
    }
    for (int ch = 0; ch < 3; ++ch) c[ch] = Floats(low[ch], high[ch]);
}

// The powers of two Y of the pixels [0, eights) of L and F (eights a multiple of 8) into Y. They
// come before the colours of a block: their table reads (gathers) then follow one another with
// nothing waiting on them, which hides their latency.
inline void PowersOfTwoEights(const float* L, const float* F, std::size_t eights, const TLanesOfInputs& lanes,
                              float* Y) {
    for (std::size_t j = 0; j < eights; j += 8)
        _mm256_store_ps(Y + j, Pow2Avx2(Exponents8(_mm256_loadu_ps(L + j), _mm256_loadu_ps(F + j), lanes)));
}

// C = K Y of eight pixels from their 24 ratios at K and their Y.
inline void RestoredColour8(const float* K, __m256 y, __m256* c) {
    __m256 k[3];
    Channels8(_mm256_loadu_ps(K), _mm256_loadu_ps(K + 8), _mm256_loadu_ps(K + 16), k[0], k[1], k[2]);
    for (int ch = 0; ch < 3; ++ch) c[ch] = _mm256_mul_ps(k[ch], y);
}

// C of the m pixels from `first` on without Mantiuk's correction, into R, G and B: every step of
// ToneMappedColour for eight pixels at a time, the same operations in the same order and rounded
// where the plain steps round; the last m mod 8 pixels by ToneMappedColour itself.
template <bool ColourAdjust, TBalance Balance>
void MapBlockEights(const ToneMapInputs& in, std::size_t first, std::size_t m, float* R, float* G, float* B) {
    const TLanesOfInputs lanes(in);
    const float* L = in.log + first;
    const float* F = in.filtered + first;
    const float* K = in.ratios + 3 * first;
    const std::size_t eights = m - m % 8;
    alignas(64) float Y[BlockPixels];
    PowersOfTwoEights(L, F, eights, lanes, Y);
    for (std::size_t j = 0; j < eights; j += 8) {
        __m256 c[3];
        RestoredColour8(K + 3 * j, _mm256_load_ps(Y + j), c);
        if constexpr (ColourAdjust) DarkBrightBlend8<Balance>(c, _mm256_loadu_ps(L + j), lanes);
        _mm256_storeu_ps(R + j, c[0]);
        _mm256_storeu_ps(G + j, c[1]);
        _mm256_storeu_ps(B + j, c[2]);
    }
    for (std::size_t j = eights; j < m; ++j) {
        const Rgb C = ToneMappedColour(in, first + j);
        R[j] = C.r;
        G[j] = C.g;
        B[j] = C.b;
    }
}

// C of the m pixels from `first` on, into R, G and B: the steps of ToneMappedColour, each over
// the whole block (with Mantiuk's correction; without it MapBlockEights). `in` is a copy, so that
// no store into the channels can change what it holds.
template <bool ColourCorrect, bool ColourAdjust>
void MapBlock(const ToneMapInputs in, std::size_t first, std::size_t m, float* R, float* G, float* B) {
    if constexpr (!ColourCorrect) {
        const bool shared = in.dark.red == in.dark.green && in.dark.red == in.dark.blue &&
                            in.bright.red == in.bright.green && in.bright.red == in.bright.blue;
        const bool neutral = shared && in.dark.red == 1.0f && in.bright.red == 1.0f;
        if (ColourAdjust && neutral)
            MapBlockEights<ColourAdjust, NeutralBalance>(in, first, m, R, G, B);
        else if (ColourAdjust && shared)
            MapBlockEights<ColourAdjust, SharedBalance>(in, first, m, R, G, B);
        else
            MapBlockEights<ColourAdjust, EachBalance>(in, first, m, R, G, B);
        return;
    }
    alignas(64) float Y[BlockPixels];  // e, then 2^e in place
    const float* L = in.log + first;
    const float* F = in.filtered + first;
    const float* K = in.ratios + 3 * first;
    for (std::size_t j = 0; j < m; ++j) Y[j] = ToneExponent(CompressedLog(L[j], F[j], in.strength), in.minT, in.gamma);
    Pow2BlockAvx2(Y, m);
    if constexpr (ColourCorrect) {
        const float s = in.saturationExponent;
        for (std::size_t j = 0; j < m; ++j) {
            R[j] = MantiukColour(K[3 * j], s, Y[j]);
            G[j] = MantiukColour(K[3 * j + 1], s, Y[j]);
            B[j] = MantiukColour(K[3 * j + 2], s, Y[j]);
        }
    } else {
        for (std::size_t j = 0; j < m; ++j) {
            R[j] = RestoredColour(K[3 * j], Y[j]);
            G[j] = RestoredColour(K[3 * j + 1], Y[j]);
            B[j] = RestoredColour(K[3 * j + 2], Y[j]);
        }
    }
    if constexpr (ColourAdjust) {
        for (std::size_t j = 0; j < m; ++j) {
            const Rgb C = DarkBrightBlend({R[j], G[j], B[j]}, L[j], in);
            R[j] = C.r;
            G[j] = C.g;
            B[j] = C.b;
        }
    }
}

// For the scan, with the blend and one dark and one bright factor for all channels: the largest
// and the smallest of the three values of each of the m pixels from `first` on, into Hi and Lo,
// without forming the middle one. Where sat >= 0 and the blended factor b >= 0, the saturated
// value lum + (C - lum) sat rises with C (each rounded operation is monotone), and so does
// b x saturated: the largest value is that of the largest C, the smallest that of the smallest.
// Returns false, with Hi and Lo meaning nothing, where a pixel has a NaN C or a sat or b that is
// not >= 0; a NaN that the values of the largest or smallest C do not show cannot arise then
// (it would need an infinity that they share). The blocks of eight go as in MapBlockEights, the
// last m mod 8 pixels by ToneMappedColour.
bool MapBlockExtremeValues(const ToneMapInputs& in, std::size_t first, std::size_t m, float* Hi, float* Lo) {
    const TLanesOfInputs lanes(in);
    const float* L = in.log + first;
    const float* F = in.filtered + first;
    const float* K = in.ratios + 3 * first;
    const std::size_t eights = m - m % 8;
    alignas(64) float Y[BlockPixels];
    for (std::size_t j = 0; j < eights; j += 8)
        _mm256_store_ps(Y + j, Pow2Avx2(Exponents8(_mm256_loadu_ps(L + j), _mm256_loadu_ps(F + j), lanes)));
    const __m256d zero = _mm256_setzero_pd();
    __m256d fine = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (std::size_t j = 0; j < eights; j += 8) {
        const __m256 y = _mm256_load_ps(Y + j);
        __m256 k[3];
        Channels8(_mm256_loadu_ps(K + 3 * j), _mm256_loadu_ps(K + 3 * j + 8), _mm256_loadu_ps(K + 3 * j + 16), k[0],
                  k[1], k[2]);
        const __m256 c[3] = {_mm256_mul_ps(k[0], y), _mm256_mul_ps(k[1], y), _mm256_mul_ps(k[2], y)};
        const __m256 ordered = _mm256_and_ps(_mm256_cmp_ps(c[0], c[1], _CMP_ORD_Q), _mm256_cmp_ps(c[2], c[2], _CMP_ORD_Q));
        const __m256 cMax = _mm256_max_ps(_mm256_max_ps(c[0], c[1]), c[2]);
        const __m256 cMin = _mm256_min_ps(_mm256_min_ps(c[0], c[1]), c[2]);
        const __m256 l = _mm256_loadu_ps(L + j);
        __m256d hi[2], lo[2];
        for (int half = 0; half < 2; ++half) {
            const auto part = [half](__m256 x) { return half == 0 ? LowHalf(x) : HighHalf(x); };
            const __m256d w = Stored(_mm256_mul_pd(_mm256_sub_pd(part(l), lanes.minL), lanes.invRangeL));
            const __m256d v = Stored(_mm256_sub_pd(_mm256_set1_pd(1.0), w));
            const __m256d lum = Stored(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(LumWeightR), part(c[0])),
                                                                   _mm256_mul_pd(_mm256_set1_pd(LumWeightG), part(c[1]))),
                                                     _mm256_mul_pd(_mm256_set1_pd(LumWeightB), part(c[2]))));
            const __m256d sat = Stored(Blend4(lanes.darkSat, lanes.brightSat, v, w));
            const __m256d b = Blend4(lanes.dark[0], lanes.bright[0], v, w);
            fine = _mm256_and_pd(fine, _mm256_and_pd(_mm256_cmp_pd(sat, zero, _CMP_GE_OQ), _mm256_cmp_pd(b, zero, _CMP_GE_OQ)));
            const auto balanced = [&](__m256d x) {
                return _mm256_mul_pd(b, Stored(_mm256_add_pd(lum, _mm256_mul_pd(_mm256_sub_pd(x, lum), sat))));
            };
            hi[half] = balanced(part(cMax));
            lo[half] = balanced(part(cMin));
        }
        if (_mm256_movemask_ps(ordered) != 0xFF) return false;
        _mm256_storeu_ps(Hi + j, Floats(hi[0], hi[1]));
        _mm256_storeu_ps(Lo + j, Floats(lo[0], lo[1]));
    }
    if (_mm256_movemask_pd(fine) != 0xF) return false;
    for (std::size_t j = eights; j < m; ++j) {
        const Rgb C = ToneMappedColour(in, first + j);
        if (C.r != C.r || C.g != C.g || C.b != C.b) return false;
        Hi[j] = C.r > C.g ? (C.r > C.b ? C.r : C.b) : (C.g > C.b ? C.g : C.b);
        Lo[j] = C.r < C.g ? (C.r < C.b ? C.r : C.b) : (C.g < C.b ? C.g : C.b);
    }
    return true;
}

// The second scan carried on over the m values C of a block's three channels, R, G and B: from
// the extremes of the three channels where they decide them whatever the order; otherwise the scan
// over them in storage order (`rgb`, 3 x BlockPixels floats, is its scratch).
template <bool ColourAdjust>
inline void KeepBlockExtremes(Extremes& ex, const float* R, const float* G, const float* B, std::size_t m,
                              float* rgb) {
    if (Extremes channels; ChannelExtremesAvx2(R, G, B, m, ColourAdjust, channels)) {
        if constexpr (ColourAdjust) KeepLower(ex.lowest, channels.lowest);
        KeepHigher(ex.highest, channels.highest);
        return;
    }
    for (std::size_t j = 0; j < m; ++j) {
        rgb[3 * j] = R[j];
        rgb[3 * j + 1] = G[j];
        rgb[3 * j + 2] = B[j];
    }
    if constexpr (ColourAdjust) KeepLowerOfBlock(ex.lowest, rgb, 3 * m);
    KeepHigherOfBlock(ex.highest, rgb, 3 * m);
}

template <bool ColourCorrect, bool ColourAdjust>
Extremes ScanBlocks(const ToneMapInputs& in, std::size_t begin, std::size_t end) {
    Extremes ex{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels], rgb[3 * BlockPixels];
    const bool shared = in.dark.red == in.dark.green && in.dark.red == in.dark.blue &&
                        in.bright.red == in.bright.green && in.bright.red == in.bright.blue;
    for (std::size_t block = begin; block < end; block += BlockPixels) {
        const std::size_t m = BlockLength(block, end);
        if constexpr (!ColourCorrect && ColourAdjust) {
            // The extremes of the pixels' largest and smallest values where they decide them (R
            // and G hold those here); otherwise the block is mapped whole, as below.
            float highest, lowest;
            if (shared && MapBlockExtremeValues(in, block, m, R, G) && HighestOfAvx2(R, m, highest) &&
                LowestOfAvx2(G, m, lowest)) {
                KeepLower(ex.lowest, lowest);
                KeepHigher(ex.highest, highest);
                continue;
            }
        }
        MapBlock<ColourCorrect, ColourAdjust>(in, block, m, R, G, B);
        KeepBlockExtremes<ColourAdjust>(ex, R, G, B, m, rgb);
    }
    return ex;
}

// The eight pixels of three channel registers as 24 interleaved values a | b | c (R0 G0 B0 R1 ...):
// the inverse of Channels8, whose lane orders are their own inverses (for G and B, each other's
// rotation back).
inline void Interleave8(__m256 r, __m256 g, __m256 bl, float* out) {
    const __m256 mr = _mm256_permutevar8x32_ps(r, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    const __m256 mg = _mm256_permutevar8x32_ps(g, _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
    const __m256 mb = _mm256_permutevar8x32_ps(bl, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    _mm256_storeu_ps(out, _mm256_blend_ps(_mm256_blend_ps(mr, mg, 0x92), mb, 0x24));
    _mm256_storeu_ps(out + 8, _mm256_blend_ps(_mm256_blend_ps(mr, mg, 0x24), mb, 0x49));
    _mm256_storeu_ps(out + 16, _mm256_blend_ps(_mm256_blend_ps(mr, mg, 0x49), mb, 0x92));
}

// The second scan as ScanBlocks makes it from whole blocks, each block's values C also stored,
// interleaved, over the block's ratios (read whole by MapBlock before the first store).
template <bool ColourCorrect, bool ColourAdjust>
Extremes ScanStoringBlocks(const ToneMapInputs& in, std::size_t begin, std::size_t end, float* colours) {
    Extremes ex{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels], rgb[3 * BlockPixels];
    for (std::size_t block = begin; block < end; block += BlockPixels) {
        const std::size_t m = BlockLength(block, end);
        MapBlock<ColourCorrect, ColourAdjust>(in, block, m, R, G, B);
        KeepBlockExtremes<ColourAdjust>(ex, R, G, B, m, rgb);
        float* o = colours + 3 * block;
        std::size_t j = 0;
        for (; j + 8 <= m; j += 8)
            Interleave8(_mm256_load_ps(R + j), _mm256_load_ps(G + j), _mm256_load_ps(B + j), o + 3 * j);
        for (; j < m; ++j) {
            o[3 * j] = R[j];
            o[3 * j + 1] = G[j];
            o[3 * j + 2] = B[j];
        }
    }
    return ex;
}

template <bool ColourCorrect, bool ColourAdjust>
void MapNormalisedBlocks(const ToneMapInputs& in, const Normalisation n, std::size_t first, std::size_t count,
                         float* out) {
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels];
    for (std::size_t done = 0; done < count; done += BlockPixels) {
        const std::size_t m = BlockLength(done, count);
        MapBlock<ColourCorrect, ColourAdjust>(in, first + done, m, R, G, B);
        float* o = out + 3 * done;
        for (std::size_t j = 0; j < m; ++j) {
            o[3 * j] = Normalised(R[j], n);
            o[3 * j + 1] = Normalised(G[j], n);
            o[3 * j + 2] = Normalised(B[j], n);
        }
    }
}

// TruncateBitsToByte of eight values, in int lanes: the same tests on the bits of each.
inline __m256i TruncateBitsToBytes8(__m256 x) {
    const __m256i bits = _mm256_castps_si256(x);
    const __m256i zero = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), bits),
                                         _mm256_cmpgt_epi32(bits, _mm256_set1_epi32(0x7F800000)));
    const __m256i full =
        _mm256_andnot_si256(zero, _mm256_cmpgt_epi32(bits, _mm256_set1_epi32(std::bit_cast<std::int32_t>(255.0f) - 1)));
    const __m256 inside = _mm256_castsi256_ps(_mm256_andnot_si256(_mm256_or_si256(zero, full), bits));
    return _mm256_blendv_epi8(_mm256_cvttps_epi32(inside), _mm256_set1_epi32(255), full);
}

// The bytes of eight pixels from three channel rows, x[0 .. 7], y[0 .. 7], z[0 .. 7], as
// x0 y0 z0 x1 y1 z1 ... z7 (24 bytes): x and y in one register, z in another, each byte taken to
// its place by a shuffle.
inline void InterleaveEight(const unsigned char* x, const unsigned char* y, const unsigned char* z,
                            unsigned char* out) {
    const __m128i xy = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)));
    const __m128i zz = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(z));
    // Output byte p is channel p mod 3 of pixel p / 3: x at i, y at 8 + i of xy, z at i of zz;
    // -1 (the top bit set) gives 0, to be filled from the other register.
    alignas(16) static constexpr signed char FromXy[2][16] = {
        {0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5},
        {13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1}};
    alignas(16) static constexpr signed char FromZ[2][16] = {
        {-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1},
        {-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1}};
    for (int half = 0; half < 2; ++half) {
        const __m128i bytes =
            _mm_or_si128(_mm_shuffle_epi8(xy, _mm_load_si128(reinterpret_cast<const __m128i*>(FromXy[half]))),
                         _mm_shuffle_epi8(zz, _mm_load_si128(reinterpret_cast<const __m128i*>(FromZ[half]))));
        if (half == 0)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), bytes);
    }
}

// The byte of a value, TruncateBitsToByte(Normalised(c, n)), made from an estimate in float where
// the estimate decides it. The estimate x = (c - lowest) * (k * scale), three float roundings, is
// within 4.1 x 2^-24 relative of the normalised value (each of its roundings and those of the
// normalisation in double and float is within 2^-24, or 2^-53, relative of the exact value; the
// subtraction rounds its own exact result), so within 6.3e-5 of it up to 256. Where x lies at least
// 2^-12 above a whole number b and 2^-12 below b + 1 with 0 <= b < 255, the normalised value lies
// strictly between b and b + 1 and its byte is b; where x is at least 255 + 2^-12, the normalised
// value is at least 255 and its byte is 255. Eight values go together; where any one of them is
// undecided (near a whole number, below 2^-12, NaN), all eight are made exactly.
struct TQuickBytes {
    bool Usable;
    __m256 lowest, scale;
    explicit TQuickBytes(const Normalisation& n)
        : Usable(false), lowest(_mm256_set1_ps(n.lowest)), scale(_mm256_set1_ps(float(double(n.k) * double(n.scale)))) {
        const float ks = float(double(n.k) * double(n.scale));
        Usable = ks > 0.0f && ks <= 3.0e38f && n.lowest == n.lowest;
    }
    // The bytes of v[0 .. 8) into b, or false, storing nothing, where one is undecided.
    bool Bytes8(const float* v, unsigned char* b) const {
        const __m256 margin = _mm256_set1_ps(0x1p-12f);
        const __m256 x = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(v), lowest), scale);
        const __m256 whole = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256 fraction = _mm256_sub_ps(x, whole);
        const __m256 inside = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(x, margin, _CMP_GE_OQ), _mm256_cmp_ps(x, _mm256_set1_ps(255.0f - 0x1p-12f), _CMP_LE_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(fraction, margin, _CMP_GE_OQ),
                          _mm256_cmp_ps(fraction, _mm256_set1_ps(1.0f - 0x1p-12f), _CMP_LE_OQ)));
        const __m256 full = _mm256_cmp_ps(x, _mm256_set1_ps(255.0f + 0x1p-12f), _CMP_GE_OQ);
        if (_mm256_movemask_ps(_mm256_or_ps(inside, full)) != 0xFF) return false;
        const __m256i values = _mm256_blendv_epi8(_mm256_cvttps_epi32(_mm256_and_ps(inside, x)), _mm256_set1_epi32(255),
                                                  _mm256_castps_si256(full));
        const __m256i low = _mm256_shuffle_epi8(values, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                         -1, -1, -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1,
                                                                         -1, -1, -1, -1, -1, -1));
        const __m128i eight = _mm_unpacklo_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b), eight);
        return true;
    }
};

// The bytes of m pixels from their normalised channels R, G and B, into o as B, G, R per pixel:
// each channel is normalised and converted on its own array, and only the bytes are interleaved.
inline void DisplayBytesOfBlock(const float* R, const float* G, const float* B, std::size_t m, const Normalisation n,
                                unsigned char* o) {
    alignas(64) unsigned char bytes[3][BlockPixels];
    const float* channels[3] = {R, G, B};
    const TQuickBytes quick(n);
    for (int c = 0; c < 3; ++c) {
        const float* v = channels[c];
        unsigned char* b = bytes[c];
        std::size_t j = 0;
        if (quick.Usable)
            for (; j + 8 <= m; j += 8)
                if (!quick.Bytes8(v + j, b + j))
                    for (std::size_t i = j; i < j + 8; ++i) b[i] = TruncateBitsToByte(Normalised(v[i], n));
        for (; j < m; ++j) b[j] = TruncateBitsToByte(Normalised(v[j], n));
    }
    std::size_t j = 0;
    for (; j + 8 <= m; j += 8) InterleaveEight(bytes[2] + j, bytes[1] + j, bytes[0] + j, o + 3 * j);
    for (; j < m; ++j) {
        o[3 * j] = bytes[2][j];
        o[3 * j + 1] = bytes[1][j];
        o[3 * j + 2] = bytes[0][j];
    }
}

// The bytes of the m pixels from `first` on without Mantiuk's correction, B, G, R per pixel into o,
// eight pixels at a time: the exponents and table indices exactly, then the bytes from the
// estimate of TByteEstimate (with the power of two estimated without the table read) where it
// decides them; where it does not, the power from the table and the colour C, the blend and the
// normalisation exactly as in MapBlockEights. The last m mod 8 pixels step by step. Only where the
// estimate is usable (which takes fused multiply-adds).
template <bool ColourAdjust, TBalance Balance, TEstimateBalance Estimate>
MORVIK_WITH_FMA void MapDisplayEights(const ToneMapInputs& in, const Normalisation& n,
                                      const TByteEstimate& estimate, std::size_t first, std::size_t m,
                                      unsigned char* o) {
    const TLanesOfInputs lanes(in);
    const float* L = in.log + first;
    const float* F = in.filtered + first;
    const float* K = in.ratios + 3 * first;
    const std::size_t eights = m - m % 8;
    // First the table indices and the estimated powers of the whole block, then the bytes: each
    // loop's steps for eight pixels are a chain of dependent operations, and short loops of
    // independent iterations let the processor run several eights at once.
    alignas(64) float Ye[BlockPixels];
    alignas(64) std::int32_t index[BlockPixels];  // f + (k << 16)
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    // Normalised(c, n) of four doubles, for the eights the estimate leaves undecided.
    const __m256d lowestD = Wide(n.lowest), kD = Wide(n.k), scaleD = Wide(n.scale);
    const auto normalised = [lowestD, kD, scaleD](__m256d x) {
        return _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(x, lowestD), kD), scaleD);
    };
    for (std::size_t j = 0; j < eights; j += 8) {
        __m256i f, k;
        Pow2IndexAvx2(Exponents8At(L + j, F + j, lanes), f, k);
        _mm256_store_si256(reinterpret_cast<__m256i*>(index + j), _mm256_or_si256(f, _mm256_slli_epi32(k, 16)));
        _mm256_store_ps(Ye + j, Pow2EstimateOfIndexAvx2(f, k));
    }
    for (std::size_t j = 0; j < eights; j += 8) {
        const __m256 l = _mm256_loadu_ps(L + j);
        __m256 ratios[3], c[3];
        Channels8(_mm256_loadu_ps(K + 3 * j), _mm256_loadu_ps(K + 3 * j + 8), _mm256_loadu_ps(K + 3 * j + 16),
                  ratios[0], ratios[1], ratios[2]);
        const __m256 ye = _mm256_load_ps(Ye + j);
        for (int ch = 0; ch < 3; ++ch) c[ch] = _mm256_mul_ps(ratios[ch], ye);
        if (estimate.Bytes8<Estimate>(c, l, o + 3 * j)) continue;
        const __m256i packed = _mm256_load_si256(reinterpret_cast<const __m256i*>(index + j));
        const __m256 y = Pow2OfIndexAvx2(_mm256_and_si256(packed, low16), _mm256_srli_epi32(packed, 16));
        for (int ch = 0; ch < 3; ++ch) c[ch] = _mm256_mul_ps(ratios[ch], y);
        if constexpr (ColourAdjust) DarkBrightBlend8<Balance>(c, l, lanes);
        __m256i bytes[3];
        for (int ch = 0; ch < 3; ++ch)
            bytes[ch] = TruncateBitsToBytes8(Floats(normalised(LowHalf(c[ch])), normalised(HighHalf(c[ch]))));
        StorePackedBytes8(PackBytes8(bytes[0], bytes[1], bytes[2]), o + 3 * j);
    }
    for (std::size_t j = eights; j < m; ++j) {
        const Rgb C = ToneMappedColour(in, first + j);
        o[3 * j] = TruncateBitsToByte(Normalised(C.b, n));
        o[3 * j + 1] = TruncateBitsToByte(Normalised(C.g, n));
        o[3 * j + 2] = TruncateBitsToByte(Normalised(C.r, n));
    }
}

template <bool ColourAdjust, TBalance Balance, TEstimateBalance Estimate>
void MapDisplayEightsOfRun(const ToneMapInputs& in, const Normalisation n, std::size_t first, std::size_t count,
                           unsigned char* bgr) {
    const TByteEstimate estimate(in, n, Estimate);
    if (estimate.Usable) {
        for (std::size_t done = 0; done < count; done += BlockPixels)
            MapDisplayEights<ColourAdjust, Balance, Estimate>(in, n, estimate, first + done, BlockLength(done, count),
                                                              bgr + 3 * done);
        return;
    }
    // Nothing to estimate: the colours of each block exactly, then their bytes.
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels];
    for (std::size_t done = 0; done < count; done += BlockPixels) {
        const std::size_t m = BlockLength(done, count);
        MapBlockEights<ColourAdjust, Balance>(in, first + done, m, R, G, B);
        DisplayBytesOfBlock(R, G, B, m, n, bgr + 3 * done);
    }
}

template <bool ColourCorrect, bool ColourAdjust>
void MapDisplayBlocks(const ToneMapInputs& inputs, const Normalisation n, std::size_t first, std::size_t count,
                      unsigned char* bgr) {
    const ToneMapInputs in = inputs;  // a copy, so that no store into bgr can change what it holds
    if constexpr (!ColourCorrect) {
        const bool shared = in.dark.red == in.dark.green && in.dark.red == in.dark.blue &&
                            in.bright.red == in.bright.green && in.bright.red == in.bright.blue;
        const bool neutral = shared && in.dark.red == 1.0f && in.bright.red == 1.0f;
        if (!ColourAdjust)
            MapDisplayEightsOfRun<false, EachBalance, NoBlend>(in, n, first, count, bgr);
        else if (neutral)
            MapDisplayEightsOfRun<true, NeutralBalance, NeutralFactor>(in, n, first, count, bgr);
        else if (shared)
            MapDisplayEightsOfRun<true, SharedBalance, SharedFactor>(in, n, first, count, bgr);
        else
            MapDisplayEightsOfRun<true, EachBalance, EachFactor>(in, n, first, count, bgr);
        return;
    }
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels];
    for (std::size_t done = 0; done < count; done += BlockPixels) {
        const std::size_t m = BlockLength(done, count);
        MapBlock<ColourCorrect, ColourAdjust>(in, first + done, m, R, G, B);
        DisplayBytesOfBlock(R, G, B, m, n, bgr + 3 * done);
    }
}

// Runs fn.operator()<ColourCorrect, ColourAdjust>() with the two switches of `in` as constants,
// so that each variant of the block loops is compiled without the tests it does not need.
template <typename Fn>
void ForVariant(const ToneMapInputs& in, Fn&& fn) {
    if (in.colourCorrect) {
        if (in.colourAdjust)
            fn.template operator()<true, true>();
        else
            fn.template operator()<true, false>();
    } else {
        if (in.colourAdjust)
            fn.template operator()<false, true>();
        else
            fn.template operator()<false, false>();
    }
}

}  // namespace

LogExtremes ScanLogExtremesAvx2(const float* L, const float* F, float strength, std::size_t begin, std::size_t end) {
    LogExtremes ex{CompressedLog(L[begin], F[begin], strength), L[begin], L[begin]};
    alignas(64) float t[BlockPixels];
    for (std::size_t block = begin; block < end; block += BlockPixels) {
        const std::size_t m = BlockLength(block, end);
        for (std::size_t j = 0; j < m; ++j) t[j] = CompressedLog(L[block + j], F[block + j], strength);
        KeepLowerOfBlock(ex.minT, t, m);
        KeepLowerOfBlock(ex.minL, L + block, m);
        KeepHigherOfBlock(ex.maxL, L + block, m);
    }
    return ex;
}

Extremes ScanToneMappedExtremesAvx2(const ToneMapInputs& in, std::size_t begin, std::size_t end) {
    Extremes ex{};
    ForVariant(in, [&]<bool ColourCorrect, bool ColourAdjust>() {
        ex = ScanBlocks<ColourCorrect, ColourAdjust>(in, begin, end);
    });
    return ex;
}

void MapNormalisedPixelsAvx2(const ToneMapInputs& in, const Normalisation& n, std::size_t first, std::size_t count,
                             float* out) {
    ForVariant(in, [&]<bool ColourCorrect, bool ColourAdjust>() {
        MapNormalisedBlocks<ColourCorrect, ColourAdjust>(in, n, first, count, out);
    });
}

void MapDisplayPixelsAvx2(const ToneMapInputs& in, const Normalisation& n, std::size_t first, std::size_t count,
                          unsigned char* bgr) {
    ForVariant(in, [&]<bool ColourCorrect, bool ColourAdjust>() {
        MapDisplayBlocks<ColourCorrect, ColourAdjust>(in, n, first, count, bgr);
    });
}

Extremes ScanStoringToneMappedAvx2(const ToneMapInputs& in, std::size_t begin, std::size_t end, float* colours) {
    Extremes ex{};
    ForVariant(in, [&]<bool ColourCorrect, bool ColourAdjust>() {
        ex = ScanStoringBlocks<ColourCorrect, ColourAdjust>(in, begin, end, colours);
    });
    return ex;
}

void MapStoredDisplayPixelsAvx2(const float* colours, const Normalisation& normalisation, std::size_t first,
                                std::size_t count, unsigned char* bgr) {
    const Normalisation n = normalisation;  // a copy, so that no store into bgr can change it
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels];
    const float* C = colours + 3 * first;
    for (std::size_t done = 0; done < count; done += BlockPixels) {
        const std::size_t m = BlockLength(done, count);
        const float* c = C + 3 * done;
        std::size_t j = 0;
        for (; j + 8 <= m; j += 8) {
            __m256 r, g, b;
            Channels8(_mm256_loadu_ps(c + 3 * j), _mm256_loadu_ps(c + 3 * j + 8), _mm256_loadu_ps(c + 3 * j + 16), r,
                      g, b);
            _mm256_store_ps(R + j, r);
            _mm256_store_ps(G + j, g);
            _mm256_store_ps(B + j, b);
        }
        for (; j < m; ++j) {
            R[j] = c[3 * j];
            G[j] = c[3 * j + 1];
            B[j] = c[3 * j + 2];
        }
        DisplayBytesOfBlock(R, G, B, m, n, bgr + 3 * done);
    }
}

}  // namespace morvik
