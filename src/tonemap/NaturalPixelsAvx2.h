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

// A row is taken in pieces: first, for all pixels of a piece, what each needs of its own planes
// (O, the saturation exponent e, the bright end's weight w and the three ratios max(C / Y, least))
// into the piece's buffers; then, pixel by pixel, each channel's exponent O + e log2(ratio) and
// what becomes of it. Two loops of short, independent steps instead of one long chain per pixel
// (luminance, division, ratio, logarithm's division, ...), so that the processor overlaps many
// more pixels. (24 MP, one thread pinned, the codes' row on random pixels: 4.5 ns a pixel with
// two blocks of eight side by side and one chain, 3.4 ns in pieces.)
constexpr std::int32_t NaturalPiecePixels = 256;

struct TNaturalPiece {
    alignas(32) float O[NaturalPiecePixels];
    alignas(32) float Saturation[NaturalPiecePixels];
    alignas(32) float Brightness[NaturalPiecePixels];
    alignas(32) float Ratio[3][NaturalPiecePixels];
};

// Pixels [x, x + count) of the row into `piece` (count a multiple of 8, at most
// NaturalPiecePixels): O, and the saturation exponent unless it is 1 at both ends, and w where
// Weights holds, and the ratios.
template <bool UnitSaturation, bool Weights>
inline void NaturalPieceOf(const TNaturalLanes& k, const TNaturalRowSource& row, std::int32_t x, std::int32_t count,
                           TNaturalPiece& piece) {
    for (std::int32_t i = 0; i < count; i += 8) {
        const std::int32_t at = x + i;
        const __m256 l = _mm256_loadu_ps(row.Log + at), b = _mm256_loadu_ps(row.Base + at);
        // O = Toned(...) + Exposure
        const __m256 d = _mm256_sub_ps(l, b);
        const __m256 xd = _mm256_mul_ps(d, k.InvRange);
        const __m256 gain = _mm256_add_ps(k.One, _mm256_div_ps(k.Raise, _mm256_add_ps(k.One, _mm256_mul_ps(xd, xd))));
        const __m256 toned = _mm256_mul_ps(
            k.Contrast, _mm256_add_ps(_mm256_mul_ps(k.C, _mm256_sub_ps(b, k.BaseHigh)), _mm256_mul_ps(gain, d)));
        _mm256_store_ps(piece.O + i, _mm256_add_ps(toned, k.Exposure));
        if constexpr (!UnitSaturation || Weights) {
            const __m256 brightness =
                MinOf(MaxOf(_mm256_mul_ps(_mm256_sub_ps(b, k.BaseLow), k.InvBaseRange), k.Zero), k.One);
            const __m256 darkness = _mm256_sub_ps(k.One, brightness);
            if constexpr (Weights) _mm256_store_ps(piece.Brightness + i, brightness);
            if constexpr (!UnitSaturation)
                _mm256_store_ps(piece.Saturation + i,
                                _mm256_add_ps(_mm256_mul_ps(k.SatDark, darkness), _mm256_mul_ps(k.SatBright, brightness)));
        }
        __m256 c3[3];
        LoadChannels8(row.Rgb + 3 * std::size_t(at), c3);
        const __m256 inverse = _mm256_div_ps(k.One, MaxOf(Rec709Luminance8(c3[0], c3[1], c3[2]), k.Least));
        for (int c = 0; c < 3; ++c) _mm256_store_ps(piece.Ratio[c] + i, MaxOf(_mm256_mul_ps(c3[c], inverse), k.Least));
    }
}

// The exponent O + e log2(ratio) of channel c of the eight pixels at i of the piece.
template <bool UnitSaturation>
inline __m256 NaturalExponent(const TNaturalPiece& piece, int c, std::int32_t i) {
    const __m256 log = PolyLog2Avx2(_mm256_load_ps(piece.Ratio[c] + i));
    const __m256 exponent = UnitSaturation ? log : _mm256_mul_ps(_mm256_load_ps(piece.Saturation + i), log);
    return _mm256_add_ps(_mm256_load_ps(piece.O + i), exponent);
}

// BalanceDark v + BalanceBright w of channel c of the eight pixels at i of the piece (w stored).
inline __m256 NaturalBalance(const TNaturalLanes& k, const TNaturalPiece& piece, int c, std::int32_t i) {
    const __m256 brightness = _mm256_load_ps(piece.Brightness + i);
    return k.Balance(c, _mm256_sub_ps(k.One, brightness), brightness);
}

}  // namespace

}  // namespace morvik
