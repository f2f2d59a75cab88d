// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// NaturalCodeRow eight pixels at a time, two blocks of eight side by side, straight from the
// exponents of NaturalPixelsAvx2.h to the B, G, R bytes, with no display-linear row in between.
// With the colour balance 1 at both ends on every channel (a product by 1, left out) a channel's
// value is PolyExp2 of its exponent, and its code is taken from the exponent itself
// (SrgbEncodeExp2.h: the same code, for every float); otherwise the value is formed as the
// display row forms it and encoded (TSrgbLanes).
#include <immintrin.h>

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

template <bool UnitSaturation, bool UnitBalance, int Blocks>
inline void CodeBlocks(const TCodeLanes& k, const TNaturalRowSource& row, std::int32_t x, unsigned char* bgr) {
    __m256i codes[Blocks][3];
    NaturalExponents<UnitSaturation, !UnitBalance, Blocks>(
        k.Natural, row, x, [&](int c, int j, __m256 exponent, __m256 darkness, __m256 brightness) {
            if constexpr (UnitBalance) {
                codes[j][c] = k.Exp2.Codes(exponent);
            } else {
                const __m256 value = NaturalExp2(exponent, k.Natural.One);
                codes[j][c] = k.Srgb.Codes(_mm256_mul_ps(value, k.Natural.Balance(c, darkness, brightness)));
            }
        });
    for (int j = 0; j < Blocks; ++j) StoreBgr(codes[j][0], codes[j][1], codes[j][2], bgr + 3 * (std::size_t(x) + 8 * j));
}

template <bool UnitSaturation, bool UnitBalance>
std::int32_t CodeRow(const TNaturalRowConstants& constants, const TNaturalRowSource& row, std::int32_t width,
                     unsigned char* bgr) {
    const TCodeLanes k(constants);
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16) CodeBlocks<UnitSaturation, UnitBalance, 2>(k, row, x, bgr);
    for (; x + 8 <= width; x += 8) CodeBlocks<UnitSaturation, UnitBalance, 1>(k, row, x, bgr);
    return x;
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
