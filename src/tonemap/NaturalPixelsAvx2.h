// DisplayPixel (NaturalToneMapPixel.h) of blocks of eight pixels with AVX2, up to each channel's
// exponent O + e log2(C / Y): what the render's two AVX2 rows share (NaturalRenderAvx2.cpp ends
// in display-linear values, NaturalCodeRowAvx2.cpp in sRGB codes). Only for files compiled with
// -mavx2.
//
// The same float operations in the same order, with no fused multiply-add, std::max and std::min
// as MaxOf and MinOf (core/FloatLanesAvx2.h), the luminance in double as Rec709Luminance forms
// it, and 2^x and log2 by the polynomials step for step. So the same bits.
//
// Where the look keeps its neutral settings, steps whose result is known exactly are left out:
//  - saturation exponents of exactly 1 at both ends: e = 1 (1 - w) + 1 w = (1 - w) + w, which is
//    exactly 1 for every w in 0 .. 1 (1 - w is exact for w >= 1/2; below, it is 1 - w within
//    2^-25, and so is the sum, which rounds to 1), and e log2(r) is log2(r) itself;
//  - balance of exactly 1 at both ends on every channel: the same sum, and a product by 1.
// A NaN w (only from a NaN base) makes O NaN as well, and the value NaN either way.
#pragma once

#ifndef __AVX2__
#error "NaturalPixelsAvx2.h is for files compiled with -mavx2 only"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/FloatLanesAvx2.h"
#include "core/PolynomialLog2Avx2.h"
#include "core/Rec709Avx2.h"
#include "tonemap/NaturalRenderRow.h"

namespace morvik {

// Internal linkage, as everything that AVX2 files share through headers.
namespace {

// Whether the look's saturation exponents, and its balance on every channel, are exactly 1 at
// both ends.
inline bool UnitSaturationOf(const TNaturalRowConstants& k) { return k.SatDark == 1.0f && k.SatBright == 1.0f; }

inline bool UnitBalanceOf(const TNaturalRowConstants& k) {
    bool unit = true;
    for (int c = 0; c < 3; ++c) unit = unit && k.BalanceDark[c] == 1.0f && k.BalanceBright[c] == 1.0f;
    return unit;
}

// The render's constants, each in a register, read once per row (the rows written may alias the
// constants as far as the compiler knows).
struct TNaturalLanes {
    __m256 One, Least, Zero;
    __m256 InvRange, Raise, Contrast, C, BaseHigh, Exposure, BaseLow, InvBaseRange, SatDark, SatBright;
    __m256 BalanceDark[3], BalanceBright[3];
    explicit TNaturalLanes(const TNaturalRowConstants& k)
        : One(Broadcast(1.0f)), Least(Broadcast(std::numeric_limits<float>::min())), Zero(_mm256_setzero_ps()),
          InvRange(Broadcast(k.Detail.InvRange)), Raise(Broadcast(k.Detail.Raise)), Contrast(Broadcast(k.Contrast)),
          C(Broadcast(k.Scan.C)), BaseHigh(Broadcast(k.Scan.BaseHigh)), Exposure(Broadcast(k.Scan.Exposure)),
          BaseLow(Broadcast(k.Scan.BaseLow)), InvBaseRange(Broadcast(k.Scan.InvBaseRange)),
          SatDark(Broadcast(k.SatDark)), SatBright(Broadcast(k.SatBright)) {
        for (int c = 0; c < 3; ++c) {
            BalanceDark[c] = Broadcast(k.BalanceDark[c]);
            BalanceBright[c] = Broadcast(k.BalanceBright[c]);
        }
    }

