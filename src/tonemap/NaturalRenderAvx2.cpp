// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// DisplayPixel (NaturalToneMapPixel.h) of eight pixels at a time down to the display-linear
// values: the exponents of NaturalPixelsAvx2.h, piece by piece, 2^x by the polynomial and the
// colour balance.
// (16 MP on one thread of an AMD EPYC, `build/tools/morvik-natural --times --threads 1 [--plain]`
// on the shared mountain_sunset_16mp bracket, scan and sRGB codes included: a re-render about
// 0.42 s with the plain loops, 0.14 s with the vector ones of the time, which ended in these values
// and encoded them in a second pass.) The render itself now draws codes (NaturalCodeRowAvx2.cpp);
// this row serves where display-linear values are wanted.
#include <immintrin.h>

#include <algorithm>

#include "tonemap/NaturalPixelsAvx2.h"
#include "tonemap/NaturalRenderRow.h"

namespace morvik {

namespace {

template <bool UnitSaturation, bool UnitBalance>
std::int32_t DisplayRow(const TNaturalRowConstants& constants, const TNaturalRowPlanes& row, std::int32_t width) {
    const TNaturalLanes k(constants);
    const TNaturalRowSource source{row.Rgb, row.Log, row.Base};
    TNaturalPiece piece;
    const std::int32_t whole = width / 8 * 8;
    for (std::int32_t x = 0; x < whole; x += NaturalPiecePixels) {
        const std::int32_t count = std::min(NaturalPiecePixels, whole - x);
        NaturalPieceOf<UnitSaturation, !UnitBalance>(k, source, x, count, piece);
        for (std::int32_t i = 0; i < count; i += 8)
            for (int c = 0; c < 3; ++c) {
                __m256 value = NaturalExp2(NaturalExponent<UnitSaturation>(piece, c, i), k.One);
                if constexpr (!UnitBalance) value = _mm256_mul_ps(value, NaturalBalance(k, piece, c, i));
                _mm256_storeu_ps(row.Out[c] + x + i, value);
            }
    }
    return whole;
}

}  // namespace

std::int32_t NaturalDisplayRowAvx2(const TNaturalRowConstants& k, const TNaturalRowPlanes& row, std::int32_t width) {
    const bool unitBalance = UnitBalanceOf(k);
    if (UnitSaturationOf(k))
        return unitBalance ? DisplayRow<true, true>(k, row, width) : DisplayRow<true, false>(k, row, width);
    return unitBalance ? DisplayRow<false, true>(k, row, width) : DisplayRow<false, false>(k, row, width);
}

}  // namespace morvik
