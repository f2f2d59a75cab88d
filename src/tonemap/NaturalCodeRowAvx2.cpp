// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// NaturalCodeRow eight pixels at a time, straight from the exponents of NaturalPixelsAvx2.h,
// piece by piece, to the B, G, R bytes, with no display-linear row in between.
// With the colour balance 1 at both ends on every channel (a product by 1, left out) a channel's
// value is PolyExp2 of its exponent, and its code is taken from the exponent itself
// (SrgbEncodeExp2.h: the same code, for every float); otherwise the value is formed as the
// display row forms it and encoded (TSrgbLanes).
// (24 MP sample bracket, one thread pinned, `build/tools/morvik-natural --times --threads 1`,
// scan included: a re-render 0.124 s with the display row and a second pass for the codes, 0.095 s
// drawn straight to codes with the table of 2^z, 0.086 s in pieces; gathers of four lanes in the
// tables took the row itself about a fifth further. The balance away from 1 costs about 1.7 times
// as much per pixel: 2^x by the polynomial and the sRGB table.)
#include <immintrin.h>

#include <algorithm>

#include "tonemap/NaturalPixelsAvx2.h"
#include "tonemap/NaturalRenderRow.h"
#include "tonemap/SrgbEncodeLanesAvx2.h"

namespace morvik {

namespace {

// What a row's codes read from the tables.
struct TCodeLanes {
    TNaturalLanes Natural;
    TSrgbLanes Srgb;
    TSrgbExp2Lanes Exp2;
    explicit TCodeLanes(const TNaturalRowConstants& k) : Natural(k), Srgb(SrgbTable()), Exp2(SrgbExp2Table()) {}
};

template <bool UnitSaturation, bool UnitBalance>
std::int32_t CodeRow(const TNaturalRowConstants& constants, const TNaturalRowSource& row, std::int32_t width,
                     unsigned char* bgr) {
    const TCodeLanes k(constants);
    TNaturalPiece piece;
    const std::int32_t whole = width / 8 * 8;
    for (std::int32_t x = 0; x < whole; x += NaturalPiecePixels) {
        const std::int32_t count = std::min(NaturalPiecePixels, whole - x);
        NaturalPieceOf<UnitSaturation, !UnitBalance>(k.Natural, row, x, count, piece);
        for (std::int32_t i = 0; i < count; i += 8) {
            __m256i codes[3];
            for (int c = 0; c < 3; ++c) {
                const __m256 exponent = NaturalExponent<UnitSaturation>(piece, c, i);
                if constexpr (UnitBalance) {
                    codes[c] = k.Exp2.Codes(exponent);
                } else {
                    const __m256 value = NaturalExp2(exponent, k.Natural.One);
                    codes[c] = k.Srgb.Codes(_mm256_mul_ps(value, NaturalBalance(k.Natural, piece, c, i)));
                }
            }
            StoreBgr(codes[0], codes[1], codes[2], bgr + 3 * std::size_t(x + i));
        }
    }
    return whole;
}

}  // namespace

std::int32_t NaturalCodeRowAvx2(const TNaturalRowConstants& k, const TNaturalRowSource& row, std::int32_t width,
                                unsigned char* bgr) {
    const bool unitBalance = UnitBalanceOf(k);
    if (UnitSaturationOf(k))
        return unitBalance ? CodeRow<true, true>(k, row, width, bgr) : CodeRow<true, false>(k, row, width, bgr);
    return unitBalance ? CodeRow<false, true>(k, row, width, bgr) : CodeRow<false, false>(k, row, width, bgr);
}

}  // namespace morvik