    // BalanceDark v + BalanceBright w of channel c.
    __m256 Balance(int c, __m256 darkness, __m256 brightness) const {
        return _mm256_add_ps(_mm256_mul_ps(BalanceDark[c], darkness), _mm256_mul_ps(BalanceBright[c], brightness));
    }
};

// PolyExp2Avx2 with float(whole) taken as float(truncated) less 1 where the truncation was
// rounded up: both are whole numbers of at most 126 in magnitude (or, for NaN, no correction),
// so the same float as converting `whole` again.
inline __m256 NaturalExp2(__m256 x, __m256 one) {
    using namespace polynomial;
    x = MinOf(MaxOf(x, Broadcast(Exp2Low)), Broadcast(Exp2High));
    const __m256i truncated = _mm256_cvttps_epi32(x);
    const __m256 truncatedF = _mm256_cvtepi32_ps(truncated);
    const __m256 up = _mm256_cmp_ps(truncatedF, x, _CMP_GT_OQ);
    const __m256i whole = _mm256_add_epi32(truncated, _mm256_castps_si256(up));
    const __m256 f = _mm256_sub_ps(x, _mm256_sub_ps(truncatedF, _mm256_and_ps(up, one)));
    __m256 p = Broadcast(Exp2Poly[Exp2Terms - 1]);
    for (int i = Exp2Terms - 2; i >= 0; --i) p = _mm256_add_ps(Broadcast(Exp2Poly[i]), _mm256_mul_ps(f, p));
    p = _mm256_add_ps(one, _mm256_mul_ps(f, p));
    return _mm256_mul_ps(_mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(whole, _mm256_set1_epi32(127)), 23)), p);
}

// Pixels [x, x + 8 Blocks) of the row, side by side, so that one block's divisions and
// polynomials overlap the other's: for each channel c and block j, channel(c, j, exponent,
// darkness, brightness) with the exponent O + e log2(C / Y) of the block's eight pixels and their
// weights v and w of the two ends (only where Weights holds; zero otherwise).
template <bool UnitSaturation, bool Weights, int Blocks, typename Channel>
inline void NaturalExponents(const TNaturalLanes& k, const TNaturalRowSource& row, std::int32_t x, Channel&& channel) {
    __m256 o[Blocks], inverse[Blocks], brightness[Blocks], darkness[Blocks], saturation[Blocks], c3[Blocks][3];
    for (int j = 0; j < Blocks; ++j) {
        const std::int32_t at = x + 8 * j;
        const __m256 l = _mm256_loadu_ps(row.Log + at), b = _mm256_loadu_ps(row.Base + at);
        // O = Toned(...) + Exposure
        const __m256 d = _mm256_sub_ps(l, b);
        const __m256 xd = _mm256_mul_ps(d, k.InvRange);
        const __m256 gain = _mm256_add_ps(k.One, _mm256_div_ps(k.Raise, _mm256_add_ps(k.One, _mm256_mul_ps(xd, xd))));
        const __m256 toned = _mm256_mul_ps(
            k.Contrast, _mm256_add_ps(_mm256_mul_ps(k.C, _mm256_sub_ps(b, k.BaseHigh)), _mm256_mul_ps(gain, d)));
        o[j] = _mm256_add_ps(toned, k.Exposure);
        LoadChannels8(row.Rgb + 3 * std::size_t(at), c3[j]);
        brightness[j] = darkness[j] = k.Zero;
        if constexpr (!UnitSaturation || Weights) {
            brightness[j] = MinOf(MaxOf(_mm256_mul_ps(_mm256_sub_ps(b, k.BaseLow), k.InvBaseRange), k.Zero), k.One);
            darkness[j] = _mm256_sub_ps(k.One, brightness[j]);
        }
        if constexpr (!UnitSaturation)
            saturation[j] = _mm256_add_ps(_mm256_mul_ps(k.SatDark, darkness[j]), _mm256_mul_ps(k.SatBright, brightness[j]));
    }
    for (int j = 0; j < Blocks; ++j)
        inverse[j] = _mm256_div_ps(k.One, MaxOf(Rec709Luminance8(c3[j][0], c3[j][1], c3[j][2]), k.Least));
    for (int c = 0; c < 3; ++c) {
        __m256 log[Blocks];
        for (int j = 0; j < Blocks; ++j) log[j] = PolyLog2Avx2(MaxOf(_mm256_mul_ps(c3[j][c], inverse[j]), k.Least));
        for (int j = 0; j < Blocks; ++j) {
            const __m256 exponent = UnitSaturation ? log[j] : _mm256_mul_ps(saturation[j], log[j]);
            channel(c, j, _mm256_add_ps(o[j], exponent), darkness[j], brightness[j]);
        }
    }
}

}  // namespace

}  // namespace morvik
