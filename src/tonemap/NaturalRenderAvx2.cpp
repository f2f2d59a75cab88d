// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// DisplayPixel (NaturalToneMapPixel.h) of eight pixels at a time: the same float operations in
// the same order, with no fused multiply-add, std::max and std::min as MaxOf and MinOf
// (core/FloatLanesAvx2.h), the luminance in double as Rec709Luminance forms it, and 2^x and log2
// by the polynomials step for step. So the same bits.
//
// Two blocks of eight pixels go through each step side by side, so that one block's divisions
// and polynomials overlap the other's. The constants are read into registers once per row (the
// rows written may alias the constants as far as the compiler knows).
//
// Where the look keeps its neutral settings, steps whose result is known exactly are left out:
//  - saturation exponents of exactly 1 at both ends: e = 1 (1 - w) + 1 w = (1 - w) + w, which is
//    exactly 1 for every w in 0 .. 1 (1 - w is exact for w >= 1/2; below, it is 1 - w within
//    2^-25, and so is the sum, which rounds to 1), and e log2(r) is log2(r) itself;
//  - balance of exactly 1 at both ends on every channel: the same sum, and a product by 1.
// A NaN w (only from a NaN base) makes O NaN as well, and the value NaN either way.
// (16 MP on one thread of an AMD EPYC, `build/tools/morvik-natural --times --threads 1 [--plain]`
// on the shared mountain_sunset_16mp bracket, scan and sRGB codes included: a re-render about
// 0.42 s with the plain loops, 0.14 s with these. On a 24 MP sample bracket, one thread pinned,
// the two blocks, the constants in registers and the sRGB codes' simpler ends took a re-render,
// sRGB codes included, from 0.165 .. 0.171 s to 0.139 .. 0.145 s.)
#include <immintrin.h>

#include <limits>

#include "core/FloatLanesAvx2.h"
#include "core/PolynomialLog2Avx2.h"
#include "core/Rec709Avx2.h"
#include "tonemap/NaturalRenderRow.h"

namespace morvik {

namespace {

// The render's constants, each in a register.
struct TLanes {
    __m256 One, Least, Zero;
    __m256 InvRange, Raise, Contrast, C, BaseHigh, Exposure, BaseLow, InvBaseRange, SatDark, SatBright;
    __m256 BalanceDark[3], BalanceBright[3];
    explicit TLanes(const TNaturalRowConstants& k)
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
};

// PolyExp2Avx2 with float(whole) taken as float(truncated) less 1 where the truncation was
// rounded up: both are whole numbers of at most 126 in magnitude (or, for NaN, no correction),
// so the same float as converting `whole` again.
inline __m256 Exp2(__m256 x, __m256 one) {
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

// Pixels [x, x + 8 Blocks) of the row.
template <bool UnitSaturation, bool UnitBalance, int Blocks>
inline void DisplayBlocks(const TLanes& k, const TNaturalRowPlanes& row, std::int32_t x) {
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
        if constexpr (!UnitSaturation || !UnitBalance) {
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
            __m256 value = Exp2(_mm256_add_ps(o[j], exponent), k.One);
            if constexpr (!UnitBalance) {
                const __m256 balance = _mm256_add_ps(_mm256_mul_ps(k.BalanceDark[c], darkness[j]),
                                                     _mm256_mul_ps(k.BalanceBright[c], brightness[j]));
                value = _mm256_mul_ps(value, balance);
            }
            _mm256_storeu_ps(row.Out[c] + x + 8 * j, value);
        }
    }
}

template <bool UnitSaturation, bool UnitBalance>
std::int32_t DisplayRow(const TNaturalRowConstants& constants, const TNaturalRowPlanes& row, std::int32_t width) {
    const TLanes k(constants);
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16) DisplayBlocks<UnitSaturation, UnitBalance, 2>(k, row, x);
    for (; x + 8 <= width; x += 8) DisplayBlocks<UnitSaturation, UnitBalance, 1>(k, row, x);
    return x;
}

}  // namespace

std::int32_t NaturalDisplayRowAvx2(const TNaturalRowConstants& k, const TNaturalRowPlanes& row, std::int32_t width) {
    const bool unitSaturation = k.SatDark == 1.0f && k.SatBright == 1.0f;
    bool unitBalance = true;
    for (int c = 0; c < 3; ++c) unitBalance = unitBalance && k.BalanceDark[c] == 1.0f && k.BalanceBright[c] == 1.0f;
    if (unitSaturation)
        return unitBalance ? DisplayRow<true, true>(k, row, width) : DisplayRow<true, false>(k, row, width);
    return unitBalance ? DisplayRow<false, true>(k, row, width) : DisplayRow<false, false>(k, row, width);
}

}  // namespace morvik
