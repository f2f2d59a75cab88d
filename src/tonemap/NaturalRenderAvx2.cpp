// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// DisplayPixel (NaturalToneMapPixel.h) of eight pixels at a time, two blocks of eight side by
// side, down to the display-linear values: the exponents of NaturalPixelsAvx2.h, 2^x by the
// polynomial and the colour balance.
// (16 MP on one thread of an AMD EPYC, `build/tools/morvik-natural --times --threads 1 [--plain]`
// on the shared mountain_sunset_16mp bracket, scan and sRGB codes included: a re-render about
// 0.42 s with the plain loops, 0.14 s with these. On a 24 MP sample bracket, one thread pinned,
// the two blocks, the constants in registers and the sRGB codes' simpler ends took a re-render,
// sRGB codes included, from 0.165 .. 0.171 s to 0.139 .. 0.145 s.)
#include <immintrin.h>

#include "tonemap/NaturalPixelsAvx2.h"
#include "tonemap/NaturalRenderRow.h"

namespace morvik {

namespace {

template <bool UnitSaturation, bool UnitBalance, int Blocks>
inline void DisplayBlocks(const TNaturalLanes& k, const TNaturalRowPlanes& row, std::int32_t x) {
    const TNaturalRowSource source{row.Rgb, row.Log, row.Base};
    NaturalExponents<UnitSaturation, !UnitBalance, Blocks>(
        k, source, x, [&](int c, int j, __m256 exponent, __m256 darkness, __m256 brightness) {
            __m256 value = NaturalExp2(exponent, k.One);
            if constexpr (!UnitBalance) value = _mm256_mul_ps(value, k.Balance(c, darkness, brightness));
            _mm256_storeu_ps(row.Out[c] + x + 8 * j, value);
        });
}

template <bool UnitSaturation, bool UnitBalance>
std::int32_t DisplayRow(const TNaturalRowConstants& constants, const TNaturalRowPlanes& row, std::int32_t width) {
    const TNaturalLanes k(constants);
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16) DisplayBlocks<UnitSaturation, UnitBalance, 2>(k, row, x);
    for (; x + 8 <= width; x += 8) DisplayBlocks<UnitSaturation, UnitBalance, 1>(k, row, x);
    return x;
}

}  // namespace

std::int32_t NaturalDisplayRowAvx2(const TNaturalRowConstants& k, const TNaturalRowPlanes& row, std::int32_t width) {
    const bool unitBalance = UnitBalanceOf(k);
    if (UnitSaturationOf(k))
        return unitBalance ? DisplayRow<true, true>(k, row, width) : DisplayRow<true, false>(k, row, width);
    return unitBalance ? DisplayRow<false, true>(k, row, width) : DisplayRow<false, false>(k, row, width);
}

}  // namespace morvik
